#include "utils/denormals.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <xmmintrin.h>
#define QORIN_DENORMALS_SSE 1
#endif

namespace NUVEL::UTILS {

namespace {

#if defined(QORIN_DENORMALS_SSE)
constexpr unsigned kFlushToZero = 0x8000;     // MXCSR FTZ: subnormal results become 0
constexpr unsigned kDenormalsAreZero = 0x40;  // MXCSR DAZ: subnormal inputs read as 0

unsigned long long readMode() noexcept {
    return _mm_getcsr();
}
void writeMode(unsigned long long mode) noexcept {
    _mm_setcsr(static_cast<unsigned>(mode));
}
unsigned long long flushing(unsigned long long mode) noexcept {
    return mode | kFlushToZero | kDenormalsAreZero;
}
bool flushes(unsigned long long mode) noexcept {
    return (mode & kFlushToZero) != 0;
}
#elif defined(__aarch64__)
constexpr unsigned long long kFlushToZero = 1ull << 24;  // FPCR FZ

unsigned long long readMode() noexcept {
    unsigned long long mode;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(mode));
    return mode;
}
void writeMode(unsigned long long mode) noexcept {
    __asm__ __volatile__("msr fpcr, %0" : : "r"(mode));
}
unsigned long long flushing(unsigned long long mode) noexcept {
    return mode | kFlushToZero;
}
bool flushes(unsigned long long mode) noexcept {
    return (mode & kFlushToZero) != 0;
}
#else
unsigned long long readMode() noexcept {
    return 0;
}
void writeMode(unsigned long long) noexcept {}
unsigned long long flushing(unsigned long long mode) noexcept {
    return mode;
}
bool flushes(unsigned long long) noexcept {
    return false;
}
#endif

}  // namespace

FlushDenormals::FlushDenormals() noexcept : saved(readMode()) {
    writeMode(flushing(saved));
}

FlushDenormals::~FlushDenormals() {
    writeMode(saved);
}

bool FlushDenormals::active() noexcept {
    return flushes(readMode());
}

}  // namespace NUVEL::UTILS

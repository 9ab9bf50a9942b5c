#include "utils/row_sum.h"

#include <cstring>

namespace NUVEL::UTILS {
namespace {

// Eight floats; on the baseline target the compiler splits each operation into two SSE ones.
typedef float Lanes __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load(Lanes& v, const float* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}

[[gnu::always_inline]] inline void store(float* p, const Lanes& v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

// Columns [j, j + 8 * K): K lane groups kept in registers over all rows (the unrolled loops let
// the compiler keep them there).
template <std::size_t K>
[[gnu::always_inline]] inline void block(const float* A,
                                         std::size_t rows,
                                         std::size_t cols,
                                         const float* x,
                                         float* y,
                                         std::size_t j) noexcept {
    Lanes acc[K];
#pragma GCC unroll 8
    for (std::size_t k = 0; k < K; ++k)
        load(acc[k], y + j + 8 * k);
    for (std::size_t i = 0; i < rows; ++i) {
        const float* row = A + i * cols + j;
        const float xi = x[i];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < K; ++k) {
            Lanes a;
            load(a, row + 8 * k);
            acc[k] += xi * a;
        }
    }
#pragma GCC unroll 8
    for (std::size_t k = 0; k < K; ++k)
        store(y + j + 8 * k, acc[k]);
}

}  // namespace

// The variant is chosen by a resolver that runs while the program is being loaded, before
// ThreadSanitizer's run time is ready (its instrumented resolver would crash): the
// ThreadSanitizer build keeps the baseline variant only.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QORIN_ROW_SUM_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QORIN_ROW_SUM_TSAN 1
#endif
#if defined(__x86_64__) && defined(__linux__) && !defined(QORIN_ROW_SUM_TSAN)
__attribute__((target_clones("avx2", "default")))
#endif
void addRowSum(const float* A, std::size_t rows, std::size_t cols, const float* x, float* y) noexcept {
    std::size_t j = 0;
    for (; j + 64 <= cols; j += 64)
        block<8>(A, rows, cols, x, y, j);
    if (j + 32 <= cols) {
        block<4>(A, rows, cols, x, y, j);
        j += 32;
    }
    if (j + 16 <= cols) {
        block<2>(A, rows, cols, x, y, j);
        j += 16;
    }
    if (j + 8 <= cols) {
        block<1>(A, rows, cols, x, y, j);
        j += 8;
    }
    for (; j < cols; ++j) {
        float sum = y[j];
        for (std::size_t i = 0; i < rows; ++i)
            sum += x[i] * A[i * cols + j];
        y[j] = sum;
    }
}

}  // namespace NUVEL::UTILS

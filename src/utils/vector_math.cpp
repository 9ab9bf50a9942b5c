#include "utils/vector_math.h"

#include <cstring>

namespace NUVEL::UTILS {
namespace {

// Four floats at a time: each group is read whole before it is written, so the result may be one
// of the inputs, and every element gets the same single operation as one at a time.
typedef float Quad __attribute__((vector_size(16)));

inline void load(Quad& v, const float* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}

inline void store(float* p, const Quad& v) noexcept {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

void vsMul(int n, const float* a, const float* b, float* r) noexcept {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Quad x, y;
        load(x, a + i);
        load(y, b + i);
        store(r + i, x * y);
    }
    for (; i < n; ++i)
        r[i] = a[i] * b[i];
}

void vsSub(int n, const float* a, const float* b, float* r) noexcept {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        Quad x, y;
        load(x, a + i);
        load(y, b + i);
        store(r + i, x - y);
    }
    for (; i < n; ++i)
        r[i] = a[i] - b[i];
}

void scaleBuffer(const float* src, std::size_t n, float k, float* dst) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Quad x;
        load(x, src + i);
        store(dst + i, x * k);
    }
    for (; i < n; ++i)
        dst[i] = src[i] * k;
}

}  // namespace NUVEL::UTILS

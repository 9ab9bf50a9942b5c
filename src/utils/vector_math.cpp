#include "utils/vector_math.h"

namespace NUVEL::UTILS {

void vsMul(int n, const float* a, const float* b, float* r) noexcept {
    for (int i = 0; i < n; ++i)
        r[i] = a[i] * b[i];
}

void vsSub(int n, const float* a, const float* b, float* r) noexcept {
    for (int i = 0; i < n; ++i)
        r[i] = a[i] - b[i];
}

void scaleBuffer(const float* src, std::size_t n, float k, float* dst) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i] * k;
}

}  // namespace NUVEL::UTILS

// Element-wise loops over float runs: the vector multiply and subtract the model versions use
// (vsMul, vsSub: our own loops in place of a vector math library) and scaleBuffer. All work
// element by element from the front, in single precision, so the result may be one of the
// inputs. Pure functions: any thread; the caller owns every buffer.
#pragma once

#include <cstddef>

namespace NUVEL::UTILS {

// r[i] = a[i] * b[i] for i < n; nothing when n <= 0.
void vsMul(int n, const float* a, const float* b, float* r) noexcept;

// r[i] = a[i] - b[i] for i < n; nothing when n <= 0.
void vsSub(int n, const float* a, const float* b, float* r) noexcept;

// dst[i] = src[i] * k for i < n.
void scaleBuffer(const float* src, std::size_t n, float k, float* dst) noexcept;

}  // namespace NUVEL::UTILS

// y += A^T x for a small row-major matrix A (rows x cols, one row per input value), as the sum
// over the rows y += x[i] * A[i][:]: every output is accumulated in row order, b + x[0] A[0][j] +
// x[1] A[1][j] + ..., one single-precision multiply and one add at a time, so the result does not
// depend on how many columns the processor handles at once (no reassociation, no fused
// multiply-add). On x86-64 Linux an AVX2 variant is picked at load time where the processor has
// it (not in the ThreadSanitizer build); it gives the same results as the baseline one.
//
// Pure function: any thread; the caller owns every buffer. y must not overlap A or x.
#pragma once

#include <cstddef>

namespace NUVEL::UTILS {

void addRowSum(const float* A,
               std::size_t rows,
               std::size_t cols,
               const float* x,
               float* y) noexcept;

}  // namespace NUVEL::UTILS

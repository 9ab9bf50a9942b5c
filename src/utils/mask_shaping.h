// Sharpening of a gain mask, in place on the caller's vector. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <vector>

namespace NUVEL::UTILS {

// x[i] = x[i] * x[i] for every i from start on; nothing when start >= x.size().
void squareFrom(std::vector<float>& x, std::size_t start);

// Soft square of every element, in double precision with v the element and d = v - c:
//   v*v / (1 + e^(-(d*b)/c)) + v / (1 + e^((d*a)/c)).
// Well above c the value is squared, well below c it passes almost unchanged. The model
// versions call it with a = 1, b = 3, c = 0.05.
void softSquare(double a, double b, double c, std::vector<float>& x);

}  // namespace NUVEL::UTILS

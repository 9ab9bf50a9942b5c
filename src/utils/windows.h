// Analysis and synthesis windows. Each generator overwrites every element of the vector it is
// given; the vector's size is the window length N. Values are computed in double precision and
// stored as float. Pure functions: any thread, no shared state.
#pragma once

#include <vector>

namespace NUVEL::UTILS {

// Power-complementary sine window, periodic: w[i] = sin(pi/2 * sin^2(pi i / N)).
// w[0] = 0, peak 1 at N/2, and w[i]^2 + w[i + N/2]^2 = 1 for even N.
void generateVorbisWindow(std::vector<float>& w);

// Symmetric Hamming window: w[i] = 0.54 - 0.46 cos(2 pi i / (N - 1)); w[0] = w[N-1] = 0.08.
void generateHammingWindow(std::vector<float>& w);

// Periodic triangle, peak 1 at N/2 (rounded down): rises 0, 2/N, ... and falls 1, 1 - 2/N, ...;
// for odd N the last value is 0. Lengths 0 and 1 are left as they are.
void generateTriangleWindow(std::vector<float>& w);

}  // namespace NUVEL::UTILS

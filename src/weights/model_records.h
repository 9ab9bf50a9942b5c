// Whether a loaded weight can serve a model: model registration refuses a weight file that no
// session could ever use, so that the failure shows where the file is named (a model whose weight
// has no valid rate would also break every later choice of a model by rate).
//
// Threads: called under the library mutex, on a Weight that is no longer changed.
#pragma once

#include <string>

#include "weights/weight.h"

namespace NUVEL::WEIGHTS {

// Empty when the weight has a valid "SampleRate" and "FrameLength" (getWeightInfo), a "Version"
// of "0.0.1" to "0.0.5", and every record that this version reads, with its type:
//   all versions: the ints Step, FiltrBegin, FiltrEnd, PreviewFrames, CoefficientNumber; the
//   vectors MU, SD; the matrix lists WeightLinear, WeightNonLinear; the vector lists
//   BaesLinear, BaesNonLinear;
//   0.0.1 and 0.0.2: the vector lists HeadenMultiplier, HeadenReducer; the int NATFrameCount;
//   0.0.5: the matrix WeightGRU; the vector BaesGRU.
// Otherwise a short description of the first problem found. Shapes are not checked here.
std::string findModelProblem(const Weight& weight);

}  // namespace NUVEL::WEIGHTS

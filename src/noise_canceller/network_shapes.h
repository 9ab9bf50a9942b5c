// Shape checks of the mask networks' weights (see mask_networks.h), one per evaluator. A model
// version calls the one of its evaluator when its cleaner is built, with the feature width F it
// feeds and, for the networks with state, the hidden width H it starts with; a weight whose
// matrices, biases and input width do not agree is refused with NUVEL_Exception (the cleaner
// is not built), so the evaluators never meet a shape they cannot run.
//
// Every matrix must have at least one row and one column, no more than INT_MAX of either, and
// exactly rows * cols values; every bias at least as many values as its matrix has columns.
// Each check returns the network's output width (the columns of the last "WeightNonLinear"
// matrix), which the version compares with the mask width it expects.
//
// Which check, with which widths (W features per analysis frame, P stacked frames):
//   0.0.5  checkGatedNetwork(w, P * W, lastLayerInputWidth(w)), W the compressed band count
//   0.0.4  checkRecurrentNetwork(w, P * W, lastLayerInputWidth(w)), W the compressed band count
//   0.0.3  checkRecurrentNetwork(w, P * W, lastLayerInputWidth(w)), W the bins used
//   0.0.2, 0.0.1  checkFeedForwardNetwork(w, |MU|), the network input being as long as "MU"
//
// Threads: pure functions of their arguments; called while a cleaner is built.
#pragma once

#include <cstddef>

#include "noise_canceller/mask_networks.h"

namespace NUVEL::NOISE_CANCELLER {

// Rows of the last "WeightNonLinear" matrix: the hidden width that versions 0.0.3 to 0.0.5 start
// their state with. Throws NUVEL_Exception when there is no such matrix.
std::size_t lastLayerInputWidth(const NetworkWeights& w);

// runGatedNetwork: L = |WeightNonLinear| >= 2; WeightGRU and WeightNonLinear[0] are
// (H + F) x H, BaesGRU has H values; hidden layers i < L-1 have WeightLinear[i] of the shape of
// WeightNonLinear[i]; rows of layer i+1 = columns of layer i.
std::size_t checkGatedNetwork(const NetworkWeights& w,
                              std::size_t featureWidth,
                              std::size_t hiddenWidth);

// runRecurrentNetwork: L = |WeightNonLinear| >= 2; WeightNonLinear[0] has H + F rows and the last
// hidden layer (L-2) H columns; branches and chaining as above.
std::size_t checkRecurrentNetwork(const NetworkWeights& w,
                                  std::size_t featureWidth,
                                  std::size_t hiddenWidth);

// runFeedForwardNetwork: L = |WeightLinear| >= 1, |WeightNonLinear| >= L; layer 0 has F rows;
// HeadenMultiplier[i] and HeadenReducer[i] cover the columns of hidden layer i; branches and
// chaining as above.
std::size_t checkFeedForwardNetwork(const NetworkWeights& w, std::size_t featureWidth);

}  // namespace NUVEL::NOISE_CANCELLER

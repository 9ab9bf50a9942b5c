// The small fully connected networks that turn a model's normalised features into gain-mask
// values in (0, 1). Three evaluators share one affine step, one two-branch hidden layer and one
// sigmoid output layer:
//
//   evaluator             model versions   state between frames
//   runGatedNetwork       0.0.5            hidden vector, blended in through a sigmoid gate
//   runRecurrentNetwork   0.0.3, 0.0.4     hidden vector = output of the last hidden layer
//   runFeedForwardNetwork 0.0.1, 0.0.2     none
//
// Matrices hold one row per layer input and one column per layer output: a layer with matrix A
// and bias b maps x (A.rows values) to y[j] = b[j] + sum_i A[i][j] x[i] (A.cols values), in single
// precision: for a small matrix (up to 96 x 96 weights) as a sum over the rows in row order
// (utils/row_sum.h), for a larger one as one cblas_sgemv with the bias preloaded.
//   affine(A, b, x)  = b + A^T x
//   layer(i, x)      = addRelu(affine(WeightNonLinear[i], BaesNonLinear[i], x),
//                              affine(WeightLinear[i], BaesLinear[i], x))
//   output(i, x)     = sigmoid(affine(WeightNonLinear[i], BaesNonLinear[i], x))
//
// Use: a model version checks its weights once, when its cleaner is built, with the shape check
// of its evaluator (network_shapes.h), and then calls the evaluator for every analysis frame.
// The evaluators re-check only the sizes each step needs and throw NUVEL_Exception rather than
// read or write outside a vector, so a skipped shape check shows up as an exception, never as
// memory corruption.
//
// Allocation: the evaluators keep their intermediate vectors in a NetworkScratch that the cleaner
// owns and sizes once, from the shapes it has checked. With a scratch sized for the network and
// x and hidden holding at least scratch.width() values of capacity (NetworkScratch::reserve), an
// evaluator allocates nothing; only a refusal (an exception) allocates its message.
//
// Threads: the evaluators are called on the thread that cleans a session's frames. The weights
// are shared read-only by every session of a model, so the evaluators of several sessions run at
// once on different threads; each call works only on the caller's vectors and scratch. The BLAS
// is the serial OpenBLAS build, which starts no thread of its own.
//
// Ownership: NetworkWeights only points into the model's loaded weight (the cleaner keeps the
// weight alive through its model). x, hidden and the scratch belong to the caller (the cleaner),
// one scratch per cleaner.
#pragma once

#include <cstddef>
#include <vector>

#include "containers/matrix.h"

namespace NUVEL::UTILS {

// out[j] = b[j] when a[j] < 0, else a[j] + b[j] (b[j] + max(a[j], 0)), for j < n.
// out may be a, b or a third buffer of at least n values.
void addRelu(const float* a, std::size_t n, const float* b, float* out) noexcept;

// Resizes out to in.size() (within its capacity, when that suffices), then out[j] = 1 / (1 +
// e^(-in[j])), evaluated in double and stored as float. in and out may be the same vector.
void sigmoid(const std::vector<float>& in, std::vector<float>& out);

}  // namespace NUVEL::UTILS

namespace NUVEL::NOISE_CANCELLER {

// Non-owning view of a model's network weights, by their names in the weight file. Each
// evaluator reads only the entries it uses (see its comment); the others may stay null.
struct NetworkWeights {
    const std::vector<NUVEL::CONTAINERS::Matrix>* weightLinear = nullptr;     // "WeightLinear"
    const std::vector<NUVEL::CONTAINERS::Matrix>* weightNonLinear = nullptr;  // "WeightNonLinear"
    const std::vector<std::vector<float>>* biasLinear = nullptr;              // "BaesLinear"
    const std::vector<std::vector<float>>* biasNonLinear = nullptr;           // "BaesNonLinear"
    const NUVEL::CONTAINERS::Matrix* weightGRU = nullptr;                     // "WeightGRU"
    const std::vector<float>* biasGRU = nullptr;                              // "BaesGRU"
    const std::vector<std::vector<float>>* hiddenMultiplier = nullptr;        // "HeadenMultiplier"
    const std::vector<std::vector<float>>* hiddenReducer = nullptr;           // "HeadenReducer"
};

// Work vectors of the evaluators, owned by one cleaner and used by one evaluator call at a time.
// Built once, when the cleaner is built, after the shape check of its evaluator.
class NetworkScratch {
  public:
    NetworkScratch() = default;
    // Reserves every work vector for the widest vector an evaluator of w meets: the widest row
    // or column count of w's matrices, and the state plus features input hiddenWidth +
    // featureWidth of the stateful networks. w must have passed its shape check.
    NetworkScratch(const NetworkWeights& w, std::size_t featureWidth, std::size_t hiddenWidth);

    std::size_t width() const noexcept { return widest; }
    // Gives v a capacity of at least width() values, so that an evaluator never grows it.
    void reserve(std::vector<float>& v) const { v.reserve(widest); }

    std::vector<float> input;   // [hidden; features] of the stateful networks
    std::vector<float> linear;  // a layer's two branches
    std::vector<float> nonLinear;
    std::vector<float> gate;  // the gated network's blend

  private:
    std::size_t widest = 0;
};

// y = b + A^T x: y gets A.cols values (y keeps its storage when its capacity suffices). Throws
// NUVEL_Exception when x has fewer than A.rows values, b fewer than A.cols, or A fewer than rows *
// cols elements.
void affine(const NUVEL::CONTAINERS::Matrix& A,
            const std::vector<float>& b,
            const std::vector<float>& x,
            std::vector<float>& y);

// Gated evaluator (version 0.0.5), L = number of "WeightNonLinear" matrices (at least 2).
// Reads WeightNonLinear, BaesNonLinear, WeightLinear, BaesLinear (hidden layers), WeightGRU and
// BaesGRU. On entry x holds the F features and hidden the H values of the state; on return x
// holds the mask values (the output layer's width) and hidden the new state:
//   in = [hidden; features]; g = sigmoid(affine(WeightGRU, BaesGRU, in));
//   x = layer(0, in); hidden[j] = (1 - g[j]) hidden[j] + g[j] x[j] (the width of layer 0);
//   x = layer(i, x) for i = 1 .. L-2; x = output(L-1, x).
void runGatedNetwork(std::vector<float>& hidden,
                     std::vector<float>& x,
                     const NetworkWeights& w,
                     NetworkScratch& scratch);

// Recurrent evaluator (versions 0.0.3 and 0.0.4), L = number of "WeightNonLinear" matrices (at
// least 2). Reads WeightNonLinear, BaesNonLinear, WeightLinear and BaesLinear. The same contract
// as runGatedNetwork:
//   in = [hidden; features]; in = layer(i, in) for i = 0 .. L-2; hidden = in;
//   x = output(L-1, hidden). hidden keeps the last hidden layer's output for the next frame.
void runRecurrentNetwork(std::vector<float>& hidden,
                         std::vector<float>& x,
                         const NetworkWeights& w,
                         NetworkScratch& scratch);

// Feed-forward evaluator (versions 0.0.1 and 0.0.2), L = number of "WeightLinear" matrices (at
// least 1; "WeightNonLinear" needs at least L). Reads WeightLinear, WeightNonLinear, BaesLinear,
// BaesNonLinear, HeadenMultiplier and HeadenReducer. x holds the features on entry and the mask
// values on return; no state:
//   for i < L-1: x = layer(i, x) * HeadenMultiplier[i] - HeadenReducer[i] (element-wise);
//   x = output(L-1, x). WeightLinear[L-1] and BaesLinear[L-1] are never used.
void runFeedForwardNetwork(std::vector<float>& x, const NetworkWeights& w, NetworkScratch& scratch);

}  // namespace NUVEL::NOISE_CANCELLER

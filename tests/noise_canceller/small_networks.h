// Tiny networks with non-square matrices whose outputs are worked out by hand in the tests.
#pragma once

#include <vector>

#include "containers/matrix.h"
#include "noise_canceller/mask_networks.h"

namespace qorin_test {

using NUVEL::CONTAINERS::Matrix;

inline Matrix matrix(std::uint64_t rows, std::uint64_t cols, std::vector<float> data) {
    Matrix m;
    m.rows = rows;
    m.cols = cols;
    m.data = std::move(data);
    return m;
}

// The weights a network view points into.
struct NetworkData {
    std::vector<Matrix> weightLinear, weightNonLinear;
    std::vector<std::vector<float>> biasLinear, biasNonLinear, multiplier, reducer;
    Matrix weightGRU;
    std::vector<float> biasGRU;

    NUVEL::NOISE_CANCELLER::NetworkWeights view() const {
        return {&weightLinear, &weightNonLinear, &biasLinear, &biasNonLinear,
                &weightGRU,    &biasGRU,         &multiplier, &reducer};
    }
};

// Recurrent / gated layers for 1 feature and a state of 2: input [h0, h1, f] (3 values),
// hidden layer 0 of 3 x 2, output layer of 2 x 3.
//   a = bNL0 + NL0^T in,  b = bL0 + L0^T in,  x = b + max(a, 0),  z = bNL1 + NL1^T x.
inline NetworkData stateNetwork() {
    NetworkData d;
    d.weightNonLinear = {matrix(3, 2,
                                {1, 0,  //
                                 0, 1,  //
                                 1, 1}),
                         matrix(2, 3,
                                {1, 0, -1,  //
                                 0, 2, 1})};
    d.biasNonLinear = {{0, -2}, {0, -1, 0}};
    d.weightLinear = {matrix(3, 2,
                             {0, 1,  //
                              1, 0,  //
                              0.5f, 0})};
    d.biasLinear = {{1, 0}};
    // Gate: g = sigmoid(bGRU + GRU^T in); set by each test.
    d.weightGRU = matrix(3, 2, std::vector<float>(6, 0.0f));
    d.biasGRU = {0, 0};
    return d;
}

}  // namespace qorin_test

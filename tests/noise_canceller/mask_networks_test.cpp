#include "noise_canceller/mask_networks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "small_networks.h"
#include "utils/nuvel_exception.h"

namespace {

using namespace NUVEL::NOISE_CANCELLER;
using NUVEL::UTILS::NUVEL_Exception;
using qorin_test::matrix;
using qorin_test::NetworkData;

float sig(double z) {
    return static_cast<float>(1.0 / (1.0 + std::exp(-z)));
}

void expectValues(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "index " << i;
}

TEST(AddRelu, LinearPlusRectified) {
    const float a[] = {-1, 0, 2};
    const float b[] = {5, 5, 5};
    float out[3];
    NUVEL::UTILS::addRelu(a, 3, b, out);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{5, 5, 7}));
}

TEST(Sigmoid, ValuesAndInPlace) {
    std::vector<float> x = {0.0f, -100.0f, 100.0f};
    NUVEL::UTILS::sigmoid(x, x);
    EXPECT_EQ(x[0], 0.5f);
    EXPECT_GT(x[1], 0.0f);
    EXPECT_LT(x[1], 1e-40f);
    EXPECT_EQ(x[2], 1.0f);
}

TEST(Affine, RowsAreInputsColumnsAreOutputs) {
    // y[j] = b[j] + sum_i A[i][j] x[i] with A 2 x 3.
    const auto A = matrix(2, 3,
                          {1, 2, 3,  //
                           4, 5, 6});
    std::vector<float> y;
    affine(A, {0.5f, -1.0f, 2.0f}, {1.0f, -2.0f}, y);
    EXPECT_EQ(y, (std::vector<float>{0.5f + 1 - 8, -1.0f + 2 - 10, 2.0f + 3 - 12}));
}

TEST(Affine, ShortInputsAreRefused) {
    const auto A = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    std::vector<float> y;
    EXPECT_THROW(affine(A, {0, 0, 0}, {1}, y), NUVEL_Exception);
    EXPECT_THROW(affine(A, {0, 0}, {1, 2}, y), NUVEL_Exception);
    EXPECT_THROW(affine(matrix(2, 3, {1, 2, 3}), {0, 0, 0}, {1, 2}, y), NUVEL_Exception);
}

TEST(FeedForwardNetwork, OneHiddenLayerThenTheOutputLayer) {
    NetworkScratch scratch;
    // x = (1, 2); layer 0 of 2 x 3, output of 3 x 2; "WeightLinear"[1] is never used.
    NetworkData d;
    d.weightNonLinear = {matrix(2, 3,
                                {1, 0, -1,  //
                                 0, 1, 1}),
                         matrix(3, 2,
                                {0.1f, 0,  //
                                 1, 1,     //
                                 0, -0.5f})};
    d.biasNonLinear = {{0, -3, 0.5f}, {-1, 0.25f}};
    d.weightLinear = {matrix(2, 3,
                             {2, 1, 0,  //
                              1, 0, 1}),
                      matrix(1, 1, {42})};
    d.biasLinear = {{0, 1, -1}, {}};
    d.multiplier = {{2, 0.5f, 1}};
    d.reducer = {{1, 1, 0.5f}};
    // a = (1, -1, 1.5), b = (4, 2, 1), x = b + max(a, 0) = (5, 2, 2.5);
    // x * (2, 0.5, 1) - (1, 1, 0.5) = (9, 0, 2); z = (-1 + 0.9, 0.25 - 1) = (-0.1, -0.75).
    std::vector<float> x = {1, 2};
    runFeedForwardNetwork(x, d.view(), scratch);
    expectValues(x, {sig(-0.1), sig(-0.75)});
}

TEST(FeedForwardNetwork, SingleLayerIsTheOutputLayer) {
    NetworkScratch scratch;
    NetworkData d;
    d.weightLinear = {matrix(1, 1, {0})};
    d.weightNonLinear = {matrix(2, 1, {1, -1})};
    d.biasNonLinear = {{0.5f}};
    std::vector<float> x = {3, 1};
    runFeedForwardNetwork(x, d.view(), scratch);
    expectValues(x, {sig(2.5)});
}

TEST(RecurrentNetwork, StateIsTheLastHiddenLayer) {
    NetworkScratch scratch;
    const NetworkData d = qorin_test::stateNetwork();
    // Frame 1: in = (1, -1, 2): a = (3, -1), b = (1, 1), x = (4, 1); z = (4, -1 + 2, -4 + 1).
    std::vector<float> hidden = {1, -1};
    std::vector<float> x = {2};
    runRecurrentNetwork(hidden, x, d.view(), scratch);
    expectValues(x, {sig(4), sig(1), sig(-3)});
    EXPECT_EQ(hidden, (std::vector<float>{4, 1}));
    // Frame 2: in = (4, 1, 0): a = (4, -1), b = (2, 4), x = (6, 4); z = (6, -1 + 8, -6 + 4).
    x = {0};
    runRecurrentNetwork(hidden, x, d.view(), scratch);
    expectValues(x, {sig(6), sig(7), sig(-2)});
    EXPECT_EQ(hidden, (std::vector<float>{6, 4}));
}

TEST(GatedNetwork, GateBlendsStateAndFirstLayer) {
    NetworkScratch scratch;
    // Layer 0 gives (4, 1) for in = (1, -1, 2) as in the recurrent case; the output layer reads
    // that, whatever the gate.
    struct Case {
        const char* name;
        std::vector<float> gateWeights;  // 3 x 2
        std::vector<float> gateBias;
        std::vector<float> state;
    };
    const float s1 = sig(1);
    const Case cases[] = {
        {"gate 0 keeps the state", std::vector<float>(6, 0), {-100, -100}, {1, -1}},
        {"gate 1 takes layer 0", std::vector<float>(6, 0), {100, 100}, {4, 1}},
        {"gate 0.5 averages", std::vector<float>(6, 0), {0, 0}, {2.5f, 0}},
        // g = sigmoid((1, -3) + (0, 3)) = (sigmoid(1), 0.5): h = (1 + 3 s1, 0).
        {"gate from the input",
         {1, 0,  //
          0, 1,  //
          0, -1},
         {0, 3},
         {(1 - s1) * 1 + s1 * 4, 0}},
    };
    for (const auto& c : cases) {
        NetworkData d = qorin_test::stateNetwork();
        d.weightGRU = matrix(3, 2, c.gateWeights);
        d.biasGRU = c.gateBias;
        std::vector<float> hidden = {1, -1};
        std::vector<float> x = {2};
        runGatedNetwork(hidden, x, d.view(), scratch);
        expectValues(x, {sig(4), sig(1), sig(-3)});
        EXPECT_EQ(hidden, c.state) << c.name;
    }
}

TEST(GatedNetwork, OnlyTheFirstLayerFeedsTheState) {
    NetworkScratch scratch;
    // A middle layer of 2 x 2: x = (10, 10) + max((4, 1), 0) = (14, 11); output z = (14, -1 + 22,
    // -14 + 11). The state (gate 1) is layer 0's output, not the middle layer's.
    NetworkData d = qorin_test::stateNetwork();
    d.weightNonLinear.insert(d.weightNonLinear.begin() + 1, matrix(2, 2, {1, 0, 0, 1}));
    d.biasNonLinear.insert(d.biasNonLinear.begin() + 1, {0, 0});
    d.weightLinear.push_back(matrix(2, 2, {0, 0, 0, 0}));
    d.biasLinear.push_back({10, 10});
    d.biasGRU = {100, 100};
    std::vector<float> hidden = {1, -1};
    std::vector<float> x = {2};
    runGatedNetwork(hidden, x, d.view(), scratch);
    expectValues(x, {sig(14), sig(21), sig(-3)});
    EXPECT_EQ(hidden, (std::vector<float>{4, 1}));
}

TEST(Evaluators, WrongSizesThrowInsteadOfReadingPastVectors) {
    NetworkScratch scratch;
    const NetworkData d = qorin_test::stateNetwork();
    std::vector<float> hidden = {1};  // one value short
    std::vector<float> x = {2};
    EXPECT_THROW(runGatedNetwork(hidden, x, d.view(), scratch), NUVEL_Exception);
    hidden = {1};
    x = {2};
    EXPECT_THROW(runRecurrentNetwork(hidden, x, d.view(), scratch), NUVEL_Exception);
    NetworkData one = d;
    one.weightNonLinear.resize(1);
    hidden = {1, -1};
    x = {2};
    EXPECT_THROW(runRecurrentNetwork(hidden, x, one.view(), scratch), NUVEL_Exception);
    x = {1, 2, 3};
    EXPECT_THROW(runFeedForwardNetwork(x, NetworkWeights{}, scratch), NUVEL_Exception);
}

}  // namespace

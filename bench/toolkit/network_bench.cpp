// One analysis frame's network at the size of a 16 kHz model: 128 features, state 96 (network
// input 224), 128 outputs, two layers.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "containers/matrix.h"
#include "noise_canceller/mask_networks.h"

namespace {

using NUVEL::CONTAINERS::Matrix;
using namespace NUVEL::NOISE_CANCELLER;

constexpr std::size_t kFeatures = 128;
constexpr std::size_t kHidden = 96;
constexpr std::size_t kInput = kFeatures + kHidden;  // 224
constexpr std::size_t kOutput = 128;

std::vector<float> randomValues(std::size_t n, std::mt19937& gen) {
    std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

Matrix randomMatrix(std::size_t rows, std::size_t cols, std::mt19937& gen) {
    Matrix m;
    m.rows = rows;
    m.cols = cols;
    m.data = randomValues(rows * cols, gen);
    return m;
}

// Layer 0 reads inputWidth values; the feed-forward network has no state and reads all 224 as
// features.
struct Network {
    std::vector<Matrix> linear, nonLinear;
    std::vector<std::vector<float>> linearBias, nonLinearBias, multiplier, reducer;
    Matrix gate;
    std::vector<float> gateBias;

    Network() {
        std::mt19937 gen(5);
        nonLinear = {randomMatrix(kInput, kHidden, gen), randomMatrix(kHidden, kOutput, gen)};
        linear = {randomMatrix(kInput, kHidden, gen), randomMatrix(kHidden, kOutput, gen)};
        nonLinearBias = {randomValues(kHidden, gen), randomValues(kOutput, gen)};
        linearBias = {randomValues(kHidden, gen), randomValues(kOutput, gen)};
        multiplier = {randomValues(kHidden, gen)};
        reducer = {randomValues(kHidden, gen)};
        gate = randomMatrix(kInput, kHidden, gen);
        gateBias = randomValues(kHidden, gen);
    }

    NetworkWeights view() const {
        return {&linear, &nonLinear, &linearBias, &nonLinearBias,
                &gate,   &gateBias,  &multiplier, &reducer};
    }
};

// The gated and the recurrent evaluators carry a hidden state from frame to frame.
using StatefulNetwork = void (*)(std::vector<float>&,
                                 std::vector<float>&,
                                 const NetworkWeights&,
                                 NetworkScratch&);

void runStatefulNetwork(benchmark::State& state, StatefulNetwork run) {
    const Network net;
    const NetworkWeights w = net.view();
    std::mt19937 gen(9);
    const auto features = randomValues(kFeatures, gen);
    std::vector<float> hidden(kHidden, 0.0f);
    NetworkScratch scratch(w, kFeatures, kHidden);
    std::vector<float> x;
    scratch.reserve(hidden);
    scratch.reserve(x);
    for (auto _ : state) {
        x = features;
        run(hidden, x, w, scratch);
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_GatedNetwork(benchmark::State& state) {
    runStatefulNetwork(state, runGatedNetwork);
}
BENCHMARK(BM_GatedNetwork);

void BM_RecurrentNetwork(benchmark::State& state) {
    runStatefulNetwork(state, runRecurrentNetwork);
}
BENCHMARK(BM_RecurrentNetwork);

void BM_FeedForwardNetwork(benchmark::State& state) {
    const Network net;
    const NetworkWeights w = net.view();
    std::mt19937 gen(9);
    const auto features = randomValues(kInput, gen);
    NetworkScratch scratch(w, kInput, 0);
    std::vector<float> x;
    scratch.reserve(x);
    for (auto _ : state) {
        x = features;
        runFeedForwardNetwork(x, w, scratch);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_FeedForwardNetwork);

}  // namespace

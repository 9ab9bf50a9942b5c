// Sessions of one model run its network at once on their own threads: each thread, with its own
// state, gets exactly what one thread alone gets. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "noise_canceller/mask_networks.h"
#include "small_networks.h"
#include "support/start_gate.h"

namespace {

using namespace NUVEL::NOISE_CANCELLER;
using qorin_test::matrix;

std::vector<float> randomValues(std::size_t n, std::mt19937& gen) {
    std::uniform_real_distribution<float> dist(-0.2f, 0.2f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

// A gated network of the size of a 16 kHz model: 128 features, state 96, 128 outputs; and a
// wider one (state 320) whose products take OpenBLAS's shared buffer path.
qorin_test::NetworkData gatedNetwork(std::size_t features,
                                     std::size_t hidden,
                                     std::size_t out,
                                     unsigned seed) {
    std::mt19937 gen(seed);
    qorin_test::NetworkData d;
    const std::size_t in = hidden + features;
    d.weightGRU = matrix(in, hidden, randomValues(in * hidden, gen));
    d.biasGRU = randomValues(hidden, gen);
    d.weightNonLinear = {matrix(in, hidden, randomValues(in * hidden, gen)),
                         matrix(hidden, out, randomValues(hidden * out, gen))};
    d.biasNonLinear = {randomValues(hidden, gen), randomValues(out, gen)};
    d.weightLinear = {matrix(in, hidden, randomValues(in * hidden, gen))};
    d.biasLinear = {randomValues(hidden, gen)};
    return d;
}

TEST(MaskNetworksThreaded, ConcurrentSessionsMatchOneThread) {
    for (std::size_t hiddenWidth : {96u, 320u}) {
        const auto net = gatedNetwork(128, hiddenWidth, 128, 3);
        const NetworkWeights w = net.view();
        constexpr int kThreads = 6;
        constexpr int kFrames = 50;

        std::vector<std::vector<std::vector<float>>> features(kThreads);
        std::mt19937 gen(11);
        for (auto& frames : features)
            for (int f = 0; f < kFrames; ++f)
                frames.push_back(randomValues(128, gen));

        auto runSession = [&](int t) {
            std::vector<float> hidden(hiddenWidth, 0.0f);
            NetworkScratch scratch(w, 128, hiddenWidth);
            std::vector<std::vector<float>> masks;
            for (const auto& f : features[t]) {
                std::vector<float> x = f;
                runGatedNetwork(hidden, x, w, scratch);
                masks.push_back(std::move(x));
            }
            return masks;
        };
        std::vector<std::vector<std::vector<float>>> expected;
        for (int t = 0; t < kThreads; ++t)
            expected.push_back(runSession(t));

        std::vector<std::vector<std::vector<float>>> actual(kThreads);
        test_support::StartGate start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                EXPECT_TRUE(start.arriveAndWait());
                actual[t] = runSession(t);
            });
        for (auto& th : threads)
            th.join();
        for (int t = 0; t < kThreads; ++t)
            EXPECT_EQ(actual[t], expected[t]) << "thread " << t << ", state " << hiddenWidth;
    }
}

}  // namespace

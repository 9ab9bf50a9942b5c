// Several threads transforming through shared FFT objects at once get exactly what one thread
// gets. Run under ThreadSanitizer in CI (label "threaded").
#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "support/start_gate.h"
#include "utils/fft.h"

namespace {

using NUVEL::UTILS::createFFT;
using NUVEL::UTILS::FFT;

struct Result {
    std::vector<std::complex<float>> spectrum;
    std::vector<float> signal;
};

Result transform(const FFT& fft, const std::vector<float>& x) {
    Result r;
    EXPECT_TRUE(fft.forward(x, r.spectrum));
    for (std::size_t k = 0; k < r.spectrum.size(); ++k)
        r.spectrum[k] *= 1.0f / static_cast<float>(k + 1);  // a mask, as the models apply
    EXPECT_TRUE(fft.backward(r.spectrum, r.signal));
    return r;
}

TEST(FFTThreaded, SharedObjectsGiveTheSameResultsAsOneThread) {
    // The lengths the models use plus an odd one (another scratch size on the same threads).
    const std::vector<std::shared_ptr<FFT>> ffts = {createFFT(512), createFFT(480), createFFT(15)};
    constexpr int kThreads = 8;
    constexpr int kInputsPerThread = 6;
    constexpr int kRounds = 40;

    // inputs[t][i]: thread t's i-th input, for FFT number i % 3.
    std::vector<std::vector<std::vector<float>>> inputs(kThreads);
    std::vector<std::vector<Result>> expected(kThreads);
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-32768.0f, 32768.0f);
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kInputsPerThread; ++i) {
            std::vector<float> x(ffts[i % 3]->getLength());
            for (float& v : x)
                v = dist(gen);
            expected[t].push_back(transform(*ffts[i % 3], x));
            inputs[t].push_back(std::move(x));
        }
    }

    std::vector<int> mismatches(kThreads, 0);
    test_support::StartGate start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            EXPECT_TRUE(start.arriveAndWait());
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kInputsPerThread; ++i) {
                    const Result r = transform(*ffts[i % 3], inputs[t][i]);
                    if (r.spectrum != expected[t][i].spectrum || r.signal != expected[t][i].signal)
                        ++mismatches[t];
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace

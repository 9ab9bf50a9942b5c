// One analysis frame's transforms: forward, then backward, at the models' frame lengths, through
// the library's FFT objects: the one createFFT() picks (av_tx where it serves the length) and
// the kissfft one.
#include <benchmark/benchmark.h>

#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "utils/fft.h"

namespace {

using Factory = std::shared_ptr<NUVEL::UTILS::FFT> (*)(std::size_t);

void runPair(benchmark::State& state, Factory create) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto fft = create(n);
    if (!fft) {
        state.SkipWithError("no transform of that length");
        return;
    }
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-32768.0f, 32768.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(gen);
    std::vector<std::complex<float>> spectrum;
    std::vector<float> y;
    for (auto _ : state) {
        fft->forward(x, spectrum);
        fft->backward(spectrum, y);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

void BM_FFTForwardBackward(benchmark::State& state) {
    runPair(state, NUVEL::UTILS::createFFT);
}
BENCHMARK(BM_FFTForwardBackward)->Arg(480)->Arg(512)->Arg(1440)->Arg(1536);

void BM_KissFFTForwardBackward(benchmark::State& state) {
    runPair(state, NUVEL::UTILS::createKissFFT);
}
BENCHMARK(BM_KissFFTForwardBackward)->Arg(480)->Arg(512)->Arg(1440)->Arg(1536);

}  // namespace

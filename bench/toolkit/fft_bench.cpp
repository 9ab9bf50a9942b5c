// One analysis frame's transforms: forward, then backward, at the models' frame lengths.
#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

#include "utils/fft.h"

namespace {

void BM_FFTForwardBackward(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto fft = NUVEL::UTILS::createFFT(n);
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
BENCHMARK(BM_FFTForwardBackward)->Arg(480)->Arg(512);

}  // namespace

// The same transform pair on libavutil's SIMD real FFT (av_tx), for comparison with the
// kissfft path of fft_bench.cpp. The backward transform overwrites its input, so each
// iteration copies the spectrum first, as a caller keeping the spectrum would.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <complex>
#include <cstring>
#include <random>

namespace {

struct Tx {
    Tx(int n, int inverse) {
        const float scale = inverse ? 1.0f / static_cast<float>(n) : 1.0f;
        if (av_tx_init(&ctx, &fn, AV_TX_FLOAT_RDFT, inverse, n, &scale, 0) < 0)
            ctx = nullptr;
    }
    ~Tx() { av_tx_uninit(&ctx); }
    Tx(const Tx&) = delete;
    Tx& operator=(const Tx&) = delete;
    AVTXContext* ctx = nullptr;
    av_tx_fn fn = nullptr;
};

struct AvBuffer {
    explicit AvBuffer(std::size_t bytes) : p(av_mallocz(bytes)) {}
    ~AvBuffer() { av_free(p); }
    AvBuffer(const AvBuffer&) = delete;
    AvBuffer& operator=(const AvBuffer&) = delete;
    void* p;
};

void BM_AvTxRealForwardBackward(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    Tx fwd(n, 0), inv(n, 1);
    const std::size_t bins = static_cast<std::size_t>(n) / 2 + 1;
    AvBuffer x(sizeof(float) * static_cast<std::size_t>(n));
    AvBuffer y(sizeof(float) * static_cast<std::size_t>(n));
    AvBuffer spec(sizeof(std::complex<float>) * bins);
    AvBuffer work(sizeof(std::complex<float>) * bins);
    if (!fwd.ctx || !inv.ctx || !x.p || !y.p || !spec.p || !work.p) {
        state.SkipWithError("no av_tx plan");
        return;
    }
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> dist(-32768.0f, 32768.0f);
    auto* in = static_cast<float*>(x.p);
    for (int i = 0; i < n; ++i)
        in[i] = dist(gen);
    for (auto _ : state) {
        fwd.fn(fwd.ctx, spec.p, x.p, sizeof(float));
        std::memcpy(work.p, spec.p, sizeof(std::complex<float>) * bins);
        inv.fn(inv.ctx, y.p, work.p, sizeof(std::complex<float>));
        benchmark::DoNotOptimize(y.p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AvTxRealForwardBackward)->Arg(480)->Arg(512);

}  // namespace

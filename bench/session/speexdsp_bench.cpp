// The classical suppressor users would pick instead: speexdsp's preprocessor (noise
// suppression only: no AGC or dereverberation; its VAD is off by default) on 10 ms frames of 16-bit
// samples, as the reference for the sessions' time per frame in the same run.
#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

struct PreprocessDeleter {
    void operator()(SpeexPreprocessState* s) const { speex_preprocess_state_destroy(s); }
};

void speexdspDenoise(benchmark::State& state, int rate) {
    const int frame = rate / 100;
    std::unique_ptr<SpeexPreprocessState, PreprocessDeleter> st(
        speex_preprocess_state_init(frame, rate));
    if (!st) {
        state.SkipWithError("cannot create the preprocessor");
        return;
    }
    int on = 1, off = 0, suppress = -30;
    speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(st.get(), SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.05f * 32768.0f);
    std::vector<spx_int16_t> input(static_cast<std::size_t>(frame) * 100);
    for (auto& v : input)
        v = static_cast<spx_int16_t>(noise(random));
    std::vector<spx_int16_t> work(static_cast<std::size_t>(frame));
    std::size_t k = 0;
    for (auto _ : state) {
        const spx_int16_t* in = input.data() + (k++ % 100) * static_cast<std::size_t>(frame);
        std::copy(in, in + frame, work.begin());
        benchmark::DoNotOptimize(speex_preprocess_run(st.get(), work.data()));
        benchmark::DoNotOptimize(work.data());
    }
}

BENCHMARK_CAPTURE(speexdspDenoise, in16k_10ms, 16000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(speexdspDenoise, in48k_10ms, 48000)->Unit(benchmark::kMicrosecond);

}  // namespace

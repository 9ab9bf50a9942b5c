// One library session cleaning 10 ms frames with a 0.0.5 model of realistic size (16 kHz, 32 ms
// analysis frames, 128 bands over bins 1..256, hidden width 96, two layers: about 77k weights):
// at 16 kHz in and out (no resampling), and at 48 kHz in and out (both resamplers at work);
// a small model (80 bands over bins 1..256 at compress rate 3, one preview frame, hidden width
// 64, three layers: 41,360 weights) with random weights; and the shipped model of models/.
// Reports the time per 10 ms frame and the real-time factor (time spent / audio duration).
//
//   build/bench/session/session_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qorin/qorin.h"
#include "weight-writer/weight_writer.h"

namespace {

// A models folder with the realistic and the small model, removed at the end.
class ModelFolder {
  public:
    ModelFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qorin-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
        weight_writer::ModelDims d;
        d.filtrBegin = 1;
        d.filtrEnd = 257;
        d.hidden = 96;
        d.layers = 2;
        d.outputBias = 0.0f;
        d.seed = 11;
        weight_writer::writeModel(path.string(), "realistic", d);
        weight_writer::ModelDims small = d;
        small.compressRate = 3;
        small.previewFrames = 1;
        small.hidden = 64;
        small.layers = 3;
        weight_writer::writeModel(path.string(), "small", small);
    }
    ~ModelFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

void runSession(benchmark::State& state,
                const std::string& folder,
                const char* control,
                uint32_t inRate,
                uint32_t outRate) {
    std::ostringstream echo;  // registration echoes its lines on the standard output
    std::streambuf* out = std::cout.rdbuf(echo.rdbuf());
    const bool ready =
        Qorin_Init(folder.c_str()) == QORIN_OK && Qorin_SetWeight(control, "bench") == QORIN_OK;
    std::cout.rdbuf(out);
    QorinSessionT* session = ready ? Qorin_CreateSession(inRate, outRate, 10, "bench") : nullptr;
    if (!session) {
        state.SkipWithError("cannot open the session");
        Qorin_Destroy();
        return;
    }
    const std::size_t inFrame = inRate / 100, outFrame = outRate / 100;
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> input(inFrame * 100);
    for (float& v : input)
        v = noise(random);
    std::vector<float> output(outFrame);
    std::size_t frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const float* in = input.data() + (frame++ % 100) * inFrame;
        const int result = Qorin_CleanNoise(session, in, static_cast<uint32_t>(inFrame),
                                            output.data(), static_cast<uint32_t>(outFrame));
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(output.data());
    }
    // Seconds spent per second of audio: the wall time per frame divided by 10 ms.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["RTF"] = seconds / (static_cast<double>(state.iterations()) * 0.01);
    Qorin_CloseSession(session);
    Qorin_Destroy();
}

void cleanFrames(benchmark::State& state, uint32_t inRate, uint32_t outRate) {
    ModelFolder folder;
    runSession(state, folder.path.string(), "realistic.ctl", inRate, outRate);
}

void cleanFramesSmall(benchmark::State& state, uint32_t rate) {
    ModelFolder folder;
    runSession(state, folder.path.string(), "small.ctl", rate, rate);
}

void cleanFramesShipped(benchmark::State& state, uint32_t rate) {
    runSession(state, QORIN_SHIPPED_MODELS, "nuvel_v005.ctl", rate, rate);
}

BENCHMARK_CAPTURE(cleanFrames, in16k_out16k_10ms, 16000, 16000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(cleanFrames, in48k_out48k_10ms, 48000, 48000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(cleanFramesSmall, in16k_out16k_10ms, 16000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(cleanFramesShipped, in16k_out16k_10ms, 16000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(cleanFramesShipped, in48k_out48k_10ms, 48000)->Unit(benchmark::kMicrosecond);

}  // namespace

// A session's frames on a real-time thread, through the C interface, with a 0.0.5 model of
// realistic size (about 77k weights, 16 kHz):
//
//   WorstFrame     the slowest 10 ms frame of one session, alone and while another thread keeps
//                  registering models (each from a weight file of its own) and opening and
//                  closing 48 kHz sessions, in five rounds of each. On a shared machine a frame
//                  is now and then preempted for milliseconds whatever the library does, so the
//                  counters give the median over the rounds of each round's worst frame
//                  (*_worst_us), the worst frame of all rounds (*_max_us) and the 99.9th
//                  percentile (*_p999_us). Goal: loaded within 2x alone (counter "ratio", of the
//                  round medians).
//   DenormalInput  the mean frame time for input in the subnormal range against ordinary noise
//                  of the same session shape (counter "ratio"; goal: near 1).
//
//   build/plain/bench/session/realtime_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "qorin/qorin.h"
#include "weight-writer/weight_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWeightCopies = 48;  // weight files the registering thread loads one after another

// Swallows what the library prints (registration echoes every line of a control file).
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

// A models folder with the realistic model, as "model<i>" for i < copies, removed at the end.
class ModelFolder {
  public:
    explicit ModelFolder(int copies) {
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
        for (int i = 0; i < copies; ++i)
            weight_writer::writeModel(path.string(), "model" + std::to_string(i), d);
    }
    ~ModelFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// The library initialised on a folder of models, the first registered as "model0", its output
// streams silenced.
class Library {
  public:
    explicit Library(int copies) : folder(copies) {
        oldOut = std::cout.rdbuf(&silent);
        oldErr = std::cerr.rdbuf(&silent);
        ready = Qorin_Init(folder.path.string().c_str()) == QORIN_OK &&
                Qorin_SetWeight("model0.ctl", "model0") == QORIN_OK;
    }
    ~Library() {
        Qorin_Destroy();
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
    }
    ModelFolder folder;
    bool ready = false;

  private:
    NullBuffer silent;
    std::streambuf* oldOut = nullptr;
    std::streambuf* oldErr = nullptr;
};

// Per-frame times in µs.
using Times = std::vector<double>;

// Cleans frames of input (inFrame samples each, cycled) and appends each one's time to times.
// False when a frame failed.
bool timeFrames(QorinSessionT* session,
                const std::vector<float>& input,
                std::size_t inFrame,
                int frames,
                Times& times) {
    std::vector<float> output(inFrame);
    bool ok = true;
    const std::size_t count = input.size() / inFrame;
    for (int f = 0; f < frames; ++f) {
        const float* in = input.data() + (static_cast<std::size_t>(f) % count) * inFrame;
        const auto start = Clock::now();
        const int result = Qorin_CleanNoise(session, in, static_cast<uint32_t>(inFrame),
                                            output.data(), static_cast<uint32_t>(inFrame));
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        benchmark::DoNotOptimize(output.data());
        ok = ok && result == QORIN_OK;
    }
    return ok;
}

double mean(const Times& t) {
    double sum = 0.0;
    for (double v : t)
        sum += v;
    return sum / static_cast<double>(t.size());
}

double percentile(Times t, double p) {
    std::sort(t.begin(), t.end());
    return t[static_cast<std::size_t>(p * static_cast<double>(t.size() - 1))];
}

double median(Times t) {
    return percentile(std::move(t), 0.5);
}

std::vector<float> noise(std::size_t n, float level) {
    std::mt19937 random(5);
    std::normal_distribution<float> dist(0.0f, level);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(random);
    return x;
}

void WorstFrame(benchmark::State& state) {
    const auto rate = static_cast<uint32_t>(state.range(0));
    constexpr int kRounds = 5;
    constexpr int kFrames = 2000;  // per round and phase
    Library library(kWeightCopies);
    QorinSessionT* session =
        library.ready ? Qorin_CreateSession(rate, rate, 10, "model0") : nullptr;
    if (!session) {
        state.SkipWithError("cannot open the session");
        return;
    }
    const std::size_t frame = rate / 100;
    const std::vector<float> input = noise(frame * 100, 0.05f);
    Times alone, loaded, aloneWorst, loadedWorst;
    std::atomic<std::size_t> registrations{0};
    bool ok = true;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            Times times;
            ok = timeFrames(session, input, frame, kFrames, times) && ok;
            aloneWorst.push_back(*std::max_element(times.begin(), times.end()));
            alone.insert(alone.end(), times.begin(), times.end());

            times.clear();
            std::atomic<bool> stop{false};
            std::thread registering([&, round] {
                for (std::size_t i = 1; !stop.load(); ++i) {
                    const std::string base = "model" + std::to_string(i % kWeightCopies);
                    const std::string name = std::to_string(round) + "_" + std::to_string(i);
                    Qorin_SetWeight((base + ".ctl").c_str(), name.c_str());
                    if (QorinSessionT* other = Qorin_CreateSession(48000, 48000, 10, name.c_str()))
                        Qorin_CloseSession(other);
                    ++registrations;
                }
            });
            ok = timeFrames(session, input, frame, kFrames, times) && ok;
            stop = true;
            registering.join();
            loadedWorst.push_back(*std::max_element(times.begin(), times.end()));
            loaded.insert(loaded.end(), times.begin(), times.end());
        }
    }
    if (!ok)
        state.SkipWithError("a frame failed");
    state.counters["alone_worst_us"] = median(aloneWorst);
    state.counters["alone_max_us"] = percentile(alone, 1.0);
    state.counters["alone_p999_us"] = percentile(alone, 0.999);
    state.counters["loaded_worst_us"] = median(loadedWorst);
    state.counters["loaded_max_us"] = percentile(loaded, 1.0);
    state.counters["loaded_p999_us"] = percentile(loaded, 0.999);
    state.counters["ratio"] = median(loadedWorst) / median(aloneWorst);
    state.counters["registrations"] = static_cast<double>(registrations.load());
    Qorin_CloseSession(session);
}
BENCHMARK(WorstFrame)->Arg(16000)->Arg(48000)->Iterations(1)->Unit(benchmark::kMillisecond);

void DenormalInput(benchmark::State& state) {
    const auto rate = static_cast<uint32_t>(state.range(0));
    constexpr int kFrames = 2000;
    Library library(1);
    const std::size_t frame = rate / 100;
    QorinSessionT* plain = library.ready ? Qorin_CreateSession(rate, rate, 10, "model0") : nullptr;
    QorinSessionT* tiny = library.ready ? Qorin_CreateSession(rate, rate, 10, "model0") : nullptr;
    if (!plain || !tiny) {
        state.SkipWithError("cannot open the sessions");
        return;
    }
    const std::vector<float> ordinary = noise(frame * 100, 0.05f);
    std::vector<float> subnormal = noise(frame * 100, 1.0f);
    for (float& v : subnormal)
        v *= 1e-40f;  // every sample subnormal (or zero)
    Times a, b;
    bool ok = true;
    for (auto _ : state) {
        ok = timeFrames(plain, ordinary, frame, kFrames, a) && ok;
        ok = timeFrames(tiny, subnormal, frame, kFrames, b) && ok;
    }
    if (!ok)
        state.SkipWithError("a frame failed");
    state.counters["ordinary_us"] = mean(a);
    state.counters["subnormal_us"] = mean(b);
    state.counters["ratio"] = mean(b) / mean(a);
    Qorin_CloseSession(plain);
    Qorin_CloseSession(tiny);
}
BENCHMARK(DenormalInput)->Arg(16000)->Arg(48000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

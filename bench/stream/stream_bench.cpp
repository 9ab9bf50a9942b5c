// A stream session's worker moving 48 kHz stereo 16-bit audio from a capturer to a renderer
// (both in memory, never blocking on a device), with noise suppression off (format conversion
// only) and on (a 0.0.5 model of realistic size, about 77k weights).
//
// Reports, per second of audio, the worker thread's CPU time (as the benchmark's time), and the
// heap allocations the worker makes per 10 ms frame once running ("allocs_per_frame"; goal 0).
//
//   build/plain/bench/stream/stream_bench
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "modelsmanager.h"
#include "qorin/qorin.h"
#include "sdksessionprovider.h"
#include "streamsession.h"
#include "twglobals.h"
#include "weight-writer/weight_writer.h"

namespace {

// Allocations made on a thread that set countAllocations.
thread_local bool countAllocations = false;
std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    if (countAllocations)
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlockFrames = kRate / 100;  // 10 ms blocks
constexpr uint32_t kBlocksPerSecond = 100;

WAVEFORMATEX* NewFormat() {
    auto* f = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    *f = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    return f;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Hands out `pending` blocks of a tone as fast as the worker asks, timing the worker's thread.
struct Feeder {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t pending = 0;
    bool batchDone = false;
    bool stopped = false;
    double cpuStart = 0, cpuSpent = 0;
    long allocationsAtStart = 0, allocationsSpent = 0;
    std::vector<int16_t> block;
};

class MemoryCapturer : public Tarnwell::ICapturer {
  public:
    explicit MemoryCapturer(Feeder& f) : f_(f) {}
    HRESULT Initialize(uint32_t) override {
        format_ = std::make_unique<Tarnwell::TWWaveFormat>(NewFormat());
        return S_OK;
    }
    void Destroy() override { Stop(); }
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override {
        std::lock_guard lock(f_.mutex);
        f_.stopped = true;
        f_.changed.notify_all();
        return S_OK;
    }
    HRESULT ReadBuffer(void* buffer, uint32_t bufferBytes, uint32_t* framesRead) override {
        countAllocations = true;
        std::unique_lock lock(f_.mutex);
        if (f_.pending == 0 && !f_.batchDone && f_.cpuStart > 0) {
            // The batch's last block is processed.
            f_.cpuSpent = ThreadCpuSeconds() - f_.cpuStart;
            f_.allocationsSpent = allocations.load() - f_.allocationsAtStart;
            f_.batchDone = true;
            f_.changed.notify_all();
        }
        f_.changed.wait(lock, [&] { return f_.pending > 0 || f_.stopped; });
        if (f_.stopped)
            return S_FALSE;
        if (f_.pending == kBlocksPerSecond) {
            f_.cpuStart = ThreadCpuSeconds();
            f_.allocationsAtStart = allocations.load();
        }
        --f_.pending;
        const uint32_t bytes = static_cast<uint32_t>(f_.block.size() * sizeof(int16_t));
        if (bytes > bufferBytes)
            return E_FAIL;
        std::memcpy(buffer, f_.block.data(), bytes);
        *framesRead = kBlockFrames;
        return S_OK;
    }
    Tarnwell::TWWaveFormat* GetFormat() override { return format_.get(); }

  private:
    Feeder& f_;
    std::unique_ptr<Tarnwell::TWWaveFormat> format_;
};

class NullRenderer : public Tarnwell::IRenderer {
  public:
    HRESULT Initialize(uint32_t) override {
        format_ = std::make_unique<Tarnwell::TWWaveFormat>(NewFormat());
        return S_OK;
    }
    void Destroy() override {}
    Tarnwell::TWWaveFormat* GetFormat() override { return format_.get(); }
    HRESULT Render(const void*, uint32_t) override { return S_OK; }
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }

  private:
    std::unique_ptr<Tarnwell::TWWaveFormat> format_;
};

// The realistic model registered through the session provider, removed at the end.
class Models {
  public:
    Models() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qorin-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        path_ = pattern;
        weight_writer::ModelDims d;
        d.filtrBegin = 1;
        d.filtrEnd = 257;
        d.hidden = 96;
        d.layers = 2;
        d.outputBias = 0.0f;
        d.seed = 11;
        std::ostringstream echo;  // registration echoes its lines on the standard output
        std::streambuf* out = std::cout.rdbuf(echo.rdbuf());
        weight_writer::writeModel(path_.string(), "realistic", d);
        const std::string entry =
            R"([{"name":"m","config":"realistic.ctl","default":true,"minRate":0,"maxRate":1}])";
        const std::string config = (path_ / "models.json").string();
        weight_writer::writeTextFile(
            config, R"({"models":{"inbound":)" + entry + R"(,"outbound":)" + entry + "}}");
        const std::string folder = path_.string();
        ready_ = Tarnwell::SDKSessionProvider::Initialize(
                     std::wstring(config.begin(), config.end()),
                     std::wstring(folder.begin(), folder.end())) == S_OK;
        std::cout.rdbuf(out);
    }
    ~Models() {
        Tarnwell::g_modelsManager.reset();
        Qorin_Destroy();
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    bool Ready() const { return ready_; }

  private:
    std::filesystem::path path_;
    bool ready_ = false;
};

void StreamWorker(benchmark::State& state) {
    const bool ns = state.range(0) != 0;
    Models models;
    if (!models.Ready()) {
        state.SkipWithError("cannot register the model");
        return;
    }
    Feeder feeder;
    feeder.block.resize(size_t{kBlockFrames} * 2);
    for (uint32_t i = 0; i < kBlockFrames; ++i)
        feeder.block[2 * i] = feeder.block[2 * i + 1] =
            static_cast<int16_t>(8000.0 * std::sin(2.0 * 3.14159265 * 500.0 * i / kRate));
    Tarnwell::StreamSession session(
        10, 1,
        {[&](const Tarnwell::EndpointDesc&, uint32_t) { return new MemoryCapturer(feeder); },
         [](const Tarnwell::EndpointDesc&, uint32_t) { return new NullRenderer(); }});
    if (session.Initialize({}, {}, 0) != S_OK || session.Start() != S_OK) {
        state.SkipWithError("cannot build the session");
        return;
    }
    session.SetNCState(ns ? 1 : 0);
    long totalAllocations = 0;
    int64_t seconds = 0;
    auto runSecond = [&] {
        std::unique_lock lock(feeder.mutex);
        feeder.batchDone = false;
        feeder.pending = kBlocksPerSecond;
        feeder.changed.notify_all();
        feeder.changed.wait(lock, [&] { return feeder.batchDone; });
    };
    runSecond();  // warm-up: the first second fills the resamplers and the model
    for (auto _ : state) {
        runSecond();
        state.SetIterationTime(feeder.cpuSpent);
        totalAllocations += feeder.allocationsSpent;
        ++seconds;
    }
    session.Finalize();
    state.counters["allocs_per_frame"] =
        static_cast<double>(totalAllocations) / static_cast<double>(seconds * kBlocksPerSecond);
    state.SetLabel(ns ? "suppression on" : "suppression off");
}

// The library's own share: allocations of one Qorin_CleanNoise call of the same model at 16 kHz
// (the call the worker makes for each frame).
void LibraryFrame(benchmark::State& state) {
    Models models;
    QorinSessionT* library =
        models.Ready() ? Tarnwell::SDKSessionProvider::CreateSession(0, 16000, 16000, 10, kRate)
                       : nullptr;
    if (library == nullptr) {
        state.SkipWithError("cannot open the library session");
        return;
    }
    std::vector<float> in(160, 0.1f), out(160);
    for (int i = 0; i < 100; ++i)
        Qorin_CleanNoise(library, in.data(), 160, out.data(), 160);
    const long before = allocations.load();
    countAllocations = true;
    int64_t frames = 0;
    for (auto _ : state) {
        Qorin_CleanNoise(library, in.data(), 160, out.data(), 160);
        ++frames;
    }
    countAllocations = false;
    state.counters["allocs_per_frame"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(frames);
    Qorin_CloseSession(library);
}

BENCHMARK(LibraryFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK(StreamWorker)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ArgName("ns");

}  // namespace

// The device endpoints on a real audio stack (wine's, over the private sound server): the capture
// endpoint returns what the microphone received, sample for sample; the render endpoint's tone
// reaches the speaker whole, at its frequency and level.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "endpointprovider.h"
#include "live_audio.h"
#include "live_fixture.h"
#include "tarnwell/sync_helpers.h"
#include "tarnwell/tone_analysis.h"

namespace {

using namespace Tarnwell;
using namespace live_audio;

constexpr auto kLivePatience = std::chrono::seconds(20);  // the watchdog of each live test
constexpr auto kAudioPatience = std::chrono::seconds(5);  // for audio that a stream owes
constexpr uint32_t kRate = 48000;

// What a worker read from a capture endpoint, as mono float; the test waits for it to grow.
class Recording {
  public:
    explicit Recording(size_t capacity) { samples_.reserve(capacity); }

    void Append(const std::vector<float>& block) {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), block.begin(), block.end());
        grown_.notify_all();
    }
    // True once at least `count` samples have come, within kAudioPatience.
    bool WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        return grown_.wait_for(lock, kAudioPatience, [&] { return samples_.size() >= count; });
    }
    std::vector<float> Take() {
        std::lock_guard lock(mutex_);
        return samples_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable grown_;
    std::vector<float> samples_;
};

// Reads blocks of `capturer` on an apartment thread until `stop`; `onBlock` sees each block as
// mono float (and may render in step with it).
class CaptureWorker {
  public:
    CaptureWorker(ICapturer& capturer, std::function<void(const std::vector<float>&)> onBlock)
        : capturer_(capturer), onBlock_(std::move(onBlock)), thread_([this] { Run(); }) {}
    ~CaptureWorker() { Stop(); }
    CaptureWorker(const CaptureWorker&) = delete;
    CaptureWorker& operator=(const CaptureWorker&) = delete;

    // Ends the reads: the endpoint's Stop wakes a read that waits.
    void Stop() {
        stop_.store(true);
        capturer_.Stop();
        thread_.Join();
    }

  private:
    void Run() {
        const WAVEFORMATEX* format = capturer_.GetFormat()->format;
        std::vector<uint8_t> buffer(format->nAvgBytesPerSec);  // one second, as the sessions
        while (!stop_.load()) {
            uint32_t frames = 0;
            const HRESULT hr =
                capturer_.ReadBuffer(buffer.data(), static_cast<uint32_t>(buffer.size()), &frames);
            if (hr == S_OK && frames > 0)
                onBlock_(ToMono(format, buffer.data(), frames));
        }
    }

    ICapturer& capturer_;
    std::function<void(const std::vector<float>&)> onBlock_;
    std::atomic<bool> stop_{false};
    ApartmentThread thread_;  // last: starts once the rest is built
};

std::unique_ptr<ICapturer> OpenCapturer(const wchar_t* name, uint32_t sessionId) {
    const std::wstring id = FindEndpoint(eCapture, name);
    EXPECT_FALSE(id.empty()) << "no capture device named "
                             << std::string(name, name + wcslen(name));
    if (id.empty())
        return nullptr;
    std::unique_ptr<ICapturer> capturer(
        EndpointProvider::CreateCapturer({id, EP_CAP_MEDIADEVICE_MIC}, 0));
    EXPECT_NE(capturer, nullptr);
    if (capturer == nullptr)
        return nullptr;
    const HRESULT hr = capturer->Initialize(sessionId);
    EXPECT_EQ(hr, S_OK) << std::hex << hr;
    return hr == S_OK ? std::move(capturer) : nullptr;
}

// Where `needle` lies whole in `haystack`; -1 when it does not. The first two samples are the key
// that a candidate position must match before the rest is compared, so the search stays linear in
// the haystack for a signal that does not repeat itself.
ptrdiff_t Find(const std::vector<float>& haystack, const std::vector<float>& needle) {
    if (needle.size() < 2 || haystack.size() < needle.size())
        return -1;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (haystack[i] != needle[0] || haystack[i + 1] != needle[1])
            continue;
        if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<ptrdiff_t>(i)))
            return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

// The microphone's FIFO is fed with a seeded signal once the capture stream runs (a writer that
// comes earlier loses part of what it wrote); the signal comes back whole and exact (the FIFO's
// 16-bit samples over 32768), after whatever an earlier run left in the FIFO.
TEST_F(MediaLive, CaptureReturnsTheFedSignalExactly) {
    RunWithin(
        kLivePatience,
        [&] {
            std::unique_ptr<ICapturer> capturer = OpenCapturer(kMicrophone, 31);
            ASSERT_NE(capturer, nullptr);
            const WAVEFORMATEX* format = capturer->GetFormat()->format;
            ASSERT_EQ(format->nSamplesPerSec, kRate);

            constexpr size_t kFed = kRate / 2;       // half a second
            constexpr size_t kLeftOver = 65536 / 2;  // what a full FIFO holds, in samples
            std::vector<int16_t> fed(kFed);
            std::mt19937 random(20270101);
            std::uniform_int_distribution<int> sample(-32768, 32767);
            for (int16_t& s : fed)
                s = static_cast<int16_t>(sample(random));
            std::vector<float> expected(kFed);
            std::transform(fed.begin(), fed.end(), expected.begin(),
                           [](int16_t s) { return static_cast<float>(s) / 32768.0f; });

            // Fed in step with the capture: the signal, then silence that pushes it through.
            MicrophoneFeed feed(kMicrophoneFifo);
            ASSERT_TRUE(feed.Opened()) << "cannot open the microphone's FIFO";
            constexpr size_t kAhead = kRate / 50;  // 20 ms in flight
            std::vector<int16_t> stream(kAhead + kFed + kLeftOver + kRate, 0);
            std::copy(fed.begin(), fed.end(), stream.begin() + kAhead);
            size_t written = 0;  // worker only, after the first write
            std::atomic<bool> feedFailed{false};
            auto write = [&](size_t count) {
                count = std::min(count, stream.size() - written);
                if (!feed.Write(stream.data() + written, count))
                    feedFailed.store(true);
                written += count;
            };

            Recording recording(2 * stream.size());
            ASSERT_EQ(capturer->Start(), S_OK);
            // The source passes on what is written to its FIFO, as fast as it comes, and nothing
            // else: written after Start (the stream running), 20 ms ahead, all of it comes.
            write(kAhead);
            CaptureWorker worker(*capturer, [&](const std::vector<float>& block) {
                recording.Append(block);
                write(block.size());
            });
            // An earlier run's left-over, the signal, and the stack's latency.
            EXPECT_TRUE(recording.WaitFor(kAhead + kLeftOver + kFed + kRate / 10));
            worker.Stop();
            capturer->Destroy();
            EXPECT_FALSE(feedFailed.load()) << "cannot write to the microphone's FIFO";

            const std::vector<float> captured = recording.Take();
            const ptrdiff_t at = Find(captured, expected);
            EXPECT_GE(at, 0) << "the fed signal did not come back whole and exact in "
                             << captured.size() << " samples";
        },
        "live capture of the fed microphone");
}

// The render endpoint plays 100 ms of silence, then a second of a 1 kHz tone at a quarter of full
// scale, one block for each block that a capture of the speaker's monitor returns (the stream
// session's pace). The monitor hears the tone at that frequency and level, all of its energy and
// nothing else. The emulated stack may leave up to three short gaps of silence, and at each up to
// 20 ms of the tone may be lost: after a stall the monitor returns its backlog at once, and the
// renderer drops what its buffer cannot take, as it must. Anywhere else nothing may be missing.
TEST_F(MediaLive, RenderedToneArrivesAtTheSpeaker) {
    RunWithin(
        kLivePatience,
        [&] {
            const std::wstring speakerId = FindEndpoint(eRender, kSpeaker);
            ASSERT_FALSE(speakerId.empty()) << "no render device named Qorin Live Speaker";
            std::unique_ptr<IRenderer> renderer(
                EndpointProvider::CreateRenderer({speakerId, EP_REND_MEDIADEVICE}, 1));
            ASSERT_NE(renderer, nullptr);
            const HRESULT init = renderer->Initialize(41);
            PrintTraces();  // what Initialize said (without duck notifications: a warning)
            ASSERT_EQ(init, S_OK) << std::hex << init;
            std::unique_ptr<ICapturer> monitor = OpenCapturer(kSpeakerMonitor, 42);
            ASSERT_NE(monitor, nullptr);
            const WAVEFORMATEX* format = renderer->GetFormat()->format;
            ASSERT_EQ(format->nSamplesPerSec, kRate);
            ASSERT_EQ(monitor->GetFormat()->format->nSamplesPerSec, kRate);

            constexpr double kFreq = 1000, kLevel = 0.25;
            constexpr size_t kToneFrames = kRate, kWindow = kRate / 100;
            // After 100 ms of silence: the sound server may cut the first milliseconds that a
            // starting stream plays from what the sink's monitor hears.
            constexpr size_t kLeadIn = kRate / 10;
            std::vector<float> signal(kLeadIn, 0.0f);
            const std::vector<float> toneSamples =
                test_tones::Tone(kToneFrames, kRate, kFreq, kLevel);
            signal.insert(signal.end(), toneSamples.begin(), toneSamples.end());
            const std::vector<uint8_t> stream = FromMono(format, signal);
            ASSERT_FALSE(stream.empty());
            const size_t frameBytes = format->nBlockAlign;

            Recording recording(8 * kRate);
            size_t rendered = 0;  // frames handed to the renderer (worker only)
            auto render = [&](size_t frames) {
                frames = std::min(frames, signal.size() - rendered);
                if (frames == 0)
                    return;
                renderer->Render(stream.data() + rendered * frameBytes,
                                 static_cast<uint32_t>(frames));
                rendered += frames;
            };
            ASSERT_EQ(monitor->Start(), S_OK);
            ASSERT_EQ(renderer->Start(), S_OK);
            bool primed = false;
            CaptureWorker worker(*monitor, [&](const std::vector<float>& block) {
                recording.Append(block);
                if (!primed) {  // 20 ms ahead of the device, as a stream session's first frames
                    render(2 * kWindow);
                    primed = true;
                }
                render(block.size());
            });
            // The signal, and the latency of the stack after it.
            EXPECT_TRUE(recording.WaitFor(kLeadIn + kToneFrames + kRate));
            worker.Stop();
            renderer->Stop();
            renderer->Destroy();
            monitor->Destroy();

            const std::vector<float> heard = recording.Take();
            const auto loud = [&](float x) { return std::abs(x) > kLevel / 4; };
            const auto first = std::find_if(heard.begin(), heard.end(), loud);
            ASSERT_NE(first, heard.end()) << "the speaker played nothing";
            const auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
            // 10 ms windows of the tone at its frequency and level, and gaps: runs of other
            // windows, where the tone stops, is silent and resumes.
            size_t toneWindows = 0, gaps = 0, longestGap = 0, run = 0;
            for (auto at = first; last - at >= static_cast<ptrdiff_t>(kWindow); at += kWindow) {
                const size_t begin = static_cast<size_t>(at - heard.begin());
                const test_tones::ToneFit fit =
                    test_tones::FitTone(heard, begin, begin + kWindow, kRate, kFreq);
                if (std::abs(fit.amplitude - kLevel) < 0.01 * kLevel && fit.residual < 1e-3) {
                    ++toneWindows;
                    run = 0;
                } else {
                    gaps += run == 0 ? 1 : 0;
                    longestGap = std::max(longestGap, ++run);
                }
            }
            // The energy heard, as a number of frames of the tone.
            double energy = 0;
            for (const float x : heard)
                energy += double{x} * x;
            const double heardFrames = energy / (kLevel * kLevel / 2);
            std::printf(
                "  heard %.1f frames of the tone over %zu frames; %zu windows of the tone, "
                "%zu gaps\n",
                heardFrames, static_cast<size_t>(last - first), toneWindows, gaps);
            if (gaps > 0)  // what the renderer did about it
                PrintTraces(L"render device");
            EXPECT_LE(gaps, 3u);
            EXPECT_LE(longestGap, 7u) << "a gap of more than 50 ms";
            // Nothing else was heard, and nothing is missing but what gaps may cost.
            constexpr double kSlack = kRate / 500;  // 2 ms
            EXPECT_LE(heardFrames, kToneFrames + kSlack) << "another sound was heard";
            EXPECT_GE(heardFrames, kToneFrames - kSlack - double(gaps * 2 * kWindow))
                << "audio is missing";
        },
        "live render to the speaker");
}

}  // namespace

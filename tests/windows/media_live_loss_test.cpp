// Lost devices on a real audio stack: the server's modules of a microphone and a speaker are
// unloaded while a capture and a render endpoint run on them, and the engine hears of each loss
// once, within a bound, as the disconnection of that endpoint's session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "endpointprovider.h"
#include "live_audio.h"
#include "live_fixture.h"
#include "tarnwell/sync_helpers.h"
#include "twhandle.h"

namespace {

using namespace Tarnwell;
using namespace live_audio;
using Clock = std::chrono::steady_clock;

constexpr auto kLivePatience = std::chrono::seconds(30);  // the watchdog of the test
constexpr auto kHostBound = std::chrono::seconds(10);     // a command of the server
constexpr auto kNoticeBound = std::chrono::seconds(2);    // from the unload to the notifications
constexpr DWORD kPeriodMs = 10;                           // the stream session's read pace

// A module of the server: its index, and what loads it again.
struct Module {
    std::string index;
    std::string name;
    std::string arguments;  // one text, as the server keeps it
};

// `text` as one word of the shell.
std::string ShellWord(const std::string& text) {
    std::string word = "'";
    for (const char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// The module whose arguments name `deviceName`, from `pactl list short modules`.
std::optional<Module> FindModule(const std::string& list, const std::string& deviceName) {
    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("_name=" + deviceName + " ") == std::string::npos)
            continue;
        // index, name and arguments, separated by tabs
        const size_t tab = line.find('\t');
        const size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        if (tab2 == std::string::npos)
            continue;
        const size_t end = line.find('\t', tab2 + 1);
        return Module{line.substr(0, tab), line.substr(tab + 1, tab2 - tab - 1),
                      line.substr(tab2 + 1, end == std::string::npos ? end : end - tab2 - 1)};
    }
    return std::nullopt;
}

// Counts the audio calls of a worker; the test waits for it to advance.
class CallCounter {
  public:
    void Add() {
        std::lock_guard lock(mutex_);
        ++calls_;
        changed_.notify_all();
    }
    uint64_t Get() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool WaitFor(uint64_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kLivePatience, [&] { return calls_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t calls_ = 0;
};

TEST_F(MediaLive, LostDevicesAreReportedOnce) {
    RunWithin(
        kLivePatience,
        [&] {
            const std::optional<HostResult> modules =
                RunOnHost("pactl list short modules", kHostBound);
            ASSERT_TRUE(modules && modules->status == 0) << "pactl cannot list the modules";
            const std::optional<Module> micModule =
                FindModule(modules->output, kLostMicrophoneName);
            const std::optional<Module> speakerModule =
                FindModule(modules->output, kLostSpeakerName);
            ASSERT_TRUE(micModule && speakerModule) << "the server has no devices to lose:\n"
                                                    << modules->output;
            // Loaded again at the end, also after a failure, for the next run on this server.
            struct Reload {
                std::vector<Module> modules;
                ~Reload() {
                    for (const Module& m : modules) {
                        const std::optional<HostResult> load =
                            RunOnHost("pactl load-module " + m.name + " " + ShellWord(m.arguments),
                                      kHostBound);
                        EXPECT_TRUE(load && load->status == 0)
                            << "cannot load " << m.name
                            << " again: " << (load ? load->output : "no answer");
                    }
                }
            } reload;

            const std::wstring micId = FindEndpoint(eCapture, kLostMicrophone);
            const std::wstring speakerId = FindEndpoint(eRender, kLostSpeaker);
            ASSERT_FALSE(micId.empty() || speakerId.empty());
            // Outbound capture (kind byte in bits 16 to 23), inbound render (bits 8 to 15).
            std::unique_ptr<ICapturer> capturer(
                EndpointProvider::CreateCapturer({micId, EP_CAP_MEDIADEVICE_MIC}, 0));
            std::unique_ptr<IRenderer> renderer(
                EndpointProvider::CreateRenderer({speakerId, EP_REND_MEDIADEVICE}, 1));
            ASSERT_TRUE(capturer && renderer);
            ASSERT_EQ(capturer->Initialize(51), S_OK);
            ASSERT_EQ(renderer->Initialize(52), S_OK);
            ASSERT_EQ(capturer->Start(), S_OK);
            ASSERT_EQ(renderer->Start(), S_OK);

            // The microphone hears silence, fed in step with what it returns (20 ms ahead), as
            // a real one would go on delivering; once it is lost the writes fail.
            MicrophoneFeed feed(kLostMicrophoneFifo);
            ASSERT_TRUE(feed.Opened()) << "cannot open the lost microphone's FIFO";
            const std::vector<int16_t> quiet(kPeriodMs * 48 * 10, 0);
            ASSERT_TRUE(feed.Write(quiet.data(), 2 * kPeriodMs * 48));

            // The workers, as a stream session's: a failed read is tried again after a period;
            // the renderer gets a block of silence every period.
            TWScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            ASSERT_TRUE(stop.Valid());
            std::atomic<bool> ending{false};
            CallCounter reads, renders, blocks;
            ApartmentThread captureWorker([&] {
                std::vector<uint8_t> buffer(capturer->GetFormat()->format->nAvgBytesPerSec);
                while (!ending.load()) {
                    uint32_t frames = 0;
                    const HRESULT hr = capturer->ReadBuffer(
                        buffer.data(), static_cast<uint32_t>(buffer.size()), &frames);
                    reads.Add();
                    if (hr == S_OK && frames > 0) {
                        blocks.Add();
                        feed.Write(quiet.data(), std::min<size_t>(frames, quiet.size()));
                    } else {
                        WaitForSingleObject(stop.Get(), kPeriodMs);
                    }
                }
            });
            ApartmentThread renderWorker([&] {
                const WAVEFORMATEX* format = renderer->GetFormat()->format;
                const uint32_t frames = format->nSamplesPerSec / 100;
                const std::vector<uint8_t> silence(size_t{frames} * format->nBlockAlign);
                while (WaitForSingleObject(stop.Get(), kPeriodMs) == WAIT_TIMEOUT) {
                    renderer->Render(silence.data(), frames);
                    renders.Add();
                }
            });
            // Ends both workers on every path (before they are joined).
            auto endWorkers = [&] {
                if (ending.exchange(true))
                    return;
                SetEvent(stop.Get());
                capturer->Stop();  // wakes a read that waits
                captureWorker.Join();
                renderWorker.Join();
            };
            struct Ender {
                std::function<void()> end;
                ~Ender() { end(); }
            } ender{endWorkers};
            // Both run: the microphone delivers, the renderer has been fed.
            EXPECT_TRUE(blocks.WaitFor(3));
            EXPECT_TRUE(renders.WaitFor(3));

            const std::optional<HostResult> unload =
                RunOnHost("pactl unload-module " + micModule->index + " && pactl unload-module " +
                              speakerModule->index,
                          kHostBound);
            const Clock::time_point unloaded = Clock::now();
            reload.modules = {*micModule, *speakerModule};
            ASSERT_TRUE(unload && unload->status == 0)
                << "pactl cannot unload: " << (unload ? unload->output : "no answer");

            const bool noticed = engine_->WaitCalls(2);
            const auto delay =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - unloaded);
            // Both workers go on calling the lost endpoints for a while: still one notice each.
            const uint64_t readsThen = reads.Get(), rendersThen = renders.Get();
            EXPECT_TRUE(reads.WaitFor(readsThen + 10));
            EXPECT_TRUE(renders.WaitFor(rendersThen + 10));
            endWorkers();
            renderer->Stop();
            capturer->Destroy();
            renderer->Destroy();

            std::printf("  the notifications came %lld ms after the unload\n",
                        static_cast<long long>(delay.count()));
            PrintTraces();
            ASSERT_TRUE(noticed) << "the engine was not told of the lost devices";
            EXPECT_LE(delay, kNoticeBound);
            std::vector<std::wstring> calls = engine_->Calls();
            std::sort(calls.begin(), calls.end());  // each goes to the front of the queue
            EXPECT_EQ(calls, (std::vector<std::wstring>{
                                 L"internal 51 196608 Audio capture session disconnected",
                                 L"internal 52 512 Audio render session disconnected"}));
        },
        "live loss of a running microphone and speaker");
}

}  // namespace

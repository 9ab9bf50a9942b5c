// Test helpers for driving the engine's shared library through its exports, as a host does: the
// host callback's record (with a hook a test can run inside the callback), a simulated world of
// one microphone, one speaker and the virtual driver, a passthrough model, the traces on a memory
// sink, and checks that every platform object and thread is given back.
#pragma once

#include <gtest/gtest.h>

#include <tarnwell/tarnwell.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "P7_Client.h"
#include "manager_harness.h"
#include "passthrough_models.h"
#include "support/temp_dir.h"
#include "sync_helpers.h"
#include "winshim/audio.h"
#include "winshim/clock.h"
#include "winshim/control.h"
#include "winshim/driver.h"

namespace host_test {

using manager_test::Note;

inline constexpr const wchar_t* kMic = L"{mic}";
inline constexpr const wchar_t* kSpeaker = L"{speaker}";
inline constexpr uint32_t kOut = 0x10000;  // outbound notification type of kind 1
inline constexpr uint32_t kIn = 0x100;     // inbound notification type of kind 1

// Waits (polling a condition, at most `timeout`) until `done` holds.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The callback's record (manager_test::HostCallback), with a hook that a test can run inside the
// callback; one per process, as the callback is a plain function.
class Host {
  public:
    static Host& Get() {
        static Host host;
        return host;
    }
    static void Callback(uint32_t sessionId,
                         uint32_t type,
                         TarnwellResult hr,
                         const wchar_t* text) {
        text = text != nullptr ? text : L"(null)";
        manager_test::HostCallback::Callback(sessionId, type, hr, text);
        std::function<void(const Note&)> hook;
        {
            std::lock_guard lock(Get().mutex_);
            hook = Get().hook_;
        }
        if (hook)
            hook(Note{sessionId, type, hr, text});
    }

    void Clear() {
        Record().Clear();
        SetHook(nullptr);
    }
    // Runs inside the callback, on the dispatcher thread, after the note is recorded.
    void SetHook(std::function<void(const Note&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<Note> Notes() { return Record().Notes(); }
    std::vector<std::chrono::steady_clock::time_point> Times() { return Record().Times(); }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = kPatience) {
        return Record().WaitFor(count, timeout);
    }
    // Waits for a note of `type` with `text`; true when one arrived.
    bool WaitForNote(uint32_t type,
                     const std::wstring& text,
                     std::chrono::milliseconds timeout = kPatience) {
        return WaitUntil(
            [&] {
                const auto notes = Notes();
                return std::any_of(notes.begin(), notes.end(),
                                   [&](const Note& n) { return n.type == type && n.text == text; });
            },
            timeout);
    }

  private:
    static manager_test::HostCallback& Record() { return manager_test::HostCallback::Instance(); }

    std::mutex mutex_;
    std::function<void(const Note&)> hook_;
};

// Threads of this process now. The stand-in's clock runs a timer thread of its own while it has
// timers in real time; EngineThreadsGone stops it first.
inline std::size_t ThreadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// True once the process has at most `threads` threads, with the stand-in's timer thread stopped
// (the clock stays in manual mode until the fixture resets it): any thread above that count is
// one the engine left.
inline bool EngineThreadsGone(std::size_t threads) {
    winshim::SetClockMode(winshim::ClockMode::Manual);
    return WaitUntil([&] { return ThreadCount() <= threads; });
}

// The names of this process's threads, for a failure message.
inline std::string ThreadNames() {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += entry.path().filename().string() + ":" + name + " ";
    }
    return names;
}

inline std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// The fixture: a microphone and a speaker (48 kHz stereo float), the driver installed, the clock
// in real time, a models configuration with one passthrough model for both directions, the
// traces on a memory sink. At the end: Destroy, then every counter of the stand-in back at its
// start.
class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        winshim::ResetClock();
        winshim::ResetAudio();
        winshim::driver::Reset();
        winshim::AddDevice({kMic, winshim::DataFlow::Capture});
        winshim::AddDevice({kSpeaker, winshim::DataFlow::Render});
        winshim::driver::Install();
        Host::Get().Clear();
        sink_ = std::make_shared<P7_Memory_Sink>();
        client_ = P7_Create_Client(sink_);
        P7_Share_Client(client_, L"Tarnwell");

        config_ = Wide(WritePassthroughModels(dir_.str()));
        folder_ = Wide(dir_.str());
        start_ = winshim::GetCounters();
    }
    void TearDown() override {
        RunWithin(
            kPatience, [] { Destroy(); }, "Destroy at the end of the test");
        Host::Get().Clear();
        winshim::ResetAudio();
        winshim::driver::Reset();
        winshim::ClearFaults();
        winshim::ResetClock();
        const winshim::Counters end = winshim::GetCounters();
        EXPECT_EQ(end.apartmentThreads, start_.apartmentThreads) << "a thread kept its apartment";
        EXPECT_EQ(end.openHandles, start_.openHandles) << "a handle was left open";
        EXPECT_EQ(end.taskMemBlocks, start_.taskMemBlocks) << "a task-memory block leaked";
        EXPECT_EQ(end.comObjects, start_.comObjects) << "a COM object leaked";
        EXPECT_EQ(end.mmcssRegistrations, start_.mmcssRegistrations);
        EXPECT_EQ(end.traceChannels, start_.traceChannels) << "a trace channel was left";
        P7_Unshare_Client(L"Tarnwell");
        client_->Release();
    }

    // Initialize with the fixture's models; waits for "Initialized".
    void Start() {
        ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitForNote(2, L"Initialized"));
    }
    // Opens the session `sid` of a direction and waits for "Session created".
    void Open(int direction, int sid) {
        const std::size_t before = Host::Get().Notes().size();
        ASSERT_EQ(SessionSetDevice(direction, sid, direction == 1 ? kSpeaker : kMic),
                  TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitFor(before + 1));
        EXPECT_EQ(Host::Get().Notes().back(),
                  (Note{static_cast<uint32_t>(sid), (direction == 1 ? kIn : kOut) * 3, 0,
                        L"Session created"}));
    }
    std::size_t Traced(const std::wstring& text) const { return sink_->WithText(text).size(); }

    test_support::TempDir dir_;
    std::wstring config_;
    std::wstring folder_;
    std::shared_ptr<P7_Memory_Sink> sink_;
    IP7_Client* client_ = nullptr;
    winshim::Counters start_;
};

}  // namespace host_test

// The stream manager with its real poller and a dispatcher: recovery in real time, coalesced
// ticks, and host callbacks that call back into the manager.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "manager_harness.h"
#include "streammanager.h"
#include "sync_helpers.h"
#include "trace_capture.h"
#include "twengineasyncapi.h"
#include "twglobals.h"
#include "twmsg.h"

namespace {

using namespace std::chrono_literals;
using namespace manager_test;
using Tarnwell::OutboundStreamManager;

constexpr HRESULT kBuildError = static_cast<HRESULT>(0x88890004u);

// A dispatcher that routes to one outbound manager as the engine does; NotifyInternalError posts
// to it. OnSetActivityState with direction 99 holds the dispatcher until `release` opens.
class ManagerEngine final : public Tarnwell::TWEngineAsyncAPI {
  public:
    explicit ManagerEngine(Tarnwell::StreamManagerParts parts)
        : manager(
              std::make_unique<OutboundStreamManager>(&HostCallback::Callback, std::move(parts))) {
        Tarnwell::g_engineInbox.store(GetInbox());
    }
    ~ManagerEngine() override {
        Tarnwell::g_engineInbox.store(nullptr);
        Stop(nullptr);
        manager.reset();
    }

    std::unique_ptr<OutboundStreamManager> manager;
    std::atomic<int> ticks{0};
    std::atomic<int> ticksAtMarker{-1};
    Gate holding;
    Gate release;
    Gate marker;

  protected:
    void OnInitialize(const std::wstring&, const std::wstring&, Tarnwell::NotifyCallback) override {
    }
    void OnSessionSetDevice(uint32_t, uint32_t sessionId, const std::wstring& device) override {
        manager->ResetWorkingDevice(sessionId, device);
    }
    void OnRecordSession(uint32_t,
                         uint32_t,
                         const std::wstring&,
                         const std::wstring&,
                         const std::wstring&,
                         const std::wstring&) override {}
    void OnSessionRelease(uint32_t, uint32_t sessionId) override { manager->Destroy(sessionId); }
    void OnSetActivityState(uint32_t direction, bool) override {
        if (direction == 99) {
            holding.Open();
            release.Wait();
        }
    }
    void OnSetFeatureState(uint32_t, uint32_t, bool) override {
        ticksAtMarker = ticks.load();
        marker.Open();
    }
    void OnInternalError(uint32_t sessionId,
                         uint32_t code,
                         const std::wstring&,
                         uint64_t sequence) override {
        if (code == 0x60000u) {
            ++ticks;
            manager->Recovering(sessionId, sequence);
        }
    }
};

struct RealTimeCase {
    const char* name;
    int failedBuilds;  // -1: every build fails
    Note last;
    std::chrono::milliseconds earliest;  // after the request
    std::chrono::milliseconds latest;    // after the first notification
};

void PrintTo(const RealTimeCase& x, std::ostream* os) {
    *os << x.name;
}

class ManagerRealTime : public testing::TestWithParam<RealTimeCase> {};

TEST_P(ManagerRealTime, PollerDrivesTheRetries) {
    const RealTimeCase& c = GetParam();
    RunWithin(
        30s,
        [&] {
            HostCallback::Instance().Clear();
            SessionScript script;
            script.FailBuilds(c.failedBuilds, kBuildError);
            ManagerEngine engine(script.Parts(nullptr, 200));
            const auto posted = std::chrono::steady_clock::now();
            engine.Post(std::make_shared<Tarnwell::TWSessSetDeviceReqMsg>(0, 7, L"mic"), false);
            ASSERT_TRUE(HostCallback::Instance().WaitFor(2));
            const auto notes = HostCallback::Instance().Notes();
            const auto times = HostCallback::Instance().Times();
            EXPECT_EQ(notes[0], (Note{7, 0x60000, kBuildError, L"Session create failure"}));
            EXPECT_EQ(notes[1], c.last);
            // The window opens at the failure, between the request and its notification.
            EXPECT_GE(times[1] - posted, c.earliest);
            EXPECT_LE(times[1] - times[0], c.latest);
        },
        GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Rows,
    ManagerRealTime,
    testing::Values(
        RealTimeCase{"GivesUp",
                     -1,
                     {7, 0x10000, kBuildError, L"Recovering failed"},
                     1000ms,
                     2500ms},
        RealTimeCase{"Recovers", 3, {7, 0x30000, S_OK, L"Session created"}, 600ms, 2500ms}),
    [](const testing::TestParamInfo<RealTimeCase>& info) { return std::string(info.param.name); });

TEST(ManagerTicks, AtMostOneTickWaitsWhileTheDispatcherIsBusy) {
    RunWithin(
        30s,
        [] {
            TraceCapture traces;
            HostCallback::Instance().Clear();
            SessionScript script;
            script.FailBuilds(-1, kBuildError);
            ManagerEngine engine(script.Parts(nullptr, 20));
            engine.Post(std::make_shared<Tarnwell::TWSessSetDeviceReqMsg>(0, 7, L"mic"), false);
            engine.Post(std::make_shared<Tarnwell::TWSetActivityStateReqMsg>(99, true), false);
            ASSERT_TRUE(engine.holding.Wait());
            // Many ticks of the poller while the dispatcher is held.
            ASSERT_TRUE(traces.sink->WaitFor(
                [](const std::vector<P7_Record>& records) {
                    int polls = 0;
                    for (const P7_Record& r : records)
                        polls += r.text == L"Poll callback for outbound session [7] in state 2";
                    return polls >= 6;
                },
                kPatience));
            engine.Post(std::make_shared<Tarnwell::TWSetFeatureStateReqMsg>(0, 5, true), false);
            engine.release.Open();
            ASSERT_TRUE(engine.marker.Wait());
            EXPECT_GE(engine.ticksAtMarker.load(), 1);
            EXPECT_LE(engine.ticksAtMarker.load(), 2);  // one queued, perhaps one just after
        },
        "coalesced ticks");
}

// The host callback calls back into the manager, as a host calling an export would do once the
// engine runs the request: it must not find the manager's mutex held.
OutboundStreamManager* g_reentered = nullptr;
void ReentrantCallback(uint32_t sessionId, uint32_t type, HRESULT hr, const wchar_t* text) {
    HostCallback::Callback(sessionId, type, hr, text);
    g_reentered->SetFeatureState(1, true);
    g_reentered->SetStreamActivityState(true);
}

TEST(ManagerCallbacks, RunAfterTheMutexIsReleased) {
    RunWithin(
        10s,
        [] {
            HostCallback::Instance().Clear();
            SessionScript script;
            OutboundStreamManager manager(&ReentrantCallback, script.Parts(nullptr, 3600'000));
            g_reentered = &manager;
            manager.ResetWorkingDevice(7, L"mic");
            manager.ResetWorkingDevice(8, L"mic");
            g_reentered = nullptr;
            EXPECT_EQ(HostCallback::Instance().Notes(),
                      (std::vector<Note>{{7, 0x30000, S_OK, L"Session created"},
                                         {7, 0x40000, S_OK, L"Session terminated"},
                                         {8, 0x30000, S_OK, L"Session created"}}));
            EXPECT_EQ(script.Log(),
                      (std::vector<std::string>{
                          "build 7 dir 0 cap mic/0 ren /5", "nc 7 0", "nc 7 1", "start 7",
                          "release 7", "build 8 dir 0 cap mic/0 ren /5", "nc 8 1", "start 8",
                          "nc 8 1", "start 8", "nc 8 1", "start 8"}));
        },
        "re-entrant callback");
}

}  // namespace

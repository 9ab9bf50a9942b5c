// A lost device, as each endpoint notices it from its own calls: the device endpoints from a call
// that answers that the device or its resources were invalidated (with or without the session
// event), the driver endpoints from reads or writes that keep failing. Each posts the engine's
// disconnect code once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "media_fixture.h"
#include "mediadevicecapturer.h"
#include "mediadevicerenderer.h"
#include "recording_engine.h"
#include "sorvadevicecapturer.h"
#include "sorvadevicerenderer.h"
#include "sync_helpers.h"
#include "twcom.h"
#include "twglobals.h"
#include "twmsg.h"
#include "winshim/driver.h"

namespace {

using namespace Tarnwell;
using Texts = std::vector<std::wstring>;
namespace drv = winshim::driver;

constexpr HRESULT kInvalidated = static_cast<HRESULT>(0x88890004u);
constexpr HRESULT kResourcesInvalidated = static_cast<HRESULT>(0x88890026u);

const std::wstring kCaptureLost = L"Audio capture session disconnected";
const std::wstring kRenderLost = L"Audio render session disconnected";

std::wstring Internal(uint32_t sessionId, uint32_t code, const std::wstring& text) {
    return L"internal " + std::to_wstring(sessionId) + L" " + std::to_wstring(code) + L" " + text;
}

// The device endpoints' fixture (manual clock, one microphone, one speaker) with the driver reset
// and an engine stand-in whose inbox NotifyInternalError posts to.
class LostDevice : public MediaFixture {
  protected:
    void SetUp() override {
        MediaFixture::SetUp();
        drv::Reset();
        engine_ = std::make_unique<RecordingEngine>();
        g_engineInbox.store(engine_->GetInbox());
    }
    void TearDown() override {
        g_engineInbox.store(nullptr);
        engine_.reset();
        drv::Reset();
        MediaFixture::TearDown();
    }
    // Every internal event posted so far: a request queued behind them (they go to the front of
    // the queue) is handled after all of them.
    Texts Posted() {
        const std::wstring barrier = L"feature 0 " + std::to_wstring(++barriers_) + L" off";
        engine_->Post(std::make_shared<TWSetFeatureStateReqMsg>(0, barriers_, false), false);
        EXPECT_TRUE(WaitUntilCalled(barrier));
        Texts posted;
        for (const std::wstring& call : engine_->Calls())
            if (call.rfind(L"internal ", 0) == 0)
                posted.push_back(call);
        return posted;
    }
    bool WaitUntilCalled(const std::wstring& call) {
        for (std::size_t n = 1;; ++n) {
            if (!engine_->WaitCalls(n))
                return false;
            const Texts calls = engine_->Calls();
            if (std::find(calls.begin(), calls.end(), call) != calls.end())
                return true;
        }
    }

    std::unique_ptr<RecordingEngine> engine_;
    uint32_t barriers_ = 0;
};

// Runs `work` on a thread inside the apartment, as the stream worker, under the watchdog.
void OnWorker(const std::function<void()>& work, const char* what) {
    RunWithin(
        kPatience,
        [&] {
            TWComApartment apartment;
            work();
        },
        what);
}

enum class Loss { kRemovedSilently, kRemovedWithEvent, kResourcesInjected };

struct MediaCase {
    const char* name;
    bool capture;
    Loss loss;
    bool eventAfterCalls;  // the session event comes after the failing calls
    HRESULT calls;         // what the endpoint's calls answer
};

// Several failing calls, with the session event before them, after them or never: one post.
TEST_F(LostDevice, AMediaEndpointPostsItsLostDeviceOnce) {
    const MediaCase cases[] = {
        {"capture, removed without the event", true, Loss::kRemovedSilently, false, kInvalidated},
        {"capture, removed, the event first", true, Loss::kRemovedWithEvent, false, kInvalidated},
        {"capture, removed, the event last", true, Loss::kRemovedSilently, true, kInvalidated},
        {"capture, resources invalidated", true, Loss::kResourcesInjected, false,
         kResourcesInvalidated},
        {"render, removed without the event", false, Loss::kRemovedSilently, false, kInvalidated},
        {"render, removed, the event first", false, Loss::kRemovedWithEvent, false, kInvalidated},
        {"render, removed, the event last", false, Loss::kRemovedSilently, true, kInvalidated},
        {"render, resources invalidated", false, Loss::kResourcesInjected, false,
         kResourcesInvalidated},
    };
    Texts expected;
    uint32_t sessionId = 10;
    for (const MediaCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++sessionId;
        const std::wstring& device = c.capture ? kMicId : kSpeakerId;
        // The microphone of the outbound direction, the speaker of the inbound one.
        MediaDeviceCapturer capturer(0, DeviceRef(kMicId), false);
        MediaDeviceRenderer renderer(1, DeviceRef(kSpeakerId));
        ASSERT_EQ(capturer.Initialize(sessionId), S_OK);
        ASSERT_EQ(renderer.Initialize(sessionId), S_OK);
        ASSERT_EQ(capturer.Start(), S_OK);
        ASSERT_EQ(renderer.Start(), S_OK);
        switch (c.loss) {
            case Loss::kRemovedSilently:
                ASSERT_TRUE(winshim::RemoveDevice(device, winshim::SessionEvent::kWithheld));
                break;
            case Loss::kRemovedWithEvent:
                ASSERT_TRUE(winshim::RemoveDevice(device));
                ASSERT_TRUE(winshim::FlushNotifications());
                break;
            case Loss::kResourcesInjected:
                winshim::InjectFault(c.capture ? "IAudioCaptureClient::GetBuffer"
                                               : "IAudioClient::GetCurrentPadding",
                                     static_cast<uint32_t>(kResourcesInvalidated), -1);
                break;
        }
        OnWorker(
            [&] {
                std::vector<std::uint8_t> buffer(384000);
                for (int call = 0; call < 4; ++call) {
                    std::uint32_t frames = 0;
                    const HRESULT hr = c.capture
                                           ? capturer.ReadBuffer(buffer.data(), 384000, &frames)
                                           : renderer.Render(buffer.data(), 480);
                    EXPECT_EQ(hr, c.calls) << "call " << call;
                }
            },
            "the calls of a lost device");
        if (c.eventAfterCalls) {
            const bool posted = c.capture
                                    ? capturer.SessionDisconnectCB(DisconnectReasonDeviceRemoval)
                                    : renderer.SessionDisconnectCB(DisconnectReasonDeviceRemoval);
            EXPECT_FALSE(posted) << "the engine was told already";
        }
        winshim::ClearFaults();
        expected.push_back(c.capture ? Internal(sessionId, 0x30000, kCaptureLost)
                                     : Internal(sessionId, 0x200, kRenderLost));
        EXPECT_EQ(Posted(), expected);
        capturer.Stop();
        renderer.Stop();
        capturer.Destroy();
        renderer.Destroy();
        winshim::ResetAudio();
        winshim::AddDevice({kMicId, winshim::DataFlow::Capture,
                            winshim::MakeWaveFormat(true, 2, 48000, 32, true)});
        winshim::AddDevice({kSpeakerId, winshim::DataFlow::Render,
                            winshim::MakeWaveFormat(false, 2, 48000, 16, false)});
    }
}

// A device endpoint that is not running notices the loss at its next Start.
TEST_F(LostDevice, AStartOnALostDevicePostsOnce) {
    MediaDeviceCapturer capturer(0, DeviceRef(kMicId), false);
    MediaDeviceRenderer renderer(1, DeviceRef(kSpeakerId));
    ASSERT_EQ(capturer.Initialize(3), S_OK);
    ASSERT_EQ(renderer.Initialize(4), S_OK);
    ASSERT_TRUE(winshim::RemoveDevice(kMicId, winshim::SessionEvent::kWithheld));
    ASSERT_TRUE(winshim::RemoveDevice(kSpeakerId, winshim::SessionEvent::kWithheld));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(capturer.Start(), kInvalidated);
        EXPECT_EQ(renderer.Start(), kInvalidated);
    }
    Texts posted = Posted();
    std::sort(posted.begin(), posted.end());
    EXPECT_EQ(posted, (Texts{Internal(3, 0x30000, kCaptureLost), Internal(4, 0x200, kRenderLost)}));
    capturer.Destroy();
    renderer.Destroy();
}

// The device goes without a word while the capturer waits for its event, which is never set
// again: the wait gives up after 100 ms, and the capture client's answer reports the loss.
TEST_F(LostDevice, ACaptureWaitingForItsEventNoticesASilentRemoval) {
    MediaDeviceCapturer capturer(0, DeviceRef(kMicId), false);
    ASSERT_EQ(capturer.Initialize(5), S_OK);
    ASSERT_EQ(capturer.Start(), S_OK);
    OnWorker(
        [&] {
            auto reader = std::async(std::launch::async, [&] {
                std::vector<std::uint8_t> buffer(384000);
                std::uint32_t frames = 0;
                return capturer.ReadBuffer(buffer.data(), 384000, &frames);
            });
            ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience)) << "the read waits";
            ASSERT_TRUE(winshim::RemoveDevice(kMicId, winshim::SessionEvent::kWithheld));
            winshim::AdvanceClock(std::chrono::milliseconds(99));
            EXPECT_EQ(winshim::ClockSleepers(), 1u) << "still waiting before 100 ms";
            winshim::AdvanceClock(std::chrono::milliseconds(1));
            EXPECT_EQ(reader.get(), kInvalidated);
        },
        "a read waiting on a lost device");
    EXPECT_EQ(Posted(), Texts{Internal(5, 0x30000, kCaptureLost)});
    capturer.Stop();
    capturer.Destroy();
}

// One driver call, S_OK or not; the capturer reads at once, the renderer writes at once.
using DriverCall = std::function<HRESULT()>;

struct DriverCase {
    const char* name;
    bool capture;
};

// The driver's endpoints post after 20 failed calls in a row, not before; a hiccup below that is
// forgotten by the next call that succeeds, and a success re-arms the report.
TEST_F(LostDevice, ADriverEndpointPostsAFailureRunOnceItReachesTheBound) {
    Texts expected;
    for (const DriverCase& c :
         {DriverCase{"capture (inbound)", true}, DriverCase{"render (outbound)", false}}) {
        SCOPED_TRACE(c.name);
        drv::Reset();
        drv::Install();
        drv::SetReadMode(drv::ReadMode::kImmediate);
        SorvaDeviceCapturer capturer(1);
        SorvaDeviceRenderer renderer(0);
        ASSERT_EQ(capturer.Initialize(8), S_OK);
        ASSERT_EQ(renderer.Initialize(9), S_OK);
        std::vector<std::uint8_t> buffer(1920);
        const DriverCall call = [&] {
            std::uint32_t frames = 0;
            return c.capture ? capturer.ReadBuffer(buffer.data(), 1920, &frames)
                             : renderer.Render(buffer.data(), 480);
        };
        const auto fail = [&](int times) {
            winshim::InjectFault(c.capture ? "ReadFile" : "WriteFile", ERROR_DEVICE_NOT_CONNECTED,
                                 times);
            for (int i = 0; i < times; ++i)
                EXPECT_EQ(call(), E_FAIL);
        };
        const std::wstring lost =
            c.capture ? Internal(8, 0x300, kCaptureLost) : Internal(9, 0x20000, kRenderLost);

        fail(19);
        EXPECT_EQ(call(), S_OK);
        fail(19);
        EXPECT_EQ(call(), S_OK);
        EXPECT_EQ(Posted(), expected) << "hiccups of 19 calls";
        fail(20);
        expected.push_back(lost);
        EXPECT_EQ(Posted(), expected) << "20 in a row";
        fail(30);
        EXPECT_EQ(Posted(), expected) << "once per run";
        EXPECT_EQ(call(), S_OK);
        fail(20);
        expected.push_back(lost);
        EXPECT_EQ(Posted(), expected) << "a new run after a success";

        // The driver removed: every call fails, the run is reported at the 20th.
        EXPECT_EQ(call(), S_OK);
        drv::Remove();
        for (int i = 0; i < 19; ++i)
            EXPECT_EQ(call(), E_FAIL);
        EXPECT_EQ(Posted(), expected);
        EXPECT_EQ(call(), E_FAIL);
        expected.push_back(lost);
        EXPECT_EQ(Posted(), expected);
        capturer.Destroy();
        renderer.Destroy();
    }
}

// Reads that Stop or Destroy cancel, and writes the driver holds past the wait, say nothing about
// the device.
TEST_F(LostDevice, CancelledReadsAndHeldWritesAreNoFailures) {
    drv::Install();
    drv::SetReadMode(drv::ReadMode::kHeld);
    SorvaDeviceCapturer capturer(1);
    SorvaDeviceRenderer renderer(0);
    ASSERT_EQ(capturer.Initialize(8), S_OK);
    ASSERT_EQ(renderer.Initialize(9), S_OK);
    std::vector<std::uint8_t> buffer(1920);
    for (std::size_t i = 1; i <= 25; ++i) {
        ASSERT_EQ(capturer.Start(), S_OK);
        RunWithin(
            kPatience,
            [&] {
                auto reader = std::async(std::launch::async, [&] {
                    std::uint32_t frames = 0;
                    return capturer.ReadBuffer(buffer.data(), 1920, &frames);
                });
                ASSERT_TRUE(drv::WaitForReads(i, kPatience));
                capturer.Stop();
                EXPECT_EQ(reader.get(), E_FAIL);
            },
            "a held read that Stop cancels");
    }
    drv::SetWriteMode(drv::WriteMode::kPending);
    winshim::ResetClock();  // the 3 ms waits run out in real time
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(renderer.Render(buffer.data(), 480), E_FAIL);
    EXPECT_EQ(Posted(), Texts{});
    capturer.Destroy();
    renderer.Destroy();
}

// The watch's looks, one by one: five looks in a row that see calls asked of the driver and none
// answered post the report (once); a driver that answers some calls, however few, and an endpoint
// that asks nothing (stopped), are never counted.
TEST_F(LostDevice, TheWatchCountsOnlyASilenceOfFiveLooks) {
    const std::wstring lost = Internal(4, 0x20000, kRenderLost);
    TWLostDevice device(0, TWLostDevice::Side::kRender);
    const auto unansweredCall = [&] {
        device.DriverCallStarted();
        device.DriverCallUnanswered();
    };
    // A slow driver: one call in four looks answered, the others left without an answer.
    for (int look = 1; look <= 40; ++look) {
        unansweredCall();
        if (look % 4 == 0) {
            device.DriverCallStarted();
            device.DriverCallSucceeded();
        }
        EXPECT_FALSE(device.DriverWatchLook(4)) << "look " << look;
    }
    // Nothing asked of the driver (a stopped session): never silent.
    for (int look = 1; look <= 20; ++look)
        EXPECT_FALSE(device.DriverWatchLook(4));
    EXPECT_EQ(Posted(), Texts{});
    // Calls made and none answered: the fifth look reports.
    for (int look = 1; look <= 4; ++look) {
        unansweredCall();
        EXPECT_FALSE(device.DriverWatchLook(4)) << "look " << look;
    }
    unansweredCall();
    EXPECT_TRUE(device.DriverWatchLook(4));
    EXPECT_EQ(Posted(), Texts{lost});
    // One call that the driver holds, no new ones: silent too; the report is not posted again
    // until an answer re-arms it.
    device.DriverCallStarted();
    for (int look = 1; look <= 4; ++look)
        EXPECT_FALSE(device.DriverWatchLook(4)) << "look " << look;
    EXPECT_TRUE(device.DriverWatchLook(4));
    device.DriverCallUnanswered();
    EXPECT_EQ(Posted(), Texts{lost});
    // Answers end the silence; a success re-arms the report.
    device.DriverCallStarted();
    device.DriverCallFailed(E_FAIL, 4);
    device.DriverCallStarted();
    device.DriverCallSucceeded();
    EXPECT_FALSE(device.DriverWatchLook(4));
    for (int look = 1; look <= 5; ++look) {
        unansweredCall();
        EXPECT_EQ(device.DriverWatchLook(4), look == 5) << "look " << look;
    }
    EXPECT_EQ(Posted(), (Texts{lost, lost}));
}

// A read that the driver holds ends (E_FAIL) once the watch has seen no answer for a second, and
// the capture device is reported lost; a capturer that reads nothing is never reported.
TEST_F(LostDevice, ADriverThatHoldsTheReadIsReportedAfterASecond) {
    using namespace std::chrono_literals;
    drv::Install();
    SorvaDeviceCapturer capturer(1);
    ASSERT_EQ(capturer.Initialize(6), S_OK);
    ASSERT_EQ(capturer.Start(), S_OK);
    winshim::AdvanceClock(10s);  // no read asked of the driver
    EXPECT_EQ(Posted(), Texts{});
    drv::SetReadMode(drv::ReadMode::kHeld);
    OnWorker(
        [&] {
            auto reader = std::async(std::launch::async, [&] {
                std::vector<std::uint8_t> buffer(1920);
                std::uint32_t frames = 0;
                return capturer.ReadBuffer(buffer.data(), 1920, &frames);
            });
            ASSERT_TRUE(drv::WaitForReads(1, kPatience));
            winshim::AdvanceClock(1000ms);  // four looks without an answer
            EXPECT_EQ(reader.wait_for(0s), std::future_status::timeout) << "still held";
            winshim::AdvanceClock(250ms);  // the fifth
            EXPECT_EQ(reader.get(), E_FAIL);
        },
        "a read the driver holds");
    EXPECT_EQ(Posted(), Texts{Internal(6, 0x300, kCaptureLost)});
    const std::vector<std::wstring> traces = TakeTraces();
    EXPECT_NE(std::find(traces.begin(), traces.end(),
                        L"Lost capture device of inbound session [6], hr: 0x800705b4"),
              traces.end());
    capturer.Stop();
    capturer.Destroy();
}

// Writes that the driver leaves pending past the wait, for a second of real time: reported once,
// not before the second has passed.
TEST_F(LostDevice, ADriverThatLeavesEveryWritePendingIsReportedAfterASecond) {
    using namespace std::chrono_literals;
    drv::Install();
    drv::SetWriteMode(drv::WriteMode::kPending);
    winshim::ResetClock();  // the 3 ms waits and the looks in real time
    SorvaDeviceRenderer renderer(0);
    ASSERT_EQ(renderer.Initialize(5), S_OK);
    const std::wstring text = L"Lost render device of outbound session [5], hr: 0x800705b4";
    const auto start = std::chrono::steady_clock::now();
    OnWorker(
        [&] {
            std::vector<std::uint8_t> buffer(1920);
            while (traces_.sink->WithText(text).empty() &&
                   std::chrono::steady_clock::now() - start < 5s)
                EXPECT_EQ(renderer.Render(buffer.data(), 480), E_FAIL);
        },
        "writes the driver leaves pending");
    const auto reported = std::chrono::steady_clock::now() - start;
    EXPECT_GE(reported, 1s);
    EXPECT_LT(reported, 5s) << "never reported";
    EXPECT_EQ(Posted(), Texts{Internal(5, 0x20000, kRenderLost)});
    renderer.Destroy();
}

// A slow driver that answers one write in about 700 ms (the others left pending past the wait) for
// three seconds of real time: never reported.
TEST_F(LostDevice, ADriverThatAnswersSomeWritesIsNeverReported) {
    using namespace std::chrono_literals;
    drv::Install();
    drv::SetWriteMode(drv::WriteMode::kPending);
    winshim::ResetClock();
    SorvaDeviceRenderer renderer(0);
    ASSERT_EQ(renderer.Initialize(5), S_OK);
    int answered = 0;
    OnWorker(
        [&] {
            std::vector<std::uint8_t> buffer(1920);
            const auto start = std::chrono::steady_clock::now();
            auto nextAnswer = start + 700ms;
            while (std::chrono::steady_clock::now() - start < 3s) {
                const bool answer = std::chrono::steady_clock::now() >= nextAnswer;
                if (answer) {
                    drv::SetWriteMode(drv::WriteMode::kAtOnce);
                    nextAnswer += 700ms;
                }
                EXPECT_EQ(renderer.Render(buffer.data(), 480), answer ? S_OK : E_FAIL);
                answered += answer ? 1 : 0;
                if (answer)
                    drv::SetWriteMode(drv::WriteMode::kPending);
            }
        },
        "a slow driver");
    EXPECT_GE(answered, 3);
    EXPECT_EQ(Posted(), Texts{});
    renderer.Destroy();
}

// The failure of a run that reaches the bound is traced with the result of the call that failed:
// the write's own error, that of the overlapped result, or E_FAIL for a write the driver took
// only in part (no call failed), never an error left by an earlier call.
TEST_F(LostDevice, ARenderFailureRunTracesTheFailedCallsResult) {
    drv::Install();
    SorvaDeviceRenderer renderer(0);
    ASSERT_EQ(renderer.Initialize(3), S_OK);
    std::vector<std::uint8_t> buffer(1920);
    struct Case {
        const char* call;  // the call that fails, or null for short writes
        DWORD error;
        const wchar_t* traced;
    };
    for (const Case& c :
         {Case{"WriteFile", ERROR_GEN_FAILURE,
               L"Lost render device of outbound session [3], hr: 0x8007001f"},
          Case{"GetOverlappedResult", ERROR_ACCESS_DENIED,
               L"Lost render device of outbound session [3], hr: 0x80070005"},
          Case{nullptr, 0, L"Lost render device of outbound session [3], hr: 0x80004005"}}) {
        SCOPED_TRACE(c.call != nullptr ? c.call : "short writes");
        TakeTraces();
        drv::SetWriteLimit(0);
        EXPECT_EQ(renderer.Render(buffer.data(), 480), S_OK);  // re-arms the report
        if (c.call != nullptr)
            winshim::InjectFault(c.call, c.error, 20);
        else
            drv::SetWriteLimit(1000);
        for (int i = 0; i < 20; ++i) {
            SetLastError(ERROR_SUCCESS);  // what an earlier call of the worker left
            EXPECT_EQ(renderer.Render(buffer.data(), 480), E_FAIL);
        }
        const std::vector<std::wstring> traces = TakeTraces();
        EXPECT_NE(std::find(traces.begin(), traces.end(), c.traced), traces.end())
            << testing::PrintToString(traces);
    }
    renderer.Destroy();
}

}  // namespace

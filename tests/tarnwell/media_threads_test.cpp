// The device endpoints across threads: disconnect reasons posted as the engine's codes, the duck
// held back until Start, a renderer without duck notifications, a stopped capturer's blocked read,
// the render split and drop rule with its sleeps on the stand-in's clock, and a lost render device
// traced once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "media_fixture.h"
#include "mediadevicecapturer.h"
#include "mediadevicerenderer.h"
#include "recording_engine.h"
#include "sync_helpers.h"
#include "twcom.h"
#include "twglobals.h"

namespace {

using namespace Tarnwell;
using Texts = std::vector<std::wstring>;

// The fixture with an engine stand-in whose inbox NotifyInternalError posts to.
class MediaThreads : public MediaFixture {
  protected:
    void SetUp() override {
        MediaFixture::SetUp();
        // Made after the fixture took its counters: its dispatcher enters an apartment.
        engine_ = std::make_unique<RecordingEngine>();
        g_engineInbox.store(engine_->GetInbox());
    }
    void TearDown() override {
        g_engineInbox.store(nullptr);
        engine_.reset();  // its dispatcher thread leaves its apartment
        MediaFixture::TearDown();
    }
    // Internal events, in the order posted (each goes to the front of the queue, so the engine
    // may handle a burst in another order).
    std::vector<std::wstring> Posted(std::size_t count) {
        EXPECT_TRUE(engine_->WaitCalls(count));
        auto calls = engine_->Calls();
        std::sort(calls.begin(), calls.end());
        return calls;
    }
    std::unique_ptr<RecordingEngine> engine_;
};

std::wstring Internal(uint32_t sessionId, uint32_t code, const wchar_t* text) {
    return L"internal " + std::to_wstring(sessionId) + L" " + std::to_wstring(code) + L" " + text;
}

TEST_F(MediaThreads, DisconnectReasonsBecomeTheEngineCodes) {
    struct Case {
        AudioSessionDisconnectReason reason;
        uint32_t direction;
        uint32_t captureCode;
        uint32_t renderCode;
    };
    const Case cases[] = {
        {DisconnectReasonDeviceRemoval, 1, 0x300, 0x200},
        {DisconnectReasonServerShutdown, 1, 0x300, 0x200},
        {DisconnectReasonFormatChanged, 1, 0x500, 0x400},
        {DisconnectReasonSessionLogoff, 0, 0x30000, 0x20000},
        {DisconnectReasonSessionDisconnected, 0, 0x30000, 0x20000},
        {DisconnectReasonExclusiveModeOverride, 0, 0x30000, 0x20000},
        {DisconnectReasonFormatChanged, 0, 0x50000, 0x40000},
    };
    Texts expected;
    for (const Case& c : cases) {
        MediaDeviceCapturer capturer(c.direction, DeviceRef(kMicId), false);
        MediaDeviceRenderer renderer(c.direction, DeviceRef(kSpeakerId));
        ASSERT_EQ(capturer.Initialize(4), S_OK);
        ASSERT_EQ(renderer.Initialize(5), S_OK);
        winshim::DisconnectDevice(kMicId, c.reason);
        winshim::DisconnectDevice(kSpeakerId, c.reason);
        ASSERT_TRUE(winshim::FlushNotifications());
        const bool format = c.reason == DisconnectReasonFormatChanged;
        expected.push_back(Internal(4, c.captureCode,
                                    format ? L"Audio caprture session format changed"
                                           : L"Audio capture session disconnected"));
        expected.push_back(Internal(5, c.renderCode,
                                    format ? L"Audio render session format changed"
                                           : L"Audio render session disconnected"));
        capturer.Destroy();
        renderer.Destroy();
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Posted(expected.size()), expected);
}

TEST_F(MediaThreads, DuckBeforeStartIsPostedAtStart) {
    MediaDeviceRenderer renderer(1, DeviceRef(kSpeakerId));
    ASSERT_EQ(renderer.Initialize(6), S_OK);
    const std::wstring comms = winshim::OpenCommunicationsStream(kSpeakerId);
    ASSERT_TRUE(winshim::FlushNotifications());
    EXPECT_TRUE(engine_->Calls().empty()) << "held back while stopped";
    ASSERT_EQ(renderer.Start(), S_OK);
    EXPECT_EQ(Posted(1), Texts{Internal(6, 0x700, L"Audio render session ducked")});
    renderer.Stop();
    renderer.Destroy();
    winshim::CloseCommunicationsStream(kSpeakerId, comms);
}

// A platform without duck notifications (the registration answers E_NOTIMPL): the renderer opens
// with a warning, plays, and a communications stream on its device posts nothing, while a lost
// device session is still posted.
TEST_F(MediaThreads, RendererPlaysWithoutDuckNotifications) {
    MediaDeviceRenderer renderer(1, DeviceRef(kSpeakerId));
    traces_.sink->Clear();
    winshim::InjectFault("IAudioSessionManager2::RegisterDuckNotification",
                         0x80004001u);  // E_NOTIMPL
    ASSERT_EQ(renderer.Initialize(6), S_OK);
    Texts warnings;
    for (const P7_Record& r : traces_.sink->Records()) {
        EXPECT_NE(r.level, EP7TRACE_LEVEL_ERROR) << r.text;
        if (r.level == EP7TRACE_LEVEL_WARNING)
            warnings.push_back(r.text);
    }
    EXPECT_EQ(warnings,
              Texts{L"Ducking notification not available for render media device, hr: 0x80004001"});
    EXPECT_EQ(winshim::GetDeviceStatus(kSpeakerId).duckSinks, 0);

    ASSERT_EQ(renderer.Start(), S_OK);
    std::vector<std::uint8_t> block(480 * 4);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(renderer.Render(block.data(), 480), S_OK);
    EXPECT_EQ(winshim::RenderedBytes(kSpeakerId), block);
    const std::wstring comms = winshim::OpenCommunicationsStream(kSpeakerId);
    ASSERT_TRUE(winshim::FlushNotifications());
    EXPECT_EQ(renderer.Stop(), S_OK);
    ASSERT_EQ(renderer.Start(), S_OK);
    winshim::DisconnectDevice(kSpeakerId, DisconnectReasonDeviceRemoval);
    ASSERT_TRUE(winshim::FlushNotifications());
    EXPECT_EQ(Posted(1), Texts{Internal(6, 0x200, L"Audio render session disconnected")})
        << "no duck posted";
    EXPECT_EQ(renderer.Stop(), S_OK);
    renderer.Destroy();
    winshim::CloseCommunicationsStream(kSpeakerId, comms);
}

// One packet of 480 stereo float frames whose bytes count up from `first`.
std::vector<std::uint8_t> Packet(std::uint8_t first) {
    std::vector<std::uint8_t> p(480 * 8);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(first + i);
    return p;
}

// Reads on a worker thread of its own (in the apartment, as the stream worker), under the
// watchdog: a read that waits for a wake-up that never comes aborts the test instead of hanging.
void OnWorker(const std::function<void()>& reads, const char* what) {
    RunWithin(
        kPatience,
        [&] {
            TWComApartment apartment;
            reads();
        },
        what);
}

// Three periods pass while the worker is elsewhere: the event is set three times but wakes one
// wait; every queued packet is still read, in order, without another period.
TEST_F(MediaThreads, BacklogIsDrainedWithoutFurtherWakes) {
    MediaDeviceCapturer capturer(0, DeviceRef(kMicId), false);
    ASSERT_EQ(capturer.Initialize(1), S_OK);
    ASSERT_EQ(capturer.Start(), S_OK);
    std::vector<std::uint8_t> queued;
    for (std::uint8_t first : {1, 2, 3}) {
        const auto p = Packet(first);
        queued.insert(queued.end(), p.begin(), p.end());
    }
    winshim::QueueCaptureBytes(kMicId, queued);
    winshim::AdvanceClock(std::chrono::milliseconds(30));
    OnWorker(
        [&] {
            std::vector<std::uint8_t> buffer(384000);
            for (std::uint8_t first : {1, 2, 3}) {
                std::uint32_t frames = 0;
                ASSERT_EQ(capturer.ReadBuffer(buffer.data(), 384000, &frames), S_OK);
                ASSERT_EQ(frames, 480u);
                EXPECT_TRUE(
                    std::equal(buffer.begin(), buffer.begin() + 480 * 8, Packet(first).begin()))
                    << "packet " << int(first);
            }
        },
        "reading a backlog");
    capturer.Stop();
    capturer.Destroy();
}

TEST_F(MediaThreads, StoppedCapturerReturnsAtOnce) {
    MediaDeviceCapturer capturer(0, DeviceRef(kMicId), false);
    ASSERT_EQ(capturer.Initialize(1), S_OK);
    ASSERT_EQ(capturer.Start(), S_OK);
    ASSERT_EQ(capturer.Stop(), S_OK);
    std::vector<std::uint8_t> buffer(384000);
    OnWorker(
        [&] {
            for (int i = 0; i < 3; ++i) {  // no period passes: a wait would never end
                std::uint32_t frames = 0;
                EXPECT_EQ(capturer.ReadBuffer(buffer.data(), 384000, &frames),
                          AUDCLNT_S_BUFFER_EMPTY);
                EXPECT_EQ(frames, 0u);
            }
        },
        "reads of a stopped capturer");
    ASSERT_EQ(capturer.Start(), S_OK);
    winshim::AdvanceClock(std::chrono::milliseconds(10));
    OnWorker(
        [&] {
            std::uint32_t frames = 0;
            EXPECT_EQ(capturer.ReadBuffer(buffer.data(), 384000, &frames), S_OK);
            EXPECT_EQ(frames, 480u);
        },
        "a read after Start");
    capturer.Destroy();
}

TEST_F(MediaThreads, StopEndsABlockedRead) {
    MediaDeviceCapturer capturer(0, DeviceRef(kMicId), false);
    ASSERT_EQ(capturer.Initialize(1), S_OK);
    ASSERT_EQ(capturer.Start(), S_OK);
    RunWithin(
        kPatience,
        [&] {
            auto reader = std::async(std::launch::async, [&] {
                std::vector<std::uint8_t> buffer(384000);
                std::uint32_t frames = 0;
                return capturer.ReadBuffer(buffer.data(), 384000, &frames);
            });
            capturer.Stop();  // no period passes on the manual clock
            EXPECT_NE(reader.get(), S_OK);
        },
        "a read blocked across Stop");
    capturer.Destroy();
}

// 2400 frames of buffer, full; one period (10 ms) plays 480. At 10 ms a block of 1680 frames: 480
// written, a sleep of (1200 / 48) / 2 = 12 ms that spans the period at 20 ms, 480 more, a sleep of
// (720 / 48) / 2 = 7 ms, 720 dropped. (A sleep ending before the next period would find the buffer
// still full and drop the rest at once.)
TEST_F(MediaThreads, RenderWritesTwiceSleepsAndDrops) {
    MediaDeviceRenderer renderer(1, DeviceRef(kSpeakerId));
    ASSERT_EQ(renderer.Initialize(1), S_OK);
    ASSERT_EQ(renderer.Start(), S_OK);
    std::vector<std::uint8_t> fill(2400 * 4, 0x11);
    ASSERT_EQ(renderer.Render(fill.data(), 2400), S_OK);
    std::vector<std::uint8_t> block(1680 * 4);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(renderer.Render(block.data(), 1680), S_OK) << "full: dropped at once";
    winshim::AdvanceClock(std::chrono::milliseconds(10));
    traces_.sink->Clear();
    RunWithin(
        kPatience,
        [&] {
            auto writer =
                std::async(std::launch::async, [&] { return renderer.Render(block.data(), 1680); });
            ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience));
            winshim::AdvanceClock(std::chrono::milliseconds(12));
            // The first sleep may still be counted: wait for the trace just before the second.
            ASSERT_TRUE(
                traces_.WaitForText(L"Media render device repeat write: 480, 720, 480, 1920, 7"));
            ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience));
            winshim::AdvanceClock(std::chrono::milliseconds(7));
            EXPECT_EQ(writer.get(), S_OK);
        },
        "a render with two sleeps");
    Texts repeats;
    for (const P7_Record& r : traces_.sink->Records())
        repeats.push_back(r.text);
    EXPECT_EQ(repeats, (Texts{L"Media render device repeat write: 480, 1200, 480, 1920, 12",
                              L"Media render device repeat write: 480, 720, 480, 1920, 7"}));
    const std::vector<std::uint8_t> rendered = winshim::RenderedBytes(kSpeakerId);
    ASSERT_EQ(rendered.size(), (2400u + 960u) * 4);
    EXPECT_TRUE(std::equal(rendered.begin() + 2400 * 4, rendered.end(), block.begin()))
        << "the first 960 frames of the block, in order";
    renderer.Stop();
    renderer.Destroy();
}

TEST_F(MediaThreads, LostRenderDeviceIsTracedOnce) {
    MediaDeviceRenderer renderer(1, DeviceRef(kSpeakerId));
    ASSERT_EQ(renderer.Initialize(2), S_OK);
    ASSERT_EQ(renderer.Start(), S_OK);
    winshim::DisconnectDevice(kSpeakerId, DisconnectReasonDeviceRemoval);
    ASSERT_TRUE(winshim::FlushNotifications());
    traces_.sink->Clear();
    std::vector<std::uint8_t> frame(480 * 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(renderer.Render(frame.data(), 480), static_cast<HRESULT>(0x88890004u));
    Texts errors;
    for (const P7_Record& r : traces_.sink->Records())
        if (r.level == EP7TRACE_LEVEL_ERROR)
            errors.push_back(r.text);
    EXPECT_EQ(errors, Texts{L"Failed to get current render media device padding, hr: 0x88890004"});
    renderer.Stop();
    renderer.Destroy();
}

}  // namespace

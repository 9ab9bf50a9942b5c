// Lost devices under a running session, through the engine's exports. The virtual driver: the
// host is told within the bound, the activity level drops to 0, and a session set on the
// reinstalled driver carries audio again; a hiccup of a few failed reads or writes changes
// nothing. A microphone whose calls fail, with or without the session event: one rebuild, or one
// "Session disconnected".
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_harness.h"

namespace {

using namespace host_test;
using namespace std::chrono_literals;
namespace drv = winshim::driver;

constexpr TarnwellResult kFail = static_cast<TarnwellResult>(0x80004005u);
constexpr TarnwellResult kInvalidated = static_cast<TarnwellResult>(0x88890004u);
// 20 failed periods of 10 ms, with room for a loaded machine and the sanitizers.
constexpr auto kReportBound = 2s;

// A 440 Hz tone of amplitude 0.5 on the microphone (stereo float), for as long as it is read.
void MicrophoneTone() {
    auto phase = std::make_shared<double>(0.0);
    winshim::SetCaptureSource(kMic, [phase](std::uint8_t* packet, std::size_t bytes) -> DWORD {
        for (std::size_t at = 0; at + 8 <= bytes; at += 8) {
            const auto v = static_cast<float>(0.5 * std::sin(*phase));
            *phase += 2 * 3.14159265358979 * 440 / 48000;
            std::memcpy(packet + at, &v, 4);
            std::memcpy(packet + at + 4, &v, 4);
        }
        return 0;
    });
}

// Ten seconds of the same tone on the driver's virtual speaker (stereo 16-bit).
void SpeakerTone() {
    std::vector<std::uint8_t> bytes(480000 * 4);
    for (std::size_t i = 0; i < 480000; ++i) {
        const auto v = static_cast<std::int16_t>(
            std::lround(0.5 * 32767 * std::sin(2 * 3.14159265358979 * 440 * i / 48000)));
        std::memcpy(&bytes[i * 4], &v, 2);
        std::memcpy(&bytes[i * 4 + 2], &v, 2);
    }
    drv::QueueSpeakerAudio(bytes);
}

struct Way {
    const char* name;
    int direction;
};

void PrintTo(const Way& way, std::ostream* os) {
    *os << way.name;
}

class LostDriver : public HostFixture, public testing::WithParamInterface<Way> {
  protected:
    int Direction() const { return GetParam().direction; }
    uint32_t Type(uint32_t kind) const { return (Direction() == 1 ? kIn : kOut) * kind; }
    // What the session's output has received so far: the speaker inbound, the driver's virtual
    // microphone outbound.
    std::size_t Output() const {
        return Direction() == 1 ? winshim::RenderedBytes(kSpeaker).size() : drv::MicAudio().size();
    }
    // Waits until the output grows by a quarter second of audio (an eighth inbound), and for a
    // level above 0.
    void ExpectAudioFlows() {
        const std::size_t before = Output();
        EXPECT_TRUE(WaitUntil([&] { return Output() >= before + 48000; })) << "no audio flows";
        EXPECT_TRUE(WaitUntil([&] { return GetStreamActivityLevel(Direction()) > 0; }));
    }
    void OpenRunning(int sid) {
        MicrophoneTone();
        SpeakerTone();
        Start();
        Open(Direction(), sid);
        ASSERT_EQ(SetActivityState(Direction(), true), TARNWELL_S_OK);
        ExpectAudioFlows();
    }
    // The host hears one "Session disconnected" of session 7 within `bound` of `since`, after
    // exactly one rebuild, and nothing else.
    void ExpectGivenUpAfterOneRebuild(std::chrono::steady_clock::time_point since,
                                      std::chrono::milliseconds bound) {
        const std::wstring word = Direction() == 1 ? L"inbound" : L"outbound";
        const std::wstring rebuilt = L"Re-created " + word + L" session [7] after disconnect";
        ASSERT_TRUE(Host::Get().WaitFor(3, bound + 2s))
            << "the host was never told; rebuilds: " << Traced(rebuilt);
        EXPECT_LE(Host::Get().Times()[2] - since, bound);
        Barrier();
        EXPECT_EQ(Host::Get().Notes(),
                  (std::vector<Note>{{0, 2, 0, L"Initialized"},
                                     {7, Type(3), 0, L"Session created"},
                                     {7, Type(2), kFail, L"Session disconnected"}}));
        EXPECT_EQ(Traced(rebuilt), 1u);
        EXPECT_EQ(GetStreamActivityLevel(Direction()), 0);
    }
    // Every request and internal event before this one has been handled once its trace is there.
    void Barrier() {
        const std::wstring text = L"Unable to set unknown outbound feature: 99 (1)";
        const std::size_t before = Traced(text);
        ASSERT_EQ(SetFeatureState(0, 99, true), TARNWELL_S_OK);
        ASSERT_TRUE(WaitUntil([&] { return Traced(text) > before; }));
    }
};

TEST_P(LostDriver, IsReportedAndAReinstalledDriverServesAgain) {
    OpenRunning(7);
    const auto removed = std::chrono::steady_clock::now();
    drv::Remove();
    ASSERT_TRUE(Host::Get().WaitFor(3));
    EXPECT_LE(Host::Get().Times()[2] - removed, kReportBound);
    // The one rebuild found no driver.
    EXPECT_EQ(Host::Get().Notes()[2], (Note{7, Type(2), kFail, L"Session disconnected"}));
    EXPECT_EQ(GetStreamActivityLevel(Direction()), 0);

    drv::Install();
    Open(Direction(), 7);
    ExpectAudioFlows();
    Barrier();
    EXPECT_EQ(Host::Get().Notes(), (std::vector<Note>{{0, 2, 0, L"Initialized"},
                                                      {7, Type(3), 0, L"Session created"},
                                                      {7, Type(2), kFail, L"Session disconnected"},
                                                      {7, Type(3), 0, L"Session created"}}));
}

TEST_P(LostDriver, AShortHiccupChangesNothing) {
    OpenRunning(7);
    const bool reads = Direction() == 1;
    const std::size_t before = Output();
    winshim::InjectFault(reads ? "ReadFile" : "WriteFile", ERROR_DEVICE_NOT_CONNECTED, 5);
    // Audio flows again once the five failures are spent.
    ASSERT_TRUE(WaitUntil([&] { return Output() >= before + 48000; }));
    Barrier();
    EXPECT_EQ(Host::Get().Notes(),
              (std::vector<Note>{{0, 2, 0, L"Initialized"}, {7, Type(3), 0, L"Session created"}}));
    EXPECT_EQ(Traced(L"Lost capture device of inbound session [7], hr: 0x8007048f") +
                  Traced(L"Lost render device of outbound session [7], hr: 0x8007048f"),
              0u);
}

// A driver that opens but fails every read (inbound) or write (outbound) with another error: the
// session is rebuilt once, is lost again before any audio flowed, and the host hears one "Session
// disconnected"; nothing is built after it.
TEST_P(LostDriver, ThatOpensButFailsEveryCallIsRebuiltOnceThenReported) {
    OpenRunning(7);
    const auto failing = std::chrono::steady_clock::now();
    if (Direction() == 1)
        drv::SetReadMode(drv::ReadMode::kFailing, ERROR_GEN_FAILURE);
    else
        drv::SetWriteMode(drv::WriteMode::kFailing, ERROR_GEN_FAILURE);
    ExpectGivenUpAfterOneRebuild(failing, 2 * kReportBound);
}

// A driver that answers nothing, holding every read (inbound) or leaving every write pending
// (outbound): after a second without an answer the session counts as lost, the same way.
TEST_P(LostDriver, ThatAnswersNoCallIsRebuiltOnceThenReported) {
    OpenRunning(7);
    const auto silent = std::chrono::steady_clock::now();
    if (Direction() == 1)
        drv::SetReadMode(drv::ReadMode::kHeld);
    else
        drv::SetWriteMode(drv::WriteMode::kPending);
    // Two bounds of 1 to 1.25 s without an answer, with room for a loaded machine.
    ASSERT_NO_FATAL_FAILURE(ExpectGivenUpAfterOneRebuild(silent, 3 * kReportBound));
    EXPECT_GE(Host::Get().Times()[2] - silent, 2s) << "a second without an answer, twice";
}

INSTANTIATE_TEST_SUITE_P(Directions,
                         LostDriver,
                         testing::Values(Way{"Inbound", 1}, Way{"Outbound", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The microphone's calls fail, the session event coming or not: the session is rebuilt once
// (nothing told) while the device stays, and the host hears one "Session disconnected" when it
// has gone.
using LostMicrophone = HostFixture;

TEST_F(LostMicrophone, IsRebuiltOnceWithOrWithoutTheSessionEvent) {
    using winshim::SessionEvent;
    const auto opened = [] {
        std::size_t n = 0;
        for (const auto& r : winshim::InitializeLog())
            n += r.deviceId == kMic && r.result == 0;
        return n;
    };
    for (const SessionEvent event : {SessionEvent::kDelivered, SessionEvent::kWithheld}) {
        sink_->Clear();
        SCOPED_TRACE(event == SessionEvent::kDelivered ? "with the event" : "without the event");
        Host::Get().Clear();
        winshim::ResetAudio();
        winshim::AddDevice({kMic, winshim::DataFlow::Capture});
        Start();
        Open(0, 7);
        ASSERT_EQ(SetActivityState(0, true), TARNWELL_S_OK);
        // The start runs on the dispatcher: the device goes only once it has started, or a start
        // on the lost device would rebuild the session instead.
        ASSERT_TRUE(
            WaitUntil([&] { return Traced(L"outbound [7] stream processing started") == 1; }));
        ASSERT_EQ(opened(), 1u);
        ASSERT_TRUE(winshim::DisconnectDevice(kMic, DisconnectReasonDeviceRemoval, event));
        const std::wstring rebuilt = L"Re-created outbound session [7] after disconnect";
        ASSERT_TRUE(WaitUntil([&] { return Traced(rebuilt) == 1; }));
        ASSERT_TRUE(winshim::RemoveDevice(kMic, event));
        ASSERT_TRUE(Host::Get().WaitFor(3));
        const std::wstring text = L"Unable to set unknown outbound feature: 99 (1)";
        const std::size_t before = Traced(text);
        ASSERT_EQ(SetFeatureState(0, 99, true), TARNWELL_S_OK);
        ASSERT_TRUE(WaitUntil([&] { return Traced(text) > before; }));
        EXPECT_EQ(opened(), 2u) << "one rebuild";
        const std::vector<Note> notes = Host::Get().Notes();
        ASSERT_EQ(notes.size(), 3u) << testing::PrintToString(notes);
        EXPECT_EQ(notes[2].sessionId, 7u);
        EXPECT_EQ(notes[2].type, kOut * 2);
        EXPECT_EQ(notes[2].text, L"Session disconnected");
        EXPECT_LT(notes[2].hr, 0);
        Destroy();
    }
}

// A device that opens but whose every read (the microphone, outbound) or write (the speaker,
// inbound) answers that it is gone: one rebuild, then one "Session disconnected".
TEST_F(LostMicrophone, ADeviceThatOpensButFailsEveryCallIsRebuiltOnceThenReported) {
    struct Case {
        const char* name;
        int direction;
        const char* call;
    };
    for (const Case& c : {Case{"microphone", 0, "IAudioCaptureClient::GetBuffer"},
                          Case{"speaker", 1, "IAudioClient::GetCurrentPadding"}}) {
        SCOPED_TRACE(c.name);
        sink_->Clear();
        Host::Get().Clear();
        const uint32_t type = c.direction == 1 ? kIn : kOut;
        Start();
        ASSERT_EQ(SetActivityState(c.direction, true), TARNWELL_S_OK);
        Open(c.direction, 7);
        const std::wstring word = c.direction == 1 ? L"inbound" : L"outbound";
        ASSERT_TRUE(
            WaitUntil([&] { return Traced(word + L" [7] stream processing started") == 1; }));
        winshim::InjectFault(c.call, static_cast<uint32_t>(kInvalidated), -1);
        ASSERT_TRUE(Host::Get().WaitFor(3, 2 * kReportBound))
            << "the host was never told; rebuilds: "
            << Traced(L"Re-created " + word + L" session [7] after disconnect");
        const std::wstring text = L"Unable to set unknown outbound feature: 99 (1)";
        const std::size_t before = Traced(text);
        ASSERT_EQ(SetFeatureState(0, 99, true), TARNWELL_S_OK);
        ASSERT_TRUE(WaitUntil([&] { return Traced(text) > before; }));
        EXPECT_EQ(Host::Get().Notes(),
                  (std::vector<Note>{{0, 2, 0, L"Initialized"},
                                     {7, type * 3, 0, L"Session created"},
                                     {7, type * 2, kFail, L"Session disconnected"}}));
        EXPECT_EQ(Traced(L"Re-created " + word + L" session [7] after disconnect"), 1u);
        winshim::ClearFaults();
        RunWithin(
            kPatience, [] { Destroy(); }, "Destroy after the lost device");
    }
}

// A second report of a loss that is still queued when the session is given up is only traced:
// the host hears one "Session disconnected" and no "Invalid session id on disconnect".
class SecondReport : public HostFixture {
  protected:
    // Every request and internal event before this one has been handled once its trace is there.
    void Barrier() {
        const std::wstring text = L"Unable to set unknown outbound feature: 99 (1)";
        const std::size_t before = Traced(text);
        ASSERT_EQ(SetFeatureState(0, 99, true), TARNWELL_S_OK);
        ASSERT_TRUE(WaitUntil([&] { return Traced(text) > before; }));
    }
    void ExpectNotes(const std::vector<Note>& notes) {
        ASSERT_TRUE(Host::Get().WaitFor(notes.size()));
        Barrier();
        EXPECT_EQ(Host::Get().Notes(), notes);
    }
};

// The microphone goes without the session event (as under wine) while the session is inactive:
// the start posts the loss and fails, the one rebuild finds no microphone.
TEST_F(SecondReport, AMicrophoneRemovedSilentlyBeforeTheStart) {
    Start();
    Open(0, 7);
    ASSERT_TRUE(winshim::RemoveDevice(kMic, winshim::SessionEvent::kWithheld));
    ASSERT_EQ(SetActivityState(0, true), TARNWELL_S_OK);
    ExpectNotes({{0, 2, 0, L"Initialized"},
                 {7, kOut * 3, 0, L"Session created"},
                 {7, kOut * 2, kFail, L"Session disconnected"}});
}

// The microphone's session is lost, and the microphone is lost again as the rebuild starts it:
// that start posts the loss too, and fails.
TEST_F(SecondReport, AMicrophoneLostWhileItsRebuildIsUnderWay) {
    Start();
    ASSERT_EQ(SetActivityState(0, true), TARNWELL_S_OK);
    Open(0, 7);
    ASSERT_TRUE(WaitUntil([&] { return Traced(L"outbound [7] stream processing started") == 1; }));
    winshim::InjectFault("IAudioClient::Start", static_cast<uint32_t>(kInvalidated));
    ASSERT_TRUE(winshim::DisconnectDevice(kMic, DisconnectReasonSessionDisconnected));
    ExpectNotes({{0, 2, 0, L"Initialized"},
                 {7, kOut * 3, 0, L"Session created"},
                 {7, kOut * 2, kInvalidated, L"Session disconnected"}});
}

// Both endpoints of an inbound session go while the dispatcher is busy (in the host's callback):
// both reports are queued; the first one's rebuild finds no driver.
TEST_F(SecondReport, BothEndpointsOfOneSessionLostAtOnce) {
    Start();
    ASSERT_EQ(SetActivityState(1, true), TARNWELL_S_OK);
    auto posted = std::make_shared<Gate>();
    auto held = std::make_shared<bool>(false);  // dispatcher thread only
    Host::Get().SetHook([posted, held, sink = sink_](const Note& note) {
        if (*held || note.type != kIn * 3)
            return;
        *held = true;
        drv::Remove();
        ASSERT_TRUE(winshim::RemoveDevice(kSpeaker));
        EXPECT_TRUE(sink->WaitFor(
            [](const std::vector<P7_Record>& records) {
                int capture = 0;
                int render = 0;
                for (const P7_Record& r : records) {
                    capture += r.text ==
                               L"NotifyError: 0x00000300 (Audio capture session "
                               L"disconnected)";
                    render +=
                        r.text == L"NotifyError: 0x00000200 (Audio render session disconnected)";
                }
                return capture > 0 && render > 0;
            },
            kPatience))
            << "both endpoints report";
        posted->Open();
    });
    Open(1, 7);
    ASSERT_TRUE(posted->Wait());
    ExpectNotes({{0, 2, 0, L"Initialized"},
                 {7, kIn * 3, 0, L"Session created"},
                 {7, kIn * 2, kFail, L"Session disconnected"}});
    Host::Get().SetHook(nullptr);
}

}  // namespace

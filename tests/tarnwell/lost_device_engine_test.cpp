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

}  // namespace

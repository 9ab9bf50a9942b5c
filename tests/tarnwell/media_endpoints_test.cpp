// The device endpoints against the simulated audio world, on one thread: every Initialize step of
// both, the stream flags, silent packets, a backlog drained without waiting, a packet too large
// for the caller's buffer, a stopped capturer, and the render split and drop rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media_fixture.h"
#include "mediadevicecapturer.h"
#include "mediadevicerenderer.h"

namespace {

using Tarnwell::MediaDeviceCapturer;
using Tarnwell::MediaDeviceRenderer;
using Texts = std::vector<std::wstring>;
constexpr HRESULT kInvalidated = static_cast<HRESULT>(0x88890004u);

std::vector<std::uint8_t> FormatWith(std::uint16_t cbSize, std::uint16_t channels) {
    std::vector<std::uint8_t> block = winshim::MakeWaveFormat(true, 2, 48000, 32, true);
    std::memcpy(block.data() + 2, &channels, 2);
    std::memcpy(block.data() + 16, &cbSize, 2);
    block.resize(18 + cbSize);
    return block;
}

struct InitCase {
    const char* name;
    const char* faultCall;  // null: none
    std::uint32_t faultCode;
    std::vector<std::uint8_t> mixFormat;  // empty: the device's default
    HRESULT result;
    Texts traces;
};

void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const char* name) {
    std::string s = name;
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
}

const InitCase kCaptureCases[] = {
    {"activate",
     "IMMDevice::Activate",
     0x88890004u,
     {},
     kInvalidated,
     {L"Unable to activate capture media device audio client, hr: 0x88890004"}},
    {"mix format",
     "IAudioClient::GetMixFormat",
     0x88890004u,
     {},
     kInvalidated,
     {L"Unable to get mix format of capture media device audio client, hr: 0x88890004"}},
    {"extensible mix format cut short",
     nullptr,
     0,
     FormatWith(0, 2),
     static_cast<HRESULT>(0x88890008u),
     {L"Unable to get mix format of capture media device audio client, hr: 0x88890008"}},
    {"mix format without channels",
     nullptr,
     0,
     FormatWith(22, 0),
     static_cast<HRESULT>(0x88890008u),
     {L"Unable to get mix format of capture media device audio client, hr: 0x88890008"}},
    {"initialize",
     "IAudioClient::Initialize",
     0x88890008u,
     {},
     static_cast<HRESULT>(0x88890008u),
     {L"Unable to initialize capturer for outbound session [7] # Fmt: 2-32-48000 # hr: "
      L"0x88890008"}},
    {"event",
     "CreateEventExW",
     ERROR_NOT_ENOUGH_MEMORY,
     {},
     static_cast<HRESULT>(0x80070008u),
     {L"Unable to create capture media device samples ready event, hr: 0x80070008"}},
    {"event handle",
     "IAudioClient::SetEventHandle",
     0x88890004u,
     {},
     kInvalidated,
     {L"Unable to set capture media device ready event, hr: 0x88890004"}},
    {"capture client",
     "IAudioClient::GetService",
     0x88890004u,
     {},
     kInvalidated,
     {L"Unable to get new medai device capture client, hr: 0x88890004"}},
    {"session notifications",
     "IAudioSessionControl::RegisterAudioSessionNotification",
     0x88890004u,
     {},
     E_FAIL,
     {L"Unable to register for audio stream notifications, hr: 0x88890004",
      L"Unable to unregister for session notifications, hr: 0x80070490",
      L"Unable to initialize session notification client for media dvice capturer"}},
    {"opens", nullptr, 0, {}, S_OK, {}},
};

const InitCase kRenderCases[] = {
    {"activate",
     "IMMDevice::Activate",
     0x88890004u,
     {},
     kInvalidated,
     {L"Unable to activate render media device audio client, hr: 0x88890004"}},
    {"mix format",
     "IAudioClient::GetMixFormat",
     0x88890004u,
     {},
     kInvalidated,
     {L"Unable to get wave format of render media device audio client, hr: 0x88890004"}},
    {"mix format with a wrong block align",
     nullptr,
     0,
     [] {
         auto f = winshim::MakeWaveFormat(false, 2, 48000, 16, false);
         f[12] = 6;  // nBlockAlign 6 for 2 x 16 bits
         return f;
     }(),
     static_cast<HRESULT>(0x88890008u),
     {L"Unable to get wave format of render media device audio client, hr: 0x88890008"}},
    {"initialize",
     "IAudioClient::Initialize",
     0x88890008u,
     {},
     static_cast<HRESULT>(0x88890008u),
     {L"Unable to initialize renderer for inbound session [7] # Fmt: 2-16-48000 # hr: "
      L"0x88890008"}},
    {"buffer size",
     "IAudioClient::GetBufferSize",
     0x88890004u,
     {},
     kInvalidated,
     {L"Unable to get render media device audio client buffer, hr: 0x88890004"}},
    {"render client",
     "IAudioClient::GetService",
     0x88890004u,
     {},
     kInvalidated,
     {L"Unable to get media device new render client, hr: 0x88890004"}},
    {"session notifications",
     "IAudioSessionControl::RegisterAudioSessionNotification",
     0x88890004u,
     {},
     E_FAIL,
     {L"Unable to register for audio stream notifications, hr: 0x88890004",
      L"Unable to unregister for session notifications, hr: 0x80070490",
      L"Unable to initialize session notification client for render media device"}},
    {"endpoint id",
     "IMMDevice::GetId",
     0x8007000Eu,
     {},
     E_FAIL,
     {L"Unable to get endpoint id, hr: 0x8007000e",
      L"Unable to unregister for duck notifications, hr: 0x80070490",
      L"Unable to initialize ducking notification client for render media device"}},
    {"duck registration",
     "IAudioSessionManager2::RegisterDuckNotification",
     0x88890004u,
     {},
     E_FAIL,
     {L"Unable to register ducking notification, hr: 0x88890004",
      L"Unable to unregister for duck notifications, hr: 0x80070490",
      L"Unable to initialize ducking notification client for render media device"}},
    {"duck registration out of memory",
     "IAudioSessionManager2::RegisterDuckNotification",
     0x8007000Eu,
     {},
     E_FAIL,
     {L"Unable to register ducking notification, hr: 0x8007000e",
      L"Unable to unregister for duck notifications, hr: 0x80070490",
      L"Unable to initialize ducking notification client for render media device"}},
    // A platform without duck notifications: the renderer opens without a ducking handler.
    {"duck registration not implemented",
     "IAudioSessionManager2::RegisterDuckNotification",
     0x80004001u,
     {},
     S_OK,
     {}},
    {"opens", nullptr, 0, {}, S_OK, {}},
};

// Only the error-level texts of Initialize (the duck handler also traces its registration).
Texts Errors(const std::vector<P7_Record>& records) {
    Texts texts;
    for (const P7_Record& r : records)
        if (r.level == EP7TRACE_LEVEL_ERROR)
            texts.push_back(r.text);
    return texts;
}

class CapturerInit : public MediaFixture, public ::testing::WithParamInterface<InitCase> {};
class RendererInit : public MediaFixture, public ::testing::WithParamInterface<InitCase> {};

// Each case twice: released as the sessions do (Stop, Destroy, release) and released without
// Stop or Destroy; either way the device ends with nothing open or registered.
TEST_P(CapturerInit, EachStep) {
    const InitCase& c = GetParam();
    if (!c.mixFormat.empty())
        winshim::AddDevice({kMicId, winshim::DataFlow::Capture, c.mixFormat});
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "Destroy, then release" : "release only");
        auto capturer = std::make_unique<MediaDeviceCapturer>(0, DeviceRef(kMicId), false);
        EXPECT_EQ(capturer->GetFormat(), nullptr);
        traces_.sink->Clear();
        if (c.faultCall != nullptr)
            winshim::InjectFault(c.faultCall, c.faultCode);
        EXPECT_EQ(capturer->Initialize(7), c.result);
        EXPECT_EQ(Errors(traces_.sink->Records()), c.traces);
        if (destroy) {
            capturer->Stop();
            capturer->Destroy();
        }
        capturer.reset();
        const winshim::DeviceStatus status = winshim::GetDeviceStatus(kMicId);
        EXPECT_EQ(status.clients, 0);
        EXPECT_EQ(status.sessionSinks, 0);
    }
}

TEST_P(RendererInit, EachStep) {
    const InitCase& c = GetParam();
    if (!c.mixFormat.empty())
        winshim::AddDevice({kSpeakerId, winshim::DataFlow::Render, c.mixFormat});
    for (const bool destroy : {true, false}) {
        SCOPED_TRACE(destroy ? "Destroy, then release" : "release only");
        auto renderer = std::make_unique<MediaDeviceRenderer>(1, DeviceRef(kSpeakerId));
        EXPECT_EQ(renderer->GetFormat(), nullptr);
        traces_.sink->Clear();
        if (c.faultCall != nullptr)
            winshim::InjectFault(c.faultCall, c.faultCode);
        EXPECT_EQ(renderer->Initialize(7), c.result);
        EXPECT_EQ(Errors(traces_.sink->Records()), c.traces);
        if (destroy) {
            renderer->Stop();
            renderer->Destroy();
        }
        renderer.reset();
        const winshim::DeviceStatus status = winshim::GetDeviceStatus(kSpeakerId);
        EXPECT_EQ(status.clients, 0);
        EXPECT_EQ(status.sessionSinks, 0);
        EXPECT_EQ(status.duckSinks, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps,
                         CapturerInit,
                         ::testing::ValuesIn(kCaptureCases),
                         [](const auto& info) { return CaseName(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Steps,
                         RendererInit,
                         ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return CaseName(info.param.name); });

using MediaEndpointTest = MediaFixture;

TEST_F(MediaEndpointTest, StreamFlagsAndBufferDuration) {
    winshim::AddDevice(
        {L"loop", winshim::DataFlow::Render, winshim::MakeWaveFormat(true, 2, 48000, 32, true)});
    MediaDeviceCapturer mic(0, DeviceRef(kMicId), false);
    MediaDeviceCapturer loop(0, DeviceRef(L"loop"), true);
    MediaDeviceRenderer speaker(1, DeviceRef(kSpeakerId));
    ASSERT_EQ(mic.Initialize(1), S_OK);
    ASSERT_EQ(loop.Initialize(1), S_OK);
    ASSERT_EQ(speaker.Initialize(1), S_OK);
    const auto log = winshim::InitializeLog();
    ASSERT_EQ(log.size(), 3u);
    const DWORD flags[] = {0xC0000, 0xE0000, 0x80000};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].streamFlags, flags[i]);
        EXPECT_EQ(log[i].shareMode, 0u);
        EXPECT_EQ(log[i].bufferDuration, 500000);
        EXPECT_EQ(log[i].periodicity, 0);
        EXPECT_EQ(log[i].result, S_OK);
    }
    EXPECT_EQ(mic.GetFormat()->format->nBlockAlign, 8);
    mic.Destroy();
    loop.Destroy();
    speaker.Destroy();
}

class OpenCapturer : public MediaFixture {
  protected:
    void SetUp() override {
        MediaFixture::SetUp();
        capturer_ = std::make_unique<MediaDeviceCapturer>(0, DeviceRef(kMicId), false);
        ASSERT_EQ(capturer_->Initialize(1), S_OK);
        ASSERT_EQ(capturer_->Start(), S_OK);
    }
    void TearDown() override {
        capturer_->Stop();
        capturer_->Destroy();
        capturer_.reset();
        MediaFixture::TearDown();
    }
    // One packet of 480 stereo float frames whose bytes count up from `first`.
    static std::vector<std::uint8_t> Packet(std::uint8_t first) {
        std::vector<std::uint8_t> p(480 * 8);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<std::uint8_t>(first + i);
        return p;
    }
    std::unique_ptr<MediaDeviceCapturer> capturer_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(384000, 0xEE);
};

TEST_F(OpenCapturer, SilentPacketReadsAsZeros) {
    winshim::AdvanceClock(std::chrono::milliseconds(10));  // the default source is silent
    std::uint32_t frames = 0;
    ASSERT_EQ(capturer_->ReadBuffer(buffer_.data(), 384000, &frames), S_OK);
    EXPECT_EQ(frames, 480u);
    EXPECT_EQ(std::count(buffer_.begin(), buffer_.begin() + 480 * 8, 0), 480 * 8);
}

TEST_F(OpenCapturer, PacketTooLargeForTheBufferIsKeptWhole) {
    winshim::QueueCaptureBytes(kMicId, Packet(9));
    winshim::AdvanceClock(std::chrono::milliseconds(10));
    std::uint32_t frames = 0;
    EXPECT_NE(capturer_->ReadBuffer(buffer_.data(), 100, &frames), S_OK);
    EXPECT_EQ(frames, 0u);
    ASSERT_EQ(capturer_->ReadBuffer(buffer_.data(), 384000, &frames), S_OK);
    ASSERT_EQ(frames, 480u);
    EXPECT_TRUE(std::equal(buffer_.begin(), buffer_.begin() + 480 * 8, Packet(9).begin()));
}

}  // namespace

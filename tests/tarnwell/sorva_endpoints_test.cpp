// The driver endpoints against the simulated driver, on one thread: every Initialize step, the
// presence masks, read sizes and alignment, and the outcomes of a write.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "sorva_fixture.h"
#include "sorvadevicecapturer.h"
#include "sorvadevicerenderer.h"

namespace {

namespace drv = winshim::driver;
using Tarnwell::SorvaDeviceCapturer;
using Tarnwell::SorvaDeviceRenderer;
using Texts = std::vector<std::wstring>;
using Masks = std::vector<std::uint32_t>;

// One way an Initialize can go, set up through the driver and injected faults.
struct InitCase {
    const char* name;
    bool installed;
    DWORD openError;
    const char* faultCall;  // null for none
    std::uint32_t faultCode;
    bool masksRefused;
    HRESULT result;
    Texts traces;             // of Initialize, in order; "<side>" stands for "capture" or "render"
    Masks masksAfterRelease;  // "in use" is given as 0 and replaced by the side's mask
};

void PrintTo(const InitCase& c, std::ostream* out) {
    *out << c.name;
}

const InitCase kInitCases[] = {
    {"no driver",
     false,
     0,
     nullptr,
     0,
     false,
     E_FAIL,
     {L"Unable to fetch sorva device interface size", L"Unable to find sorva device id",
      L"Unable to initialize sorva <side> device, hr: 0x80004005"},
     {}},
    {"size query fails",
     true,
     0,
     "CM_Get_Device_Interface_List_SizeW",
     CR_FAILURE,
     false,
     E_FAIL,
     {L"Unable to fetch sorva device interface size", L"Unable to find sorva device id",
      L"Unable to initialize sorva <side> device, hr: 0x80004005"},
     {}},
    {"list query fails",
     true,
     0,
     "CM_Get_Device_Interface_ListW",
     CR_BUFFER_SMALL,
     false,
     E_FAIL,
     {L"Unable to fetch sorva device interface", L"Unable to find sorva device id",
      L"Unable to initialize sorva <side> device, hr: 0x80004005"},
     {}},
    {"open refused",
     true,
     ERROR_ACCESS_DENIED,
     nullptr,
     0,
     false,
     static_cast<HRESULT>(0x80070005),
     {L"Unable to open sorva device, hr: 0x80070005",
      L"Unable to initialize sorva <side> device, hr: 0x80070005"},
     {}},
    {"open fails",
     true,
     0,
     "CreateFileW",
     ERROR_SHARING_VIOLATION,
     false,
     static_cast<HRESULT>(0x80070020),
     {L"Unable to open sorva device, hr: 0x80070020",
      L"Unable to initialize sorva <side> device, hr: 0x80070020"},
     {}},
    {"no memory for the format",
     true,
     0,
     "CoTaskMemAlloc",
     0,
     false,
     E_OUTOFMEMORY,
     {L"Unable to allocate sorva device format, hr: 0x8007000e",
      L"Unable to initialize sorva <side> device, hr: 0x8007000e"},
     {1, 1}},
    {"mask refused",
     true,
     0,
     nullptr,
     0,
     true,
     S_OK,
     {L"Unable to set sorva driver present state # mask: <mask>"},
     {0, 1, 1}},
    {"mask request fails",
     true,
     0,
     "DeviceIoControl",
     ERROR_ACCESS_DENIED,
     false,
     S_OK,
     {L"Unable to set sorva driver present state # mask: <mask>"},
     {1, 1}},
    {"opens", true, 0, nullptr, 0, false, S_OK, {}, {0, 1, 1}},
};

std::wstring Substitute(std::wstring text, const std::wstring& side, std::uint32_t inUse) {
    for (const auto& [key, value] : {std::pair<std::wstring, std::wstring>{L"<side>", side},
                                     {L"<mask>", std::to_wstring(inUse)}}) {
        if (auto at = text.find(key); at != std::wstring::npos)
            text.replace(at, key.size(), value);
    }
    return text;
}

class SorvaInitTest : public SorvaFixture, public ::testing::WithParamInterface<InitCase> {};

TEST_P(SorvaInitTest, EveryStepOfBothEndpoints) {
    const InitCase& c = GetParam();
    struct Side {
        std::wstring name;
        std::uint32_t inUse;
        bool capture;
    };
    for (const Side& side : {Side{L"capture", 9, true}, Side{L"render", 10, false}}) {
        SCOPED_TRACE(std::string(side.capture ? "capturer" : "renderer"));
        TakeTraces();
        drv::Reset();
        if (c.installed)
            drv::Install();
        drv::SetOpenError(c.openError);
        drv::SetMasksRefused(c.masksRefused);
        std::unique_ptr<Tarnwell::ICapturer> capturer;
        std::unique_ptr<Tarnwell::IRenderer> renderer;
        if (side.capture)
            capturer = std::make_unique<SorvaDeviceCapturer>(1);
        else
            renderer = std::make_unique<SorvaDeviceRenderer>(0);
        if (c.faultCall != nullptr)
            winshim::InjectFault(c.faultCall, c.faultCode);
        const HRESULT hr = side.capture ? capturer->Initialize(7) : renderer->Initialize(7);
        winshim::ClearFaults();
        EXPECT_EQ(hr, c.result);
        Texts expected;
        for (const auto& t : c.traces)
            expected.push_back(Substitute(t, side.name, side.inUse));
        EXPECT_EQ(TakeTraces(), expected);
        if (side.capture) {
            EXPECT_EQ(capturer->GetFormat() != nullptr, c.result == S_OK);
            capturer->Stop();
            capturer->Destroy();
            capturer.reset();
        } else {
            EXPECT_EQ(renderer->GetFormat() != nullptr, c.result == S_OK);
            renderer->Stop();
            renderer->Destroy();
            renderer.reset();
        }
        Masks expectedMasks;
        for (std::uint32_t m : c.masksAfterRelease)
            expectedMasks.push_back(m == 0 ? side.inUse : (side.capture ? 1u : 2u));
        EXPECT_EQ(drv::Masks(), expectedMasks)
            << "in use, then released by Destroy and again at release";
    }
}

INSTANTIATE_TEST_SUITE_P(Steps,
                         SorvaInitTest,
                         ::testing::ValuesIn(kInitCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

using SorvaEndpointTest = SorvaFixture;

TEST_F(SorvaEndpointTest, TheFixedStreamFormat) {
    drv::Install();
    SorvaDeviceCapturer capturer(1);
    SorvaDeviceRenderer renderer(0);
    ASSERT_EQ(capturer.Initialize(1), S_OK);
    ASSERT_EQ(renderer.Initialize(1), S_OK);
    for (Tarnwell::TWWaveFormat* format : {capturer.GetFormat(), renderer.GetFormat()}) {
        ASSERT_NE(format, nullptr);
        const WAVEFORMATEX& f = *format->format;
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nSamplesPerSec, 48000u);
        EXPECT_EQ(f.nAvgBytesPerSec, 192000u);
        EXPECT_EQ(f.nBlockAlign, 4);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.cbSize, 0);
    }
    capturer.Destroy();
    renderer.Destroy();
}

TEST_F(SorvaEndpointTest, ReadSizeIsTenMillisecondsCappedByTheCallerBuffer) {
    drv::Install();
    drv::SetReadMode(drv::ReadMode::kImmediate);
    SorvaDeviceCapturer capturer(1);
    ASSERT_EQ(capturer.Initialize(1), S_OK);
    std::vector<std::uint8_t> buffer(192000);
    struct Case {
        std::uint32_t bufferBytes;
        std::uint32_t asked;
        std::uint32_t frames;
    };
    for (const Case& c : {Case{192000, 1920, 480}, Case{1000, 1000, 250}, Case{1920, 1920, 480}}) {
        std::uint32_t frames = 0;
        EXPECT_EQ(capturer.ReadBuffer(buffer.data(), c.bufferBytes, &frames), S_OK);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(drv::ReadSizes().back(), c.asked);
    }
    capturer.Destroy();
}

// A driver that returns counts that are not whole frames: what the capturer delivers, block after
// block, is still the driver's byte stream cut at frame boundaries.
TEST_F(SorvaEndpointTest, OddByteCountsKeepTheStreamAligned) {
    for (const std::uint32_t limit : {1918u, 1917u, 1919u, 3u}) {
        SCOPED_TRACE(limit);
        drv::Reset();
        drv::Install();
        drv::SetReadMode(drv::ReadMode::kImmediate);
        drv::SetReadLimit(limit);
        std::vector<std::uint8_t> source(4 * 4000);
        std::iota(source.begin(), source.end(), std::uint8_t{1});
        drv::QueueSpeakerAudio(source);
        TakeTraces();
        auto capturer = std::make_unique<SorvaDeviceCapturer>(1);
        ASSERT_EQ(capturer->Initialize(1), S_OK);
        std::vector<std::uint8_t> delivered;
        std::vector<std::uint8_t> buffer(192000);
        for (int i = 0; i < 6; ++i) {
            std::uint32_t frames = 0;
            ASSERT_EQ(capturer->ReadBuffer(buffer.data(), 192000, &frames), S_OK);
            delivered.insert(delivered.end(), buffer.begin(), buffer.begin() + frames * 4);
        }
        ASSERT_GE(delivered.size(), 4u);
        EXPECT_EQ(delivered.size() % 4, 0u);
        EXPECT_TRUE(std::equal(delivered.begin(), delivered.end(), source.begin()))
            << "a frame was split or shifted";
        std::size_t returned = 0;
        for (const std::uint32_t asked : drv::ReadSizes())
            returned += std::min(asked, limit);
        EXPECT_GT(delivered.size() + 4, returned) << "more than a partial frame is held back";
        EXPECT_EQ(TakeTraces(), Texts{L"Read not patik count of bytes: " + std::to_wstring(limit)})
            << "traced once, not every period";
        capturer->Destroy();
    }
}

TEST_F(SorvaEndpointTest, FailedReadsAndStoppedCapturer) {
    drv::Install();
    SorvaDeviceCapturer capturer(1);
    ASSERT_EQ(capturer.Initialize(1), S_OK);
    TakeTraces();
    std::vector<std::uint8_t> buffer(1920);
    std::uint32_t frames = 0;
    drv::SetReadMode(drv::ReadMode::kFailing, ERROR_DEVICE_NOT_CONNECTED);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(capturer.ReadBuffer(buffer.data(), 1920, &frames), E_FAIL);
        EXPECT_EQ(frames, 0u);
    }
    EXPECT_EQ(TakeTraces(), Texts{L"Sorva capture device read error: 1167"})
        << "a failure of every period is traced once";

    drv::SetReadMode(drv::ReadMode::kHeld);  // a read that reached the driver would never end
    const std::size_t reads = drv::ReadSizes().size();
    EXPECT_EQ(capturer.Stop(), S_OK);
    EXPECT_EQ(capturer.ReadBuffer(buffer.data(), 1920, &frames), E_FAIL);
    EXPECT_EQ(drv::ReadSizes().size(), reads) << "a stopped capturer does not read the driver";
    drv::SetReadMode(drv::ReadMode::kImmediate);
    EXPECT_EQ(capturer.Start(), S_OK);
    EXPECT_EQ(capturer.ReadBuffer(buffer.data(), 1920, &frames), S_OK);
    EXPECT_EQ(frames, 480u);
    capturer.Destroy();
    EXPECT_EQ(capturer.Start(), S_OK);
    EXPECT_EQ(capturer.ReadBuffer(buffer.data(), 1920, &frames), E_FAIL) << "destroyed";
}

// One Render per driver write mode: its result, what reached the virtual microphone, and that no
// request still refers to the caller's buffer once Render has returned.
TEST_F(SorvaEndpointTest, WriteOutcomes) {
    struct Case {
        const char* name;
        drv::WriteMode mode;
        bool cancelsHeld;
        HRESULT result;
        bool delivered;
    };
    const Case cases[] = {
        {"at once", drv::WriteMode::kAtOnce, false, S_OK, true},
        {"done within the wait", drv::WriteMode::kPendingThenDone, false, S_OK, true},
        {"failing", drv::WriteMode::kFailing, false, E_FAIL, false},
        {"pending, cancelled after the wait", drv::WriteMode::kPending, false, E_FAIL, false},
        {"pending, cancel finishes late", drv::WriteMode::kPending, true, E_FAIL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drv::Reset();
        drv::Install();
        SorvaDeviceRenderer renderer(0);
        ASSERT_EQ(renderer.Initialize(1), S_OK);
        drv::SetWriteMode(c.mode);
        drv::SetCancelsHeld(c.cancelsHeld);
        std::vector<std::uint8_t> frames(480 * 4);
        std::iota(frames.begin(), frames.end(), std::uint8_t{0});
        const std::int64_t pendingBefore = winshim::PendingIoRequests();
        EXPECT_EQ(renderer.Render(frames.data(), 480), c.result);
        EXPECT_EQ(winshim::PendingIoRequests(), pendingBefore)
            << "the driver still owns the buffer after Render returned";
        EXPECT_EQ(drv::MicAudio(), c.delivered ? frames : std::vector<std::uint8_t>{});
        renderer.Destroy();
    }
    EXPECT_TRUE(TakeTraces().empty());
}

TEST_F(SorvaEndpointTest, MasksGoOnlyToAnOpenHandleInTheOrderOfUse) {
    drv::Install();
    {
        SorvaDeviceCapturer capturer(1);
        SorvaDeviceRenderer renderer(0);
        ASSERT_EQ(capturer.Initialize(1), S_OK);
        ASSERT_EQ(renderer.Initialize(1), S_OK);
        EXPECT_EQ(drv::Masks(), (Masks{9, 10}));
        capturer.Destroy();
        renderer.Destroy();
        EXPECT_EQ(drv::Masks(), (Masks{9, 10, 1, 2}));
    }
    EXPECT_EQ(drv::Masks(), (Masks{9, 10, 1, 2, 2, 1}));
    TakeTraces();
    drv::Uninstall();
    {
        SorvaDeviceCapturer never(1);  // released without Initialize
        SorvaDeviceRenderer failed(0);
        EXPECT_EQ(failed.Initialize(1), E_FAIL);
        failed.Destroy();
    }
    EXPECT_EQ(drv::Masks().size(), 6u) << "nothing sent on an invalid handle";
    for (const std::wstring& t : TakeTraces())
        EXPECT_EQ(t.find(L"present state"), std::wstring::npos) << "traced: " << t.c_str();
}

}  // namespace

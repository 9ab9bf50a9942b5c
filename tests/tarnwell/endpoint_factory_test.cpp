// The endpoint factory's kinds table: what each kind gives from each factory, and the traces.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "endpointprovider.h"
#include "media_fixture.h"
#include "mediadevicecapturer.h"
#include "mediadevicerenderer.h"
#include "sorvadevicecapturer.h"
#include "sorvadevicerenderer.h"
#include "winshim/driver.h"

namespace {

namespace drv = winshim::driver;
using namespace Tarnwell;
using Texts = std::vector<std::wstring>;

enum class Outcome {
    kNull,
    kDeviceCapturer,
    kDeviceRenderer,
    kDriverCapturer,
    kDriverRenderer,
    kThrows
};

struct KindCase {
    const char* name;
    bool capture;  // CreateCapturer, else CreateRenderer
    uint32_t kind;
    std::wstring deviceId;
    const char* fault;  // injected into this call, null for none
    Outcome outcome;
    const char* what;  // the exception's text
    Texts traces;
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

const std::wstring kUnknownId = L"{0.0.1.00000000}.{no-such-device}";

const KindCase kKindCases[] = {
    {"capturer_of_microphone",
     true,
     EP_CAP_MEDIADEVICE_MIC,
     kMicId,
     nullptr,
     Outcome::kDeviceCapturer,
     nullptr,
     {}},
    {"capturer_of_loopback",
     true,
     EP_CAP_MEDIADEVICE_LOOP,
     kSpeakerId,
     nullptr,
     Outcome::kDeviceCapturer,
     nullptr,
     {}},
    {"capturer_of_unknown_device",
     true,
     EP_CAP_MEDIADEVICE_MIC,
     kUnknownId,
     nullptr,
     Outcome::kNull,
     nullptr,
     {L"Unable to get device by Id " + kUnknownId + L". ErrorRes: 0x80070490",
      L"Unable to create EP_CAP_MEDIADEVICE_MIC, id: " + kUnknownId + L", err: 80070490"}},
    {"loopback_of_empty_id",
     true,
     EP_CAP_MEDIADEVICE_LOOP,
     L"",
     nullptr,
     Outcome::kNull,
     nullptr,
     {L"Unable to get device by Id . ErrorRes: 0x80070490",
      L"Unable to create EP_CAP_MEDIADEVICE_LOOP, id: , err: 80070490"}},
    {"capturer_without_enumerator",
     true,
     EP_CAP_MEDIADEVICE_MIC,
     kMicId,
     "CoCreateInstance",
     Outcome::kNull,
     nullptr,
     {L"Unable to instantiate device enumerator, hr: 0x80004005",
      L"Unable to create EP_CAP_MEDIADEVICE_MIC, id: " + kMicId + L", err: 80004005"}},
    {"capturer_of_driver",
     true,
     EP_CAP_SORVADEVICE,
     L"",
     nullptr,
     Outcome::kDriverCapturer,
     nullptr,
     {}},
    {"capturer_of_file",
     true,
     EP_CAP_FILE,
     L"",
     nullptr,
     Outcome::kThrows,
     "No implemented EP_CAP_FILE",
     {L"Unable to create EP_CAP_FILE"}},
    {"capturer_of_render_device",
     true,
     EP_REND_MEDIADEVICE,
     kSpeakerId,
     nullptr,
     Outcome::kNull,
     nullptr,
     {}},
    {"capturer_of_render_driver",
     true,
     EP_REND_SORVADEVICE,
     L"",
     nullptr,
     Outcome::kNull,
     nullptr,
     {}},
    {"capturer_of_render_file", true, EP_REND_FILE, L"", nullptr, Outcome::kNull, nullptr, {}},
    {"capturer_of_unknown_kind", true, 7, kMicId, nullptr, Outcome::kNull, nullptr, {}},
    {"renderer_of_speaker",
     false,
     EP_REND_MEDIADEVICE,
     kSpeakerId,
     nullptr,
     Outcome::kDeviceRenderer,
     nullptr,
     {}},
    {"renderer_of_unknown_device",
     false,
     EP_REND_MEDIADEVICE,
     kUnknownId,
     nullptr,
     Outcome::kNull,
     nullptr,
     {L"Unable to get device by Id " + kUnknownId + L". ErrorRes: 0x80070490",
      L"Unable to create EP_REND_MEDIADEVICE, id: " + kUnknownId + L", err: 80070490"}},
    {"renderer_lookup_fails",
     false,
     EP_REND_MEDIADEVICE,
     kSpeakerId,
     "IMMDeviceEnumerator::GetDevice",
     Outcome::kNull,
     nullptr,
     {L"Unable to get device by Id " + kSpeakerId + L". ErrorRes: 0x80004005",
      L"Unable to create EP_REND_MEDIADEVICE, id: " + kSpeakerId + L", err: 80004005"}},
    {"renderer_of_driver",
     false,
     EP_REND_SORVADEVICE,
     L"",
     nullptr,
     Outcome::kDriverRenderer,
     nullptr,
     {}},
    {"renderer_of_file",
     false,
     EP_REND_FILE,
     L"",
     nullptr,
     Outcome::kThrows,
     "No implemented EP_REND_FILE",
     {L"Unable to create EP_REND_FILE"}},
    {"renderer_of_microphone",
     false,
     EP_CAP_MEDIADEVICE_MIC,
     kMicId,
     nullptr,
     Outcome::kNull,
     nullptr,
     {}},
    {"renderer_of_loopback",
     false,
     EP_CAP_MEDIADEVICE_LOOP,
     kSpeakerId,
     nullptr,
     Outcome::kNull,
     nullptr,
     {}},
    {"renderer_of_capture_driver",
     false,
     EP_CAP_SORVADEVICE,
     L"",
     nullptr,
     Outcome::kNull,
     nullptr,
     {}},
    {"renderer_of_capture_file", false, EP_CAP_FILE, L"", nullptr, Outcome::kNull, nullptr, {}},
    {"renderer_of_unknown_kind",
     false,
     0xFFFFFFFFu,
     kSpeakerId,
     nullptr,
     Outcome::kNull,
     nullptr,
     {}},
};

// The audio world and a reset driver; every counter back at its start at the end.
class FactoryFixture : public MediaFixture {
  protected:
    void SetUp() override {
        drv::Reset();
        MediaFixture::SetUp();
    }
    void TearDown() override {
        drv::Reset();
        MediaFixture::TearDown();
    }
};

class FactoryKinds : public FactoryFixture, public ::testing::WithParamInterface<KindCase> {};

TEST_P(FactoryKinds, GiveWhatTheKindAsksFor) {
    const KindCase& c = GetParam();
    const EndpointDesc desc{c.deviceId, static_cast<EndpointKind>(c.kind)};
    TakeTraces();
    if (c.fault != nullptr)
        winshim::InjectFault(c.fault, static_cast<std::uint32_t>(E_FAIL));
    std::unique_ptr<ICapturer> capturer;
    std::unique_ptr<IRenderer> renderer;
    try {
        if (c.capture)
            capturer.reset(EndpointProvider::CreateCapturer(desc, 1));
        else
            renderer.reset(EndpointProvider::CreateRenderer(desc, 0));
        EXPECT_NE(c.outcome, Outcome::kThrows) << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(c.outcome, Outcome::kThrows);
        EXPECT_STREQ(e.what(), c.what);
    }
    EXPECT_EQ(TakeTraces(), c.traces);
    switch (c.outcome) {
        case Outcome::kNull:
        case Outcome::kThrows:
            EXPECT_EQ(capturer, nullptr);
            EXPECT_EQ(renderer, nullptr);
            break;
        case Outcome::kDeviceCapturer:
            EXPECT_NE(dynamic_cast<MediaDeviceCapturer*>(capturer.get()), nullptr);
            break;
        case Outcome::kDeviceRenderer:
            EXPECT_NE(dynamic_cast<MediaDeviceRenderer*>(renderer.get()), nullptr);
            break;
        case Outcome::kDriverCapturer:
            EXPECT_NE(dynamic_cast<SorvaDeviceCapturer*>(capturer.get()), nullptr);
            break;
        case Outcome::kDriverRenderer:
            EXPECT_NE(dynamic_cast<SorvaDeviceRenderer*>(renderer.get()), nullptr);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         FactoryKinds,
                         ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

using FactoryDriverKinds = FactoryFixture;

// The driver kinds are built whether or not a driver is there; Initialize tells.
TEST_F(FactoryDriverKinds, BuiltWithAndWithoutADriver) {
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "driver installed" : "no driver");
        drv::Reset();
        if (installed)
            drv::Install();
        TakeTraces();
        std::unique_ptr<ICapturer> capturer(
            EndpointProvider::CreateCapturer({L"", EP_CAP_SORVADEVICE}, 1));
        std::unique_ptr<IRenderer> renderer(
            EndpointProvider::CreateRenderer({L"", EP_REND_SORVADEVICE}, 0));
        ASSERT_NE(capturer, nullptr);
        ASSERT_NE(renderer, nullptr);
        EXPECT_TRUE(TakeTraces().empty()) << "the factory checks nothing";
        const HRESULT expected = installed ? S_OK : E_FAIL;
        EXPECT_EQ(capturer->Initialize(3), expected);
        EXPECT_EQ(renderer->Initialize(3), expected);
        const Texts none = installed ? Texts{}
                                     : Texts{L"Unable to fetch sorva device interface size",
                                             L"Unable to find sorva device id",
                                             L"Unable to initialize sorva capture device, hr: "
                                             L"0x80004005",
                                             L"Unable to fetch sorva device interface size",
                                             L"Unable to find sorva device id",
                                             L"Unable to initialize sorva render device, hr: "
                                             L"0x80004005"};
        EXPECT_EQ(TakeTraces(), none);
        capturer->Stop();
        renderer->Stop();
        capturer->Destroy();
        renderer->Destroy();
    }
}

}  // namespace

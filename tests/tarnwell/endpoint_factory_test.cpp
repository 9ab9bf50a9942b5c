// The endpoint factory's kinds table: what each kind gives from each factory, and the traces.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "endpointprovider.h"
#include "sorva_fixture.h"
#include "sorvadevicecapturer.h"
#include "sorvadevicerenderer.h"

namespace {

namespace drv = winshim::driver;
using namespace Tarnwell;
using Texts = std::vector<std::wstring>;

enum class Outcome { kNull, kDriverCapturer, kDriverRenderer, kThrows };

struct KindCase {
    const char* name;
    bool capture;  // CreateCapturer, else CreateRenderer
    uint32_t kind;
    Outcome outcome;
    const char* what;  // the exception's text
    Texts traces;
};

const KindCase kKindCases[] = {
    {"capturer_of_driver", true, EP_CAP_SORVADEVICE, Outcome::kDriverCapturer, nullptr, {}},
    {"capturer_of_file",
     true,
     EP_CAP_FILE,
     Outcome::kThrows,
     "No implemented EP_CAP_FILE",
     {L"Unable to create EP_CAP_FILE"}},
    {"capturer_of_render_device", true, EP_REND_MEDIADEVICE, Outcome::kNull, nullptr, {}},
    {"capturer_of_render_driver", true, EP_REND_SORVADEVICE, Outcome::kNull, nullptr, {}},
    {"capturer_of_render_file", true, EP_REND_FILE, Outcome::kNull, nullptr, {}},
    {"capturer_of_unknown_kind", true, 7, Outcome::kNull, nullptr, {}},
    {"renderer_of_driver", false, EP_REND_SORVADEVICE, Outcome::kDriverRenderer, nullptr, {}},
    {"renderer_of_file",
     false,
     EP_REND_FILE,
     Outcome::kThrows,
     "No implemented EP_REND_FILE",
     {L"Unable to create EP_REND_FILE"}},
    {"renderer_of_microphone", false, EP_CAP_MEDIADEVICE_MIC, Outcome::kNull, nullptr, {}},
    {"renderer_of_loopback", false, EP_CAP_MEDIADEVICE_LOOP, Outcome::kNull, nullptr, {}},
    {"renderer_of_capture_driver", false, EP_CAP_SORVADEVICE, Outcome::kNull, nullptr, {}},
    {"renderer_of_capture_file", false, EP_CAP_FILE, Outcome::kNull, nullptr, {}},
    {"renderer_of_unknown_kind", false, 0xFFFFFFFFu, Outcome::kNull, nullptr, {}},
};

class FactoryKinds : public SorvaFixture, public ::testing::WithParamInterface<KindCase> {};

TEST_P(FactoryKinds, GiveWhatTheKindAsksFor) {
    const KindCase& c = GetParam();
    const EndpointDesc desc{L"{0.0.0.00000000}.{unused}", static_cast<EndpointKind>(c.kind)};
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

using FactoryDriverKinds = SorvaFixture;

// The driver kinds are built whether or not a driver is there; Initialize tells.
TEST_F(FactoryDriverKinds, BuiltWithAndWithoutADriver) {
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "driver installed" : "no driver");
        drv::Reset();
        if (installed)
            drv::Install();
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

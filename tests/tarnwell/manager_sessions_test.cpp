// The stream manager with its production parts: real stream sessions over scripted endpoints and
// the library with a passthrough model, the clock moved by hand. Each row asserts the host's
// notifications, the final state and that every platform object was given back.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "manager_harness.h"
#include "passthrough_library.h"
#include "scripted_endpoints.h"
#include "streammanagerparts.h"
#include "sync_helpers.h"
#include "twmixformat.h"
#include "twmsg.h"
#include "wave_formats.h"
#include "winshim/control.h"

namespace {

using namespace std::chrono_literals;
using manager_test::HostCallback;
using manager_test::Note;
using test_formats::Kind;

constexpr HRESULT kDeviceGone = static_cast<HRESULT>(0x88890004u);

struct Rig {
    Rig()
        : capture(std::make_shared<test_endpoints::CaptureScript>()),
          render(std::make_shared<test_endpoints::RenderScript>()),
          clock(std::make_shared<int64_t>(1000)) {
        capture->format = test_formats::MakeFormat(Kind::Pcm, 16, 2, 48000);
        render->format = test_formats::MakeFormat(Kind::Float, 32, 2, 48000);
        HostCallback::Instance().Clear();
        Tarnwell::EndpointSource source{
            [c = capture](const Tarnwell::EndpointDesc&, uint32_t) -> Tarnwell::ICapturer* {
                return new test_endpoints::ScriptedCapturer(c);
            },
            [r = render](const Tarnwell::EndpointDesc&, uint32_t) -> Tarnwell::IRenderer* {
                return new test_endpoints::ScriptedRenderer(r);
            }};
        Tarnwell::StreamManagerParts parts = Tarnwell::MakeStreamManagerParts(source);
        parts.clock = [c = clock] { return *c; };
        parts.pollPeriodMs = 3600'000;
        manager = std::make_unique<Tarnwell::OutboundStreamManager>(&HostCallback::Callback,
                                                                    std::move(parts));
    }
    void FailCapture(HRESULT hr) {
        std::lock_guard lock(capture->mutex);
        capture->initResult = hr;
    }
    void FailRender(HRESULT hr) {
        std::lock_guard lock(render->mutex);
        render->initResult = hr;
    }

    std::shared_ptr<test_endpoints::CaptureScript> capture;
    std::shared_ptr<test_endpoints::RenderScript> render;
    std::shared_ptr<int64_t> clock;
    std::unique_ptr<Tarnwell::OutboundStreamManager> manager;
};

using Step = std::function<void(Rig&)>;

const Step kReset = [](Rig& r) { r.manager->ResetWorkingDevice(7, L"mic"); };
const Step kRelease = [](Rig& r) { r.manager->Destroy(7); };
const Step kTick = [](Rig& r) { r.manager->Recovering(7, Tarnwell::NextNotificationSequence()); };
const Step kDisconnect = [](Rig& r) {
    r.manager->Disconnecting(7, Tarnwell::NextNotificationSequence());
};
const Step kFormatChange = [](Rig& r) {
    r.manager->Reload(7, Tarnwell::NextNotificationSequence());
};
const Step kActive = [](Rig& r) { r.manager->SetStreamActivityState(true); };
Step FailCapture(HRESULT hr) {
    return [=](Rig& r) { r.FailCapture(hr); };
}
Step FailRender(HRESULT hr) {
    return [=](Rig& r) { r.FailRender(hr); };
}
Step Advance(int64_t ms) {
    return [=](Rig& r) { *r.clock += ms; };
}
const Step kZeroChannels = [](Rig& r) {
    std::lock_guard lock(r.capture->mutex);
    r.capture->format.Format.nChannels = 0;
};

struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<Note> notes;
    uint32_t state;
    bool captureStarted;
};

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

const Note kCreated{7, 0x30000, S_OK, L"Session created"};

const Row kRows[] = {
    {"BuildsInactive", {kReset}, {kCreated}, 1, false},
    {"BuildsActiveAndStartsTheEndpoints", {kActive, kReset}, {kCreated}, 1, true},
    {"ActivityAfterTheBuild", {kReset, kActive}, {kCreated}, 1, true},
    {"ReleaseEndsTheSession",
     {kActive, kReset, kRelease},
     {kCreated, {7, 0x40000, S_OK, L"Session destroyed"}},
     0,
     false},
    {"CaptureRefusesThenRecovers",
     {FailCapture(kDeviceGone), kReset, Advance(200), kTick, FailCapture(S_OK), Advance(200),
      kTick},
     {{7, 0x60000, kDeviceGone, L"Session create failure"}, kCreated},
     1,
     false},
    {"RenderRefusesUntilTheWindowCloses",
     {FailRender(kDeviceGone), kReset, Advance(1000), kTick, Advance(1), kTick},
     {{7, 0x60000, kDeviceGone, L"Session create failure"},
      {7, 0x10000, kDeviceGone, L"Recovering failed"}},
     0,
     false},
    {"UnusableCaptureFormatFailsTheBuild",
     {kZeroChannels, kReset},
     {{7, 0x60000, Tarnwell::kMixFormatUnsupported, L"Session create failure"}},
     2,
     false},
    {"LostDeviceRebuilt", {kActive, kReset, kDisconnect}, {kCreated}, 1, true},
    {"LostDeviceNotRebuilt",
     {kActive, kReset, FailCapture(kDeviceGone), kDisconnect},
     {kCreated, {7, 0x20000, kDeviceGone, L"Session disconnected"}},
     0,
     false},
    {"FormatChangeRebuildFails",
     {kReset, FailCapture(kDeviceGone), kFormatChange},
     {kCreated, {7, 0x70000, kDeviceGone, L"Session reload failure"}},
     3,
     false},
};

class ManagerOverSessions : public testing::TestWithParam<Row> {};

TEST_P(ManagerOverSessions, Row) {
    const Row& row = GetParam();
    PassthroughLibrary library;
    ASSERT_EQ(library.result, S_OK);
    const winshim::Counters before = winshim::GetCounters();
    RunWithin(
        20s,
        [&] {
            Rig rig;
            for (const Step& step : row.steps)
                step(rig);
            EXPECT_EQ(HostCallback::Instance().Notes(), row.notes);
            EXPECT_EQ(rig.manager->GetState(), row.state);
            {
                std::lock_guard lock(rig.capture->mutex);
                EXPECT_EQ(rig.capture->started, row.captureStarted);
            }
            rig.manager.reset();
            std::lock_guard lock(rig.capture->mutex);
            EXPECT_EQ(rig.capture->destroys, rig.capture->initializes);  // every endpoint ended
        },
        row.name);
    const winshim::Counters after = winshim::GetCounters();
    EXPECT_EQ(after.openHandles, before.openHandles);
    EXPECT_EQ(after.apartmentThreads, before.apartmentThreads);
    EXPECT_EQ(after.mmcssRegistrations, before.mmcssRegistrations);
    EXPECT_EQ(after.taskMemBlocks, before.taskMemBlocks);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         ManagerOverSessions,
                         testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

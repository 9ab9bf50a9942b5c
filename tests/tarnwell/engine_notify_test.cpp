// The engine's routing of internal notifications, over the stand-in's world (the driver and one
// speaker) with a passthrough model: a duck reaches the host only while it is about the live
// session, and a code the engine does not know is only traced. Each notification is made (and
// so stamped) at the moment the test names, then handed to the engine's queue as the endpoints
// hand theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager_harness.h"
#include "passthrough_models.h"
#include "platform/audio_support.h"
#include "support/temp_dir.h"
#include "trace_capture.h"
#include "twengine.h"
#include "twmsg.h"
#include "winshim/driver.h"

namespace {

using manager_test::HostCallback;
using manager_test::Note;
using Tarnwell::TWErrMsg;

class EngineNotifications : public AudioWorldTest {
  protected:
    void SetUp() override {
        AudioWorldTest::SetUp();
        winshim::driver::Install();
        HostCallback::Instance().Clear();
        const std::string folder = dir_.str();
        const std::string config = WritePassthroughModels(folder);
        engine_ = std::make_unique<Tarnwell::TWEngine>();
        engine_->Post(std::make_shared<Tarnwell::TWInitReqMessage>(
                          std::wstring(config.begin(), config.end()),
                          std::wstring(folder.begin(), folder.end()), &HostCallback::Callback),
                      false);
        ASSERT_TRUE(HostCallback::Instance().WaitFor(1));
    }
    void TearDown() override {
        engine_.reset();
        winshim::driver::Reset();
        AudioWorldTest::TearDown();
    }

  public:
    // Posts a request of the inbound direction and waits until every request so far was handled.
    void Request(std::shared_ptr<Tarnwell::TWMsgBase> message) {
        engine_->Post(std::move(message), false);
        Barrier();
    }
    void Barrier() {
        const std::wstring text = L"Unable to set unknown inbound feature: 99 (1)";
        const std::size_t before = traces_.Count(text);
        engine_->Post(std::make_shared<Tarnwell::TWSetFeatureStateReqMsg>(1, 99, true), false);
        ASSERT_TRUE(traces_.sink->WaitFor(
            [&](const std::vector<P7_Record>& records) {
                return std::count_if(records.begin(), records.end(), [&](const P7_Record& r) {
                           return r.text == text;
                       }) > static_cast<std::ptrdiff_t>(before);
            },
            kPatience));
    }
    void Open(uint32_t id) {
        Request(std::make_shared<Tarnwell::TWSessSetDeviceReqMsg>(1, id, kSpeaker));
    }
    void Release(uint32_t id) { Request(std::make_shared<Tarnwell::TWSessReleaseReqMsg>(1, id)); }
    // An internal notification handed to the engine as NotifyInternalError hands it: urgent.
    void Deliver(std::shared_ptr<TWErrMsg> message) {
        engine_->Post(std::move(message), true);
        Barrier();
    }

  protected:
    test_support::TempDir dir_;
    TraceCapture traces_;
    std::unique_ptr<Tarnwell::TWEngine> engine_;
};

const Note kInitialized{0, 2, S_OK, L"Initialized"};
const Note kCreated5{5, 0x300, S_OK, L"Session created"};
const Note kDucked5{5, 0x800, S_OK, L"Audio render session ducked"};

// A duck of session 5, posted while 5 was live, and what happened before the engine took it.
struct DuckRow {
    const char* name;
    std::function<void(EngineNotifications&)> meanwhile;
    std::vector<Note> notes;
};

void PrintTo(const DuckRow& r, std::ostream* os) {
    *os << r.name;
}

class Ducks : public EngineNotifications, public testing::WithParamInterface<DuckRow> {};

TEST_P(Ducks, ReachTheHostOnlyForTheLiveSession) {
    const DuckRow& row = GetParam();
    RunWithin(
        kPatience,
        [&] {
            Open(5);
            auto duck = std::make_shared<TWErrMsg>(0x700, Tarnwell::kTextDucked, 5);
            row.meanwhile(*this);
            Deliver(duck);
        },
        row.name);
    EXPECT_EQ(HostCallback::Instance().Notes(), row.notes);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Ducks,
    testing::Values(
        DuckRow{"OfTheLiveSession",
                [](EngineNotifications&) {},
                {kInitialized, kCreated5, kDucked5}},
        DuckRow{"OfASessionReplacedByAnother",
                [](EngineNotifications& f) { f.Open(6); },
                {kInitialized,
                 kCreated5,
                 {5, 0x400, S_OK, L"Session terminated"},
                 {6, 0x300, S_OK, L"Session created"}}},
        DuckRow{"OfASessionReplacedUnderItsOwnId",
                [](EngineNotifications& f) { f.Open(5); },
                {kInitialized, kCreated5, {5, 0x400, S_OK, L"Session terminated"}, kCreated5}},
        DuckRow{"OfAReleasedSession",
                [](EngineNotifications& f) { f.Release(5); },
                {kInitialized, kCreated5, {5, 0x400, S_OK, L"Session destroyed"}}}),
    [](const testing::TestParamInfo<DuckRow>& info) { return std::string(info.param.name); });

// Codes outside the engine's table: the warning, nothing else.
TEST_F(EngineNotifications, AnUnknownCodeIsOnlyTraced) {
    for (const uint32_t code : {0x800u, 0x1u}) {
        SCOPED_TRACE(code);
        RunWithin(
            kPatience, [&] { Deliver(std::make_shared<TWErrMsg>(code, L"odd", 5)); },
            "unknown code");
        const wchar_t* format = L"Unhandled internal error for session (5), error: 0x%08x (odd)";
        wchar_t text[96];
        swprintf(text, 96, format, code);
        const auto records = traces_.sink->WithText(text);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, EP7TRACE_LEVEL_WARNING);
    }
    EXPECT_EQ(HostCallback::Instance().Notes(), std::vector<Note>{kInitialized});
}

}  // namespace

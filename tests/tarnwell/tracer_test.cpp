// The engine's tracer: creation on the shared client, the trace statement, release.
#include <gtest/gtest.h>

#include <string>

#include "platform_probe.h"
#include "trace_capture.h"
#include "tw7logger.h"

namespace {

using Tarnwell::g_logger;
using Tarnwell::TW7Logger;

class TracerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        probe::ClearFaults();
        Tarnwell::SetTraceThreshold(Tarnwell::TW_LEVEL_TRACE);
        TW7Logger::ReleaseInstance();
    }
};

TEST_F(TracerTest, TraceCarriesLevelModuleChannelPositionAndText) {
    TraceCapture capture;
    ASSERT_TRUE(g_logger.load());
    const int line = __LINE__ + 1;
    TWTRACE(Tarnwell::TW_LEVEL_WARNING, L"dev %s (%S) %d 0x%08x %lld", L"mic-\u00e9",
            "boom \xc3\xbc", 42, 0xBEEFu, -3LL);

    const auto records = capture.sink->Records();
    ASSERT_EQ(records.size(), 1u);
    const P7_Record& r = records[0];
    EXPECT_EQ(r.level, EP7TRACE_LEVEL_WARNING);
    EXPECT_EQ(r.channel, L"TW");
    EXPECT_EQ(r.module, L"Common");
    EXPECT_EQ(r.traceId, 0);
    EXPECT_EQ(r.line, line);
    EXPECT_EQ(r.file, "tests/tarnwell/tracer_test.cpp");
    EXPECT_EQ(r.function,
              "{anonymous}::TracerTest_TraceCarriesLevelModuleChannelPositionAndText_"
              "Test::TestBody");
    EXPECT_EQ(r.text, L"dev mic-\u00e9 (boom \u00fc) 42 0x0000beef -3");
}

TEST_F(TracerTest, EveryLevelIsPassedOn) {
    TraceCapture capture;
    TWTRACE(Tarnwell::TW_LEVEL_TRACE, L"t");
    TWTRACE(Tarnwell::TW_LEVEL_DEBUG, L"d");
    TWTRACE(Tarnwell::TW_LEVEL_INFO, L"i");
    TWTRACE(Tarnwell::TW_LEVEL_WARNING, L"w");
    TWTRACE(Tarnwell::TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"e", static_cast<HRESULT>(E_FAIL));
    const auto records = capture.sink->Records();
    ASSERT_EQ(records.size(), 5u);
    for (int level = 0; level < 5; ++level)
        EXPECT_EQ(records[level].level, static_cast<eP7Trace_Level>(level));
    EXPECT_EQ(records[4].text, L"e, hr: 0x80004005");
}

int g_evaluations = 0;
const wchar_t* Evaluated() {
    ++g_evaluations;
    return L"x";
}

TEST_F(TracerTest, WithoutSharedClientTracingIsOffAndSaysSo) {
    const auto before = probe::GetCounters();
    ::testing::internal::CaptureStdout();
    TW7Logger::CreateInstance();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Failed to initialize create logger: Fail to get logger shared instance\n");
    EXPECT_FALSE(g_logger.load());

    g_evaluations = 0;
    TWTRACE(Tarnwell::TW_LEVEL_ERROR, L"%s", Evaluated());
    EXPECT_EQ(g_evaluations, 0);  // the arguments of a statement are not evaluated while off
    EXPECT_EQ(probe::GetCounters().traceChannels, before.traceChannels);
}

// Below the threshold a statement is dropped before its arguments are evaluated.
TEST_F(TracerTest, ThresholdDropsLowerLevelsBeforeEvaluating) {
    TraceCapture capture;
    Tarnwell::SetTraceThreshold(Tarnwell::TW_LEVEL_WARNING);
    struct Case {
        eP7Trace_Level level;
        bool written;
    };
    for (const Case& c :
         {Case{Tarnwell::TW_LEVEL_TRACE, false}, Case{Tarnwell::TW_LEVEL_DEBUG, false},
          Case{Tarnwell::TW_LEVEL_INFO, false}, Case{Tarnwell::TW_LEVEL_WARNING, true},
          Case{Tarnwell::TW_LEVEL_ERROR, true}}) {
        SCOPED_TRACE(static_cast<int>(c.level));
        g_evaluations = 0;
        const auto before = capture.sink->Records().size();
        TWTRACE(c.level, L"%s", Evaluated());
        EXPECT_EQ(g_evaluations, c.written ? 1 : 0);
        EXPECT_EQ(capture.sink->Records().size(), before + (c.written ? 1 : 0));
    }
    Tarnwell::SetTraceThreshold(Tarnwell::TW_LEVEL_TRACE);
    TWTRACE(Tarnwell::TW_LEVEL_TRACE, L"all again");
    EXPECT_EQ(capture.Count(L"all again"), 1u);
}

TEST_F(TracerTest, ChannelFailureReleasesTheClient) {
    auto sink = std::make_shared<P7_Memory_Sink>();
    IP7_Client* client = P7_Create_Client(sink);
    ASSERT_TRUE(P7_Share_Client(client, L"Tarnwell"));
    const auto references = P7_Client_References(client);

    probe::InjectFault("P7_Create_Trace", 0);
    ::testing::internal::CaptureStdout();
    TW7Logger::CreateInstance();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Failed to initialize create logger: Fail to get create trace\n");
    EXPECT_FALSE(g_logger.load());
    EXPECT_EQ(P7_Client_References(client), references);

    // The next creation tries again and succeeds.
    TW7Logger::CreateInstance();
    EXPECT_TRUE(g_logger.load());
    TW7Logger::ReleaseInstance();
    P7_Unshare_Client(L"Tarnwell");
    EXPECT_EQ(client->Release(), 0);
    EXPECT_TRUE(sink->Records().empty());
}

TEST_F(TracerTest, OneTracerPerCreationAndReleaseGivesEverythingBack) {
    const auto before = probe::GetCounters();
    {
        TraceCapture capture;
        const auto held = P7_Client_References(capture.client);
        TW7Logger::CreateInstance();  // one exists: nothing happens
        EXPECT_EQ(probe::GetCounters().traceChannels, before.traceChannels + 1);
        EXPECT_EQ(P7_Client_References(capture.client), held);

        TW7Logger::ReleaseInstance();
        EXPECT_FALSE(g_logger.load());
        EXPECT_EQ(probe::GetCounters().traceChannels, before.traceChannels);
        EXPECT_EQ(P7_Client_References(capture.client), held - 2);  // tracer and channel

        TW7Logger::CreateInstance();  // after a release, a new channel on the same client
        EXPECT_EQ(probe::GetCounters().traceChannels, before.traceChannels + 1);
        TWTRACE(Tarnwell::TW_LEVEL_INFO, L"again");
        EXPECT_EQ(capture.Count(L"again"), 1u);
    }
    EXPECT_EQ(probe::GetCounters().traceChannels, before.traceChannels);
    EXPECT_EQ(probe::GetCounters().traceClients, before.traceClients);
}

TEST(TraceFunctionName, QualifiedNameFromSignature) {
    struct Case {
        const char* signature;
        const char* name;
    };
    const Case cases[] = {
        {"void Tarnwell::TWMsgQueue::DispatchLoop()", "Tarnwell::TWMsgQueue::DispatchLoop"},
        {"Tarnwell::TWMsgQueue::TWMsgQueue()", "Tarnwell::TWMsgQueue::TWMsgQueue"},
        {"virtual Tarnwell::TWMsgQueue::~TWMsgQueue()", "Tarnwell::TWMsgQueue::~TWMsgQueue"},
        {"bool Tarnwell::NotifyInternalError(uint32_t, uint32_t, const wchar_t*)",
         "Tarnwell::NotifyInternalError"},
        {"void N::X::f() const", "N::X::f"},
        {"T N::X::g(T) [with T = int]", "N::X::g"},
        {"bool N::X::operator()(int)", "N::X::operator()"},
        {"void N::{anonymous}::anon(int (*)(int))", "N::{anonymous}::anon"},
        {"std::map<int, std::basic_string<char> > N::h(std::pair<int, int>)", "N::h"},
        {"N::X::f() const::<lambda()>", "N::X::f() const::<lambda()>"},
        {"main", "main"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Tarnwell::TraceFunctionName(c.signature).c_str(), c.name) << c.signature;
    EXPECT_STREQ(Tarnwell::TraceFunctionName(nullptr).c_str(), "");
}

}  // namespace

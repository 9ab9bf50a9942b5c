// Decoding of messages into handler calls.
#include <gtest/gtest.h>

#include <memory>

#include "recording_engine.h"
#include "trace_capture.h"
#include "twmsg.h"

namespace {

using namespace Tarnwell;

void NoCallback(uint32_t, uint32_t, HRESULT, const wchar_t*) {}

TEST(AsyncApi, EachMessageReachesItsHandlerWithItsFields) {
    RecordingEngine engine;
    struct Case {
        std::shared_ptr<TWMsgBase> message;
        const wchar_t* call;
    };
    const Case cases[] = {
        {std::make_shared<TWInitReqMessage>(L"cfg.json", L"models", &NoCallback),
         L"init cfg.json models cb"},
        {std::make_shared<TWInitReqMessage>(L"c", L"m", nullptr), L"init c m null"},
        {std::make_shared<TWSessSetDeviceReqMsg>(1, 7, L"{dev}"), L"set 1 7 {dev}"},
        {std::make_shared<TWRecSessReqMsg>(0, 8, L"mic", L"a.wav", L"b.wav", L"c.wav"),
         L"rec 0 8 mic a.wav b.wav c.wav"},
        {std::make_shared<TWSessReleaseReqMsg>(5, 9), L"release 5 9"},
        {std::make_shared<TWSetActivityStateReqMsg>(1, true), L"activity 1 on"},
        {std::make_shared<TWSetFeatureStateReqMsg>(0, 1, false), L"feature 0 1 off"},
        {std::make_shared<TWErrMsg>(0x20000u, L"Audio render session disconnected", 4u),
         L"internal 4 131072 Audio render session disconnected"},
    };
    // OnMsg is called here directly, on this thread; the dispatcher stays idle.
    for (const Case& c : cases)
        engine.OnMsg(c.message);
    const auto calls = engine.Calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i], cases[i].call);
    EXPECT_EQ(cases[2].message.use_count(), 1);  // the handler kept no reference
}

TEST(AsyncApi, UnknownRequestIsTracedAndDropped) {
    TraceCapture capture;
    RecordingEngine engine;
    engine.OnMsg(std::make_shared<TWReqMsg>(6));
    // A type id whose class does not match is unknown too.
    engine.OnMsg(std::make_shared<TWDirReqMsg>(kReqSetActivityState, 1));
    EXPECT_TRUE(engine.Calls().empty());
    const auto unknown = capture.sink->WithText(L"Unknown message 0 (6)");
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].level, EP7TRACE_LEVEL_ERROR);
    EXPECT_EQ(capture.Count(L"Unknown message 0 (4)"), 1u);
}

TEST(AsyncApi, HandlerExceptionsAreTracedAndTheNextMessageRuns) {
    TraceCapture capture;
    RecordingEngine engine;
    engine.Post(std::make_shared<TWSessReleaseReqMsg>(98, 1), false);
    engine.Post(std::make_shared<TWSessReleaseReqMsg>(97, 2), false);
    engine.Post(std::make_shared<TWSetFeatureStateReqMsg>(1, 1, true), false);
    ASSERT_TRUE(engine.WaitCalls(3));
    EXPECT_EQ(engine.Calls().back(), L"feature 1 1 on");
    EXPECT_EQ(capture.Count(L"Exception while dispathning engine async request boom"), 1u);
    EXPECT_EQ(capture.Count(L"Unknown exception while dispathning engine async request"), 1u);
    EXPECT_EQ(capture.Count(L"Message handler unknown exception"), 0u);  // OnMsg let nothing out
}

TEST(AsyncApi, PostedRequestsRunOnTheDispatcherInOrder) {
    RecordingEngine engine;
    engine.Post(std::make_shared<TWInitReqMessage>(L"c", L"m", nullptr), false);
    engine.Post(std::make_shared<TWSessSetDeviceReqMsg>(0, 7, L"id"), false);
    engine.Post(std::make_shared<TWSessReleaseReqMsg>(0, 7), false);
    ASSERT_TRUE(engine.WaitCalls(3));
    EXPECT_EQ(engine.Calls(),
              (std::vector<std::wstring>{L"init c m null", L"set 0 7 id", L"release 0 7"}));
}

}  // namespace

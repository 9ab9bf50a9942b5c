// The globals contract of starting and stopping the engine: the inbox is published right after
// the engine and withdrawn before the engine goes, so an event after Destroy is refused untraced.
#include <gtest/gtest.h>

#include <memory>

#include "trace_capture.h"
#include "twengine.h"
#include "twglobals.h"
#include "twlifecycle.h"
#include "twmsg.h"

namespace {

using namespace Tarnwell;

TEST(LifecycleTest, TheInboxFollowsTheEngineAndEventsAfterStopAreRefusedUntraced) {
    TraceCapture capture;
    ASSERT_EQ(StartEngine(std::make_shared<TWInitReqMessage>(L"", L"", nullptr)), S_OK);
    {
        std::lock_guard lock(g_apiMutex);
        ASSERT_TRUE(g_engine);
        EXPECT_EQ(g_engineInbox.load(), g_engine->GetInbox());
    }
    EXPECT_TRUE(NotifyInternalError(3, 0x123, L"before"));
    EXPECT_EQ(StartEngine(std::make_shared<TWInitReqMessage>(L"", L"", nullptr)), E_UNEXPECTED);
    StopEngine();
    EXPECT_FALSE(g_engine);
    EXPECT_FALSE(g_engineInbox.load());

    TW7Logger::CreateInstance();  // the tracer is back on, the engine is not
    capture.sink->Clear();
    EXPECT_FALSE(NotifyInternalError(3, 0x700, L"after"));
    EXPECT_EQ(PostRequest(std::make_shared<TWSessReleaseReqMsg>(0, 7), L"Request"), E_PENDING);
    const auto records = capture.sink->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"Request, hr: 0x8000000a");
}

}  // namespace

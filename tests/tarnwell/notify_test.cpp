// NotifyInternalError: internal events reach the engine ahead of waiting requests, and a notifying
// thread never waits on an engine that is being torn down.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "recording_engine.h"
#include "sync_helpers.h"
#include "trace_capture.h"
#include "twglobals.h"
#include "twmsg.h"

namespace {

using namespace Tarnwell;

// Publishes an engine's inbox as Initialize does, and withdraws it at the end.
class NotifyTest : public ::testing::Test {
  protected:
    void TearDown() override { g_engineInbox.store(nullptr); }
};

TEST_F(NotifyTest, WithoutEngineReturnsFalseAndTracesNothing) {
    TraceCapture capture;
    EXPECT_FALSE(NotifyInternalError(5, 0x700, L"Audio render session ducked"));
    EXPECT_TRUE(capture.sink->Records().empty());
}

TEST_F(NotifyTest, EventRunsBeforeWaitingRequests) {
    TraceCapture capture;
    RecordingEngine engine;
    g_engineInbox.store(engine.GetInbox());
    engine.Post(std::make_shared<TWSetActivityStateReqMsg>(99, true), false);
    ASSERT_TRUE(engine.holding.Wait());
    engine.Post(std::make_shared<TWSessSetDeviceReqMsg>(0, 7, L"mic"), false);
    engine.Post(std::make_shared<TWSessReleaseReqMsg>(0, 7), false);

    EXPECT_TRUE(NotifyInternalError(5, 0x700, kTextDucked));
    const auto traced =
        capture.sink->WithText(L"NotifyError: 0x00000700 (Audio render session ducked)");
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].level, EP7TRACE_LEVEL_DEBUG);

    engine.gate.Open();
    ASSERT_TRUE(engine.WaitCalls(4));
    EXPECT_EQ(engine.Calls(), (std::vector<std::wstring>{
                                  L"activity 99 on", L"internal 5 1792 Audio render session ducked",
                                  L"set 0 7 mic", L"release 0 7"}));
}

TEST_F(NotifyTest, DescriptionIsCopiedAndNullReadsAsEmpty) {
    RecordingEngine engine;
    g_engineInbox.store(engine.GetInbox());
    {
        std::wstring text = L"Audio session recovering";
        EXPECT_TRUE(NotifyInternalError(3, 0x60000, text.c_str()));
        text.assign(text.size(), L'x');
    }
    EXPECT_TRUE(NotifyInternalError(4, 0x600, nullptr));
    ASSERT_TRUE(engine.WaitCalls(2));
    auto calls = engine.Calls();
    std::sort(calls.begin(), calls.end());  // urgent: either may run first
    EXPECT_EQ(calls[0], L"internal 3 393216 Audio session recovering");
    EXPECT_EQ(calls[1], L"internal 4 1536 ");
}

// Destroy holds g_apiMutex while it tears the engine down, and the teardown waits for the
// dispatcher. A handler that notifies (a ducked render endpoint started on the dispatcher) must not
// wait for that mutex, or the teardown never ends.
TEST_F(NotifyTest, NeverWaitsOnATeardownThatHoldsTheApiMutex) {
    auto engine = std::make_unique<RecordingEngine>();
    g_engineInbox.store(engine->GetInbox());
    std::promise<bool> notified;
    engine->whileHeld = [&] { notified.set_value(NotifyInternalError(1, 0x700, kTextDucked)); };
    engine->Post(std::make_shared<TWSetActivityStateReqMsg>(99, true), false);
    ASSERT_TRUE(engine->holding.Wait());

    RunWithin(
        kPatience,
        [&] {
            std::lock_guard lock(g_apiMutex);  // as Destroy
            engine->gate.Open();
            engine->StopWith(std::make_shared<TWErrMsg>(kInternalShutdown, kTextSuspending, 0u));
            engine.reset();
        },
        "engine teardown with a notifying handler");
    EXPECT_TRUE(notified.get_future().get());
}

TEST_F(NotifyTest, NotifyingThreadsDoNotWaitForTheApiMutex) {
    RecordingEngine engine;
    g_engineInbox.store(engine.GetInbox());
    std::lock_guard lock(g_apiMutex);  // held by a host thread for as long as it likes
    RunWithin(
        kPatience,
        [] {
            auto notifier = std::async(std::launch::async, [] {
                return NotifyInternalError(2, 0x300, kTextCaptureDisconnected);
            });
            EXPECT_TRUE(notifier.get());
        },
        "NotifyInternalError while g_apiMutex is held");
    ASSERT_TRUE(engine.WaitCalls(1));
}

TEST_F(NotifyTest, AnInboxLeftBehindByAGoneEngineRefuses) {
    {
        RecordingEngine engine;
        g_engineInbox.store(engine.GetInbox());
    }
    // The slot still holds the inbox of an engine whose queue is gone: the event is refused, and
    // nothing of the engine is touched.
    EXPECT_FALSE(NotifyInternalError(1, 0x200, kTextRenderDisconnected));
}

}  // namespace

// The message queue and its dispatcher thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform_probe.h"
#include "sync_helpers.h"
#include "trace_capture.h"
#include "twmsgqueue.h"

namespace {

using Tarnwell::TWMsgBase;
using Tarnwell::TWMsgQueue;

struct NumberMsg : TWMsgBase {
    explicit NumberMsg(int n) : n(n) {}
    const int n;
};

std::shared_ptr<TWMsgBase> Msg(int n) {
    return std::make_shared<NumberMsg>(n);
}

constexpr int kHold = 1000;        // handler waits on the gate
constexpr int kThrowStd = 2000;    // handler throws a standard exception
constexpr int kThrowOther = 3000;  // handler throws something else
constexpr int kPostNext = 4000;    // handler posts n + 1 (up to kPostNext + 9)

class RecordingQueue final : public TWMsgQueue {
  public:
    ~RecordingQueue() override { Stop(nullptr); }

    void OnMsg(std::shared_ptr<TWMsgBase> message) override {
        const int n = static_cast<const NumberMsg&>(*message).n;
        const int inside = ++inside_;
        {
            std::lock_guard lock(mutex_);
            maxInside_ = std::max(maxInside_, inside);
            handled_.push_back(n);
            inApartment_ = inApartment_ && probe::InApartment();
            changed_.notify_all();
        }
        if (n == kHold) {
            holding_.Open();
            gate.Wait();
        }
        --inside_;
        if (n == kThrowStd)
            throw std::runtime_error("handler failed");
        if (n == kThrowOther)
            throw 42;
        if (n >= kPostNext && n < kPostNext + 9)
            Post(Msg(n + 1), false);
    }

    bool WaitHandled(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return handled_.size() >= count; });
    }
    // Waits until the dispatcher is inside the kHold handler.
    bool WaitHolding() { return holding_.Wait(); }

    std::vector<int> Handled() {
        std::lock_guard lock(mutex_);
        return handled_;
    }
    int MaxInside() {
        std::lock_guard lock(mutex_);
        return maxInside_;
    }
    bool AlwaysInApartment() {
        std::lock_guard lock(mutex_);
        return inApartment_;
    }

    Gate gate;

  private:
    std::atomic<int> inside_{0};
    Gate holding_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> handled_;
    int maxInside_ = 0;
    bool inApartment_ = true;
};

class MsgQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { before_ = probe::GetCounters(); }
    void TearDown() override {
        probe::ClearFaults();
        EXPECT_EQ(probe::GetCounters().apartmentThreads, before_.apartmentThreads);
    }

    probe::Counters before_;
};

TEST_F(MsgQueueTest, RequestsRunOneAtATimeInPostingOrder) {
    RecordingQueue queue;
    for (int n = 1; n <= 50; ++n)
        queue.Post(Msg(n), false);
    ASSERT_TRUE(queue.WaitHandled(50));
    std::vector<int> expected(50);
    for (int n = 1; n <= 50; ++n)
        expected[n - 1] = n;
    EXPECT_EQ(queue.Handled(), expected);
    EXPECT_EQ(queue.MaxInside(), 1);
    EXPECT_TRUE(queue.AlwaysInApartment());
}

TEST_F(MsgQueueTest, PostsFromManyThreadsKeepEachThreadsOrder) {
    RecordingQueue queue;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&queue, t] {
            for (int i = 0; i < 100; ++i)
                queue.Post(Msg(t * 100 + i), false);
        });
    }
    for (auto& thread : posters)
        thread.join();
    ASSERT_TRUE(queue.WaitHandled(400));
    const auto handled = queue.Handled();
    for (int t = 0; t < 4; ++t) {
        std::vector<int> mine;
        std::copy_if(handled.begin(), handled.end(), std::back_inserter(mine),
                     [t](int n) { return n / 100 == t; });
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        EXPECT_EQ(mine.size(), 100u);
    }
    EXPECT_EQ(queue.MaxInside(), 1);
}

TEST_F(MsgQueueTest, UrgentMessagesRunBeforeWaitingRequestsLatestFirst) {
    RecordingQueue queue;
    queue.Post(Msg(kHold), false);
    ASSERT_TRUE(queue.WaitHolding());
    queue.Post(Msg(1), false);
    queue.Post(Msg(2), false);
    queue.Post(Msg(11), true);
    queue.Post(Msg(12), true);
    queue.gate.Open();
    ASSERT_TRUE(queue.WaitHandled(5));
    EXPECT_EQ(queue.Handled(), (std::vector<int>{kHold, 12, 11, 1, 2}));
}

TEST_F(MsgQueueTest, PostingFromAHandlerDoesNotBlock) {
    RecordingQueue queue;
    queue.Post(Msg(kPostNext), false);
    ASSERT_TRUE(queue.WaitHandled(10));
    EXPECT_EQ(queue.Handled().back(), kPostNext + 9);
}

TEST_F(MsgQueueTest, StopWhenIdleHandlesTheFinalMessageThenEnds) {
    TraceCapture capture;
    std::weak_ptr<TWMsgBase> late;
    {
        // A queue that has handled nothing is idle for sure (after a handler returns there is a
        // moment in which a Stop counts as "busy").
        RecordingQueue queue;
        queue.Stop(Msg(99));
        EXPECT_EQ(queue.Handled(), (std::vector<int>{99}));
        EXPECT_EQ(capture.Count(L"Message queue dispatcher complete"), 1u);

        auto message = Msg(100);
        late = message;
        queue.Post(std::move(message), false);  // after Stop: kept, never handled
        EXPECT_FALSE(late.expired());
        queue.Stop(nullptr);  // a second Stop does not wait
        EXPECT_EQ(queue.Handled(), (std::vector<int>{99}));
    }
    EXPECT_TRUE(late.expired());  // dropped with the queue
}

// Once stopped while idle, only the final message runs: an urgent message posted in the instant
// after Stop (a device event racing the engine's teardown) is never handled before it.
TEST_F(MsgQueueTest, StopWhenIdleRunsOnlyTheFinalMessageWhateverIsPostedAfterIt) {
    for (int round = 0; round < 200; ++round) {
        RecordingQueue queue;
        const auto inbox = queue.GetInbox();
        std::thread poster([&inbox] {
            while (inbox->State() == Tarnwell::kQueueRunning)
                std::this_thread::yield();
            inbox->Post(Msg(5), true);
        });
        queue.Stop(Msg(99));
        poster.join();
        ASSERT_EQ(queue.Handled(), (std::vector<int>{99})) << "round " << round;
    }
}

TEST_F(MsgQueueTest, StopWhileAHandlerRunsSkipsTheFinalMessage) {
    RecordingQueue queue;
    queue.Post(Msg(kHold), false);
    ASSERT_TRUE(queue.WaitHolding());
    queue.Post(Msg(1), false);
    std::thread stopper([&queue] { queue.Stop(Msg(99)); });
    // Let the handler finish only once Stop has asked the dispatcher to end.
    const auto inbox = queue.GetInbox();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (inbox->State() == Tarnwell::kQueueRunning && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(inbox->State(), Tarnwell::kQueueStopAfterMessage);
    queue.gate.Open();
    stopper.join();
    EXPECT_EQ(queue.Handled(), (std::vector<int>{kHold}));
}

TEST_F(MsgQueueTest, HandlerExceptionsAreTracedAndTheDispatcherGoesOn) {
    TraceCapture capture;
    RecordingQueue queue;
    queue.Post(Msg(kThrowStd), false);
    queue.Post(Msg(kThrowOther), false);
    queue.Post(Msg(7), false);
    ASSERT_TRUE(queue.WaitHandled(3));
    EXPECT_EQ(queue.Handled(), (std::vector<int>{kThrowStd, kThrowOther, 7}));
    ASSERT_TRUE(capture.WaitForText(L"Message handler unknown exception"));
    const auto traced = capture.sink->WithText(L"Message handler exception: handler failed");
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].level, EP7TRACE_LEVEL_ERROR);
    EXPECT_EQ(traced[0].function, "Tarnwell::TWMsgQueue::DispatchLoop");
}

TEST_F(MsgQueueTest, WithoutAnApartmentTheDispatcherReportsAndGoesOn) {
    SKIP_WITHOUT_STAND_IN("make CoInitializeEx fail");
    TraceCapture capture;
    probe::InjectFault("CoInitializeEx", static_cast<std::uint32_t>(E_OUTOFMEMORY));
    {
        RecordingQueue queue;
        queue.Post(Msg(1), false);
        ASSERT_TRUE(queue.WaitHandled(1));
        EXPECT_FALSE(queue.AlwaysInApartment());
    }
    EXPECT_EQ(capture.Count(L"Fail to initilaize , hr: 0x8007000e"), 1u);
}

TEST_F(MsgQueueTest, InboxOfADestroyedQueueRefusesMessages) {
    std::shared_ptr<Tarnwell::TWMsgInbox> inbox;
    std::weak_ptr<TWMsgBase> queued;
    {
        RecordingQueue queue;
        queue.Post(Msg(kHold), false);
        ASSERT_TRUE(queue.WaitHolding());
        inbox = queue.GetInbox();
        auto message = Msg(5);
        queued = message;
        EXPECT_TRUE(inbox->Post(std::move(message), true));
        std::thread stopper([&queue] { queue.Stop(nullptr); });
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (inbox->State() == Tarnwell::kQueueRunning &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        queue.gate.Open();
        stopper.join();
        EXPECT_EQ(queue.Handled(), (std::vector<int>{kHold}));
    }
    EXPECT_TRUE(queued.expired());  // dropped unhandled with the queue
    auto message = Msg(6);
    std::weak_ptr<TWMsgBase> refused = message;
    EXPECT_FALSE(inbox->Post(std::move(message), true));
    EXPECT_TRUE(refused.expired());
}

// A queue whose handler runs a function given by the test; it stops in its destructor unless told
// to forget.
class ScriptedQueue final : public TWMsgQueue {
  public:
    explicit ScriptedQueue(bool stopInDestructor = true) : stopInDestructor_(stopInDestructor) {}
    ~ScriptedQueue() override {
        if (stopInDestructor_)
            Stop(nullptr);
    }
    void OnMsg(std::shared_ptr<TWMsgBase>) override {
        if (onMessage)
            onMessage();
    }
    std::function<void()> onMessage;  // set before the first Post

  private:
    const bool stopInDestructor_;
};

bool WaitForApartments(std::int64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (probe::GetCounters().apartmentThreads != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST_F(MsgQueueTest, AQueueDestroyedWithoutStopIsReported) {
    TraceCapture capture;
    { ScriptedQueue forgetful(false); }
    EXPECT_EQ(capture.Count(L"Message queue destroyed without Stop by its owner"), 1u);
    EXPECT_EQ(capture.Count(L"Message queue dispatcher complete"), 1u);
    {
        ScriptedQueue stopped;
        stopped.Stop(nullptr);
    }
    EXPECT_EQ(capture.Count(L"Message queue destroyed without Stop by its owner"), 1u);
}

TEST_F(MsgQueueTest, StopOnTheDispatcherTracesAndReturns) {
    TraceCapture capture;
    ScriptedQueue queue;
    Gate stopped;
    queue.onMessage = [&] {
        queue.Stop(nullptr);  // joining itself would throw
        stopped.Open();
    };
    queue.Post(Msg(1), false);
    ASSERT_TRUE(stopped.Wait());
    ASSERT_TRUE(capture.WaitForText(L"Message queue dispatcher complete"));
    EXPECT_EQ(capture.Count(L"Message queue stopped on its own dispatcher thread"), 1u);
    EXPECT_EQ(queue.GetInbox()->State(), Tarnwell::kQueueStopNow);
}

TEST_F(MsgQueueTest, AQueueDestroyedByItsOwnHandlerLetsTheDispatcherEnd) {
    TraceCapture capture;
    auto owner = std::make_unique<ScriptedQueue>();
    const auto inbox = owner->GetInbox();
    owner->onMessage = [&owner] { owner.reset(); };
    owner->Post(Msg(1), false);
    ASSERT_TRUE(capture.WaitForText(L"Message queue dispatcher complete"));
    EXPECT_FALSE(inbox->Post(Msg(2), false)) << "the destroyed queue's inbox is closed";
    // The owner's destructor stopped the queue on the dispatcher: traced once, not thrown.
    EXPECT_EQ(capture.Count(L"Message queue stopped on its own dispatcher thread"), 1u);
    EXPECT_TRUE(WaitForApartments(before_.apartmentThreads));
}

}  // namespace

// The stand-in's clock: Sleep and timed waits follow it in every mode, timers run in time order
// inside AdvanceClock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "tarnwell/sync_helpers.h"
#include "windows.h"
#include "winshim/clock.h"
#include "winshim/control.h"

namespace {

using namespace std::chrono_literals;

class ClockTest : public ::testing::Test {
  protected:
    void SetUp() override { handlesBefore_ = winshim::GetCounters().openHandles; }
    void TearDown() override {
        winshim::ResetClock();
        EXPECT_EQ(winshim::GetCounters().openHandles, handlesBefore_);
    }

  private:
    std::int64_t handlesBefore_ = 0;
};

// Each wait of the stand-in, started on another thread under the manual clock, stays blocked one
// millisecond short of its time and ends once the clock reaches it.
TEST_F(ClockTest, ManualClockReleasesWaitsExactlyAtTheirTime) {
    struct Case {
        const char* what;
        std::function<DWORD(HANDLE)> wait;
        DWORD expected;
    };
    const Case cases[] = {
        {"Sleep",
         [](HANDLE) {
             Sleep(30);
             return DWORD{0};
         },
         0},
        {"WaitForSingleObject", [](HANDLE e) { return WaitForSingleObject(e, 30); }, WAIT_TIMEOUT},
        {"WaitForMultipleObjects",
         [](HANDLE e) {
             HANDLE both[] = {e, e};
             return WaitForMultipleObjects(2, both, FALSE, 30);
         },
         WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winshim::SetClockMode(winshim::ClockMode::Manual);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        RunWithin(
            kPatience,
            [&] {
                auto waiter = std::async(std::launch::async, [&] { return c.wait(event); });
                ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience));
                ASSERT_TRUE(winshim::AdvanceClock(29ms));
                EXPECT_EQ(winshim::ClockSleepers(), 1u) << "woke before its time";
                ASSERT_TRUE(winshim::AdvanceClock(1ms));
                ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
                EXPECT_EQ(waiter.get(), c.expected);
            },
            c.what);
        CloseHandle(event);
        winshim::ResetClock();
    }
}

TEST_F(ClockTest, SignalEndsATimedWaitWithoutTheClockMoving) {
    winshim::SetClockMode(winshim::ClockMode::Manual);
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    RunWithin(
        kPatience,
        [&] {
            auto waiter = std::async(std::launch::async, [&] {
                HANDLE both[] = {first, second};
                return WaitForMultipleObjects(2, both, FALSE, 1000);
            });
            ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience));
            SetEvent(second);
            ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
            EXPECT_EQ(waiter.get(), WAIT_OBJECT_0 + 1);
        },
        "signalled wait");
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(ClockTest, WaitForMultipleObjectsArguments) {
    HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(closed);
    HANDLE ab[] = {a, b};
    HANDLE withClosed[] = {a, closed};
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD result;
        DWORD error;
    };
    const Case cases[] = {
        {"no handles", 0, ab, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"null array", 2, nullptr, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, ab, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {"closed handle", 2, withClosed, FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
        {"all, one unset", 2, ab, TRUE, WAIT_TIMEOUT, 0},
        {"any, first set", 2, ab, FALSE, WAIT_OBJECT_0, 0},
        {"any, none set", 2, ab, FALSE, WAIT_TIMEOUT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), c.result);
        if (c.result == WAIT_FAILED) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // Waiting for all takes every signal at once.
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, ab, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, ab, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(a);
    CloseHandle(b);
}

// Timers due inside one AdvanceClock run inside it, in time order, each seeing its own time.
TEST_F(ClockTest, ManualAdvanceRunsTimersInTimeOrder) {
    winshim::SetClockMode(winshim::ClockMode::Manual);
    const auto start = winshim::ClockNow();
    std::vector<std::string> log;
    const auto stamp = [&](const char* name) {
        const auto at =
            std::chrono::duration_cast<std::chrono::milliseconds>(winshim::ClockNow() - start);
        log.push_back(std::string(name) + "@" + std::to_string(at.count()));
    };
    const auto ten = winshim::sim::AddTimer(10ms, [&] { stamp("ten"); });
    const auto fifteen = winshim::sim::AddTimer(15ms, [&] { stamp("fifteen"); });
    ASSERT_TRUE(winshim::AdvanceClock(9ms));
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(winshim::AdvanceClock(21ms));
    winshim::sim::RemoveTimer(ten);
    ASSERT_TRUE(winshim::AdvanceClock(20ms));
    winshim::sim::RemoveTimer(fifteen);
    const std::vector<std::string> expected = {"ten@10",     "fifteen@15", "ten@20",
                                               "fifteen@30", "ten@30",     "fifteen@45"};
    // Two timers due at the same time run in the order they were added or the other: accept both.
    std::vector<std::string> swapped = expected;
    std::swap(swapped[3], swapped[4]);
    EXPECT_TRUE(log == expected || log == swapped) << testing::PrintToString(log);
    EXPECT_EQ(winshim::ClockNow() - start, 50ms);
}

TEST_F(ClockTest, AdvanceIsRefusedOutsideManualMode) {
    const auto before = winshim::ClockNow();
    EXPECT_FALSE(winshim::AdvanceClock(1h));
    EXPECT_LT(winshim::ClockNow() - before, 1h);
    winshim::SetClockMode(winshim::ClockMode::Manual);
    EXPECT_FALSE(winshim::AdvanceClock(-1ms));
}

// A sleep of a minute under a clock ten thousand times faster than real time ends within the
// watchdog's patience; under the real clock it would not.
TEST_F(ClockTest, AcceleratedClockShortensSleeps) {
    winshim::SetClockMode(winshim::ClockMode::Accelerated, 10000.0);
    EXPECT_EQ(winshim::GetClockMode(), winshim::ClockMode::Accelerated);
    const auto before = winshim::ClockNow();
    RunWithin(
        kPatience, [] { Sleep(60000); }, "accelerated Sleep");
    EXPECT_GE(winshim::ClockNow() - before, 60s);
}

// Accelerated timers run on the clock's own thread.
TEST_F(ClockTest, AcceleratedTimersTickOnTheClockThread) {
    winshim::SetClockMode(winshim::ClockMode::Accelerated, 1000.0);
    Gate ticked;
    std::promise<std::thread::id> tickThread;
    bool once = false;
    const auto id = winshim::sim::AddTimer(10ms, [&] {
        if (!once) {
            once = true;
            tickThread.set_value(std::this_thread::get_id());
            ticked.Open();
        }
    });
    ASSERT_TRUE(ticked.Wait());
    winshim::sim::RemoveTimer(id);
    EXPECT_NE(tickThread.get_future().get(), std::this_thread::get_id());
}

// Timer-queue timers follow the clock: first at their due time, then every period, until deleted;
// the handle counts as open until then and only the delete call gives it back.
TEST_F(ClockTest, TimerQueueTimersTickOnTheClockUntilDeleted) {
    winshim::SetClockMode(winshim::ClockMode::Manual);
    const auto start = winshim::ClockNow();
    struct Log {
        std::chrono::nanoseconds start;
        std::vector<long long> at;  // ms since start, of each callback
    } log{start, {}};
    const WAITORTIMERCALLBACK callback = [](PVOID parameter, BOOLEAN fired) {
        auto* l = static_cast<Log*>(parameter);
        EXPECT_EQ(fired, TRUE);
        l->at.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(winshim::ClockNow() - l->start)
                .count());
    };
    const auto handles = winshim::GetCounters().openHandles;
    HANDLE timer = nullptr;
    ASSERT_TRUE(
        CreateTimerQueueTimer(&timer, nullptr, callback, &log, 5, 20, WT_EXECUTEINTIMERTHREAD));
    EXPECT_EQ(winshim::GetCounters().openHandles, handles + 1);
    EXPECT_FALSE(CloseHandle(timer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ASSERT_TRUE(winshim::AdvanceClock(4ms));
    EXPECT_TRUE(log.at.empty());
    ASSERT_TRUE(winshim::AdvanceClock(46ms));
    EXPECT_EQ(log.at, (std::vector<long long>{5, 25, 45}));
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, nullptr)) << "only the waiting delete";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
    EXPECT_EQ(winshim::GetCounters().openHandles, handles);
    ASSERT_TRUE(winshim::AdvanceClock(100ms));
    EXPECT_EQ(log.at.size(), 3u) << "no callback after the delete";
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ClockTest, TimerQueueTimerArgumentsAndInjectedFailures) {
    const WAITORTIMERCALLBACK callback = [](PVOID, BOOLEAN) {};
    HANDLE timer = nullptr;
    EXPECT_FALSE(CreateTimerQueueTimer(&timer, nullptr, callback, nullptr, 10, 0, 0))
        << "periodic only";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CreateTimerQueueTimer(nullptr, nullptr, callback, nullptr, 10, 10, 0));
    EXPECT_FALSE(CreateTimerQueueTimer(&timer, nullptr, nullptr, nullptr, 10, 10, 0));
    EXPECT_FALSE(CreateTimerQueueTimer(&timer, nullptr, callback, nullptr, 10, 10, 0x8));
    winshim::InjectFault("CreateTimerQueueTimer", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(CreateTimerQueueTimer(&timer, nullptr, callback, nullptr, 10, 10, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    ASSERT_TRUE(CreateTimerQueueTimer(&timer, nullptr, callback, nullptr, 10, 10, 0));
    winshim::InjectFault("DeleteTimerQueueTimer", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE));
    winshim::ClearFaults();
}

}  // namespace

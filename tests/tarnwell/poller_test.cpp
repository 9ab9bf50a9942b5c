// The recovery poller's edge cases, as one table of scripts. A second poller that runs freely
// serves as the metronome: waiting for its ticks bounds the time a script lets pass, so no script
// sleeps a fixed time.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>

#include "sync_helpers.h"
#include "twpoller.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Tarnwell::Poller;

class TickCounter {
  public:
    void Tick() {
        std::lock_guard lock(mutex_);
        if (count_ == 0)
            first_ = Clock::now();
        ++count_;
        changed_.notify_all();
    }
    int Count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    Clock::time_point First() {
        std::lock_guard lock(mutex_);
        return first_;
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return count_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    Clock::time_point first_;
};

// Lets at least `ticks` periods of `periodMs` pass, measured by a poller of its own.
void LetPeriodsPass(uint32_t periodMs, int ticks, std::function<void()> onTick = {}) {
    TickCounter metronome;
    Poller clock(periodMs, false, [&] {
        if (onTick)
            onTick();
        metronome.Tick();
    });
    ASSERT_TRUE(metronome.WaitFor(ticks));
}

struct PollerCase {
    const char* name;
    std::function<void()> script;
};

const PollerCase kCases[] = {
    {"CreatedPausedNeverTicks",
     [] {
         TickCounter ticks;
         Poller poller(20, true, [&] { ticks.Tick(); });
         LetPeriodsPass(20, 6);
         EXPECT_EQ(ticks.Count(), 0);
     }},
    {"ResumeThenPauseWithinAPeriodDoesNotTick",
     [] {
         TickCounter ticks;
         Poller poller(200, true, [&] { ticks.Tick(); });
         poller.Resume();
         poller.Pause();
         LetPeriodsPass(50, 9);  // more than two of the poller's periods
         EXPECT_EQ(ticks.Count(), 0);
     }},
    {"FirstTickComesOneFullPeriodAfterResume",
     [] {
         TickCounter ticks;
         Poller poller(100, true, [&] { ticks.Tick(); });
         const Clock::time_point resumed = Clock::now();
         poller.Resume();
         ASSERT_TRUE(ticks.WaitFor(2));
         EXPECT_GE(ticks.First() - resumed, 100ms);
     }},
    {"RepeatedResumeDoesNotRestartThePeriod",
     [] {
         // A Resume that signalled would restart the 100 ms period every 30 ms: no tick ever.
         TickCounter ticks;
         Poller poller(100, true, [&] { ticks.Tick(); });
         poller.Resume();
         TickCounter metronome;
         Poller clock(30, false, [&] {
             poller.Resume();
             metronome.Tick();
         });
         EXPECT_TRUE(ticks.WaitFor(2));
     }},
    {"RepeatedPauseKeepsItPausedAndResumeStillWorks",
     [] {
         TickCounter ticks;
         Poller poller(20, true, [&] { ticks.Tick(); });
         LetPeriodsPass(20, 5, [&] { poller.Pause(); });
         EXPECT_EQ(ticks.Count(), 0);
         poller.Resume();
         EXPECT_TRUE(ticks.WaitFor(2));
     }},
    {"DestroyingAPausedPollerReturnsAtOnce",
     [] {
         auto poller = std::make_unique<Poller>(3600'000, true, [] {});
         const Clock::time_point start = Clock::now();
         poller.reset();
         EXPECT_LT(Clock::now() - start, 2s);
     }},
    {"DestroyingBetweenTicksReturnsAtOnce",
     [] {
         auto poller = std::make_unique<Poller>(3600'000, false, [] {});
         const Clock::time_point start = Clock::now();
         poller.reset();
         EXPECT_LT(Clock::now() - start, 2s);
     }},
    {"ThrowingCallbackKeepsTicking",
     [] {
         TickCounter ticks;
         Poller poller(10, false, [&] {
             ticks.Tick();
             throw std::runtime_error("tick failed");
         });
         EXPECT_TRUE(ticks.WaitFor(4));
     }},
    {"EmptyCallbackRunsAndStops",
     [] {
         Poller poller(10, false, nullptr);
         LetPeriodsPass(10, 3);
     }},
};

void PrintTo(const PollerCase& x, std::ostream* os) {
    *os << x.name;
}

class PollerEdges : public testing::TestWithParam<PollerCase> {};

TEST_P(PollerEdges, Script) {
    RunWithin(30s, GetParam().script, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         PollerEdges,
                         testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PollerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

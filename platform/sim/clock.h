// The stand-in's clock, for the stand-in's own sources: the lock every wait waits under, waits
// that follow simulated time, and periodic timers (device periods). See winshim/clock.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "windows.h"

namespace winshim::sim {

// The one lock under which waited-on states (events) change and every wait of the stand-in
// waits. Whoever changes such a state calls NotifyWaiters afterwards.
std::mutex& WaitLock();
void NotifyWaiters();

struct Deadline {
    bool infinite = true;
    std::chrono::nanoseconds at{0};  // simulated time
};
// The deadline `milliseconds` of simulated time from now (INFINITE: none). WaitLock held.
Deadline DeadlineAfter(DWORD milliseconds);

// One step of a wait, WaitLock held through `lock`: blocks until woken or the deadline; false once
// the deadline has passed.
bool WaitStep(std::unique_lock<std::mutex>& lock, const Deadline& deadline);

// Counts the calling thread among the clock's sleepers while it exists (finite deadlines only).
// WaitLock held at construction and destruction.
class SleeperScope {
  public:
    explicit SleeperScope(const Deadline& deadline);
    ~SleeperScope();
    SleeperScope(const SleeperScope&) = delete;
    SleeperScope& operator=(const SleeperScope&) = delete;

  private:
    bool counted_;
};

// Waits, WaitLock held through `lock`, until ready() or `milliseconds` of simulated time have
// passed. Returns ready().
template <class Ready>
bool WaitFor(std::unique_lock<std::mutex>& lock, DWORD milliseconds, Ready&& ready) {
    if (ready())
        return true;
    const Deadline deadline = DeadlineAfter(milliseconds);
    SleeperScope sleeper(deadline);
    while (!ready()) {
        if (!WaitStep(lock, deadline))
            return ready();
    }
    return true;
}

// A periodic timer in simulated time: `tick` runs every `period`, first one period from now,
// on the clock's timer thread (Real, Accelerated) or inside AdvanceClock (Manual), one tick at a
// time, never with WaitLock held. RemoveTimer waits for a tick in progress, so it must not be
// called from a tick.
// The overload with `first` runs the first tick that long from now instead.
using TimerId = std::uint64_t;
TimerId AddTimer(std::chrono::nanoseconds period, std::function<void()> tick);
TimerId AddTimer(std::chrono::nanoseconds first,
                 std::chrono::nanoseconds period,
                 std::function<void()> tick);
void RemoveTimer(TimerId id);

}  // namespace winshim::sim

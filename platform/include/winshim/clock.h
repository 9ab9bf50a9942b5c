// The stand-in's clock, which Sleep and every timed wait (WaitForSingleObject,
// WaitForMultipleObjects) follow, and which paces the simulated audio devices.
//
//   Real         simulated time is real time (the default; end-to-end runs).
//   Manual       time stands still until a test calls AdvanceClock; timers due on the way (device
//                periods) run inside that call, in time order, before it returns.
//   Accelerated  simulated time runs `speed` times faster than real time (the example host).
//
// Not a Windows interface: the system's own code never includes this header.
// Threads: every function may be called on any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace winshim {

enum class ClockMode { Real, Manual, Accelerated };

// Switches the clock's mode; simulated time continues from where it is. `speed` is used by
// Accelerated only (simulated milliseconds per real millisecond, > 0).
void SetClockMode(ClockMode mode, double speed = 1.0);
ClockMode GetClockMode();

// Simulated time since the stand-in was loaded.
std::chrono::nanoseconds ClockNow();

// Manual mode: moves simulated time forward by `step`, running every timer that falls due on the
// way, then releases the sleeps and timed waits whose time has come. False (and nothing moves) in
// the other modes or for a negative step.
bool AdvanceClock(std::chrono::nanoseconds step);

// Threads now inside Sleep or a timed wait (finite time-out) of the stand-in.
std::size_t ClockSleepers();
// Waits, at most `patience` of real time, until at least `count` threads are inside Sleep or a
// timed wait; true when they are. Lets a test advance a manual clock only once a thread is
// known to be waiting on it.
bool WaitForClockSleepers(std::size_t count, std::chrono::milliseconds patience);

// Puts the clock back to Real mode (simulated time keeps its value). For test fixtures.
void ResetClock();

}  // namespace winshim

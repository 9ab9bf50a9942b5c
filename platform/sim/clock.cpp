// The stand-in's clock: simulated time in three modes, waits that follow it, periodic timers.
#include "clock.h"

#include <algorithm>
#include <map>
#include <thread>

#include "winshim/clock.h"

namespace winshim::sim {
namespace {

using std::chrono::nanoseconds;
using RealClock = std::chrono::steady_clock;

struct Timer {
    nanoseconds period;
    nanoseconds due;
    std::function<void()> tick;
};

// Everything below is guarded by WaitLock().
struct ClockState {
    std::mutex lock;
    std::condition_variable changed;
    ClockMode mode = ClockMode::Real;
    double speed = 1.0;
    nanoseconds simBase{0};  // simulated time at realBase
    RealClock::time_point realBase = RealClock::now();
    std::size_t sleepers = 0;
    std::map<TimerId, Timer> timers;
    TimerId nextTimer = 1;
    TimerId ticking = 0;         // the timer whose tick runs now, 0 for none
    bool threadRunning = false;  // the timer thread (detached) is in its loop
    std::mutex advanceLock;      // serialises AdvanceClock calls (taken before `lock`)
};

// Never destroyed: threads may still wait on it while the process exits.
ClockState& State() {
    static auto* state = new ClockState;
    return *state;
}

double Speed(const ClockState& s) {
    return s.mode == ClockMode::Accelerated ? s.speed : 1.0;
}

nanoseconds NowLocked(const ClockState& s) {
    if (s.mode == ClockMode::Manual)
        return s.simBase;
    const auto real = RealClock::now() - s.realBase;
    return s.simBase +
           nanoseconds(static_cast<std::int64_t>(static_cast<double>(real.count()) * Speed(s)));
}

void Rebase(ClockState& s) {
    s.simBase = NowLocked(s);
    s.realBase = RealClock::now();
}

// The timer due first, or timers.end().
std::map<TimerId, Timer>::iterator FirstDue(ClockState& s) {
    return std::min_element(s.timers.begin(), s.timers.end(), [](const auto& a, const auto& b) {
        return a.second.due < b.second.due;
    });
}

// Runs the tick of `it` with the lock released, one tick at a time.
void RunTick(ClockState& s, std::unique_lock<std::mutex>& lock, TimerId id) {
    s.changed.wait(lock, [&] { return s.ticking == 0; });
    auto it = s.timers.find(id);
    if (it == s.timers.end())
        return;
    it->second.due += it->second.period;
    std::function<void()> tick = it->second.tick;
    s.ticking = id;
    lock.unlock();
    tick();
    lock.lock();
    s.ticking = 0;
    s.changed.notify_all();
}

void TimerThread() {
    ClockState& s = State();
    std::unique_lock lock(s.lock);
    for (;;) {
        if (s.timers.empty() || s.mode == ClockMode::Manual) {
            s.threadRunning = false;
            s.changed.notify_all();
            return;
        }
        auto first = FirstDue(s);
        const TimerId id = first->first;
        const Deadline due{false, first->second.due};
        if (!WaitStep(lock, due))
            RunTick(s, lock, id);
    }
}

// Starts the timer thread when timers must run in real time and it is not running. Lock held.
void EnsureTimerThread(ClockState& s) {
    if (s.threadRunning || s.timers.empty() || s.mode == ClockMode::Manual)
        return;
    s.threadRunning = true;
    std::thread(TimerThread).detach();  // it leaves by itself once no timer is left
}

}  // namespace

std::mutex& WaitLock() {
    return State().lock;
}

void NotifyWaiters() {
    State().changed.notify_all();
}

Deadline DeadlineAfter(DWORD milliseconds) {
    if (milliseconds == INFINITE)
        return Deadline{};
    return Deadline{false, NowLocked(State()) + std::chrono::milliseconds(milliseconds)};
}

bool WaitStep(std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
    ClockState& s = State();
    if (deadline.infinite) {
        s.changed.wait(lock);
        return true;
    }
    if (NowLocked(s) >= deadline.at)
        return false;
    if (s.mode == ClockMode::Manual) {
        s.changed.wait(lock);
    } else {
        const double ahead = static_cast<double>((deadline.at - s.simBase).count()) / Speed(s);
        s.changed.wait_until(lock, s.realBase + nanoseconds(static_cast<std::int64_t>(ahead) + 1));
    }
    return NowLocked(s) < deadline.at;
}

SleeperScope::SleeperScope(const Deadline& deadline) : counted_(!deadline.infinite) {
    if (counted_) {
        ++State().sleepers;
        NotifyWaiters();
    }
}

SleeperScope::~SleeperScope() {
    if (counted_) {
        --State().sleepers;
        NotifyWaiters();
    }
}

TimerId AddTimer(nanoseconds period, std::function<void()> tick) {
    return AddTimer(period, period, std::move(tick));
}

TimerId AddTimer(nanoseconds first, nanoseconds period, std::function<void()> tick) {
    ClockState& s = State();
    std::lock_guard lock(s.lock);
    const TimerId id = s.nextTimer++;
    s.timers.emplace(id, Timer{std::max(period, nanoseconds(1)),
                               NowLocked(s) + std::max(first, nanoseconds(0)), std::move(tick)});
    EnsureTimerThread(s);
    s.changed.notify_all();
    return id;
}

void RemoveTimer(TimerId id) {
    ClockState& s = State();
    std::unique_lock lock(s.lock);
    s.changed.wait(lock, [&] { return s.ticking != id; });
    s.timers.erase(id);
    s.changed.notify_all();
}

}  // namespace winshim::sim

namespace winshim {

using namespace winshim::sim;

void SetClockMode(ClockMode mode, double speed) {
    ClockState& s = State();
    std::lock_guard lock(s.lock);
    Rebase(s);
    s.mode = mode;
    if (mode == ClockMode::Accelerated && speed > 0)
        s.speed = speed;
    EnsureTimerThread(s);
    s.changed.notify_all();
}

ClockMode GetClockMode() {
    ClockState& s = State();
    std::lock_guard lock(s.lock);
    return s.mode;
}

std::chrono::nanoseconds ClockNow() {
    ClockState& s = State();
    std::lock_guard lock(s.lock);
    return NowLocked(s);
}

bool AdvanceClock(std::chrono::nanoseconds step) {
    ClockState& s = State();
    std::lock_guard serial(s.advanceLock);
    std::unique_lock lock(s.lock);
    if (s.mode != ClockMode::Manual || step.count() < 0)
        return false;
    const nanoseconds target = s.simBase + step;
    for (;;) {
        auto first = FirstDue(s);
        if (first == s.timers.end() || first->second.due > target)
            break;
        s.simBase = std::max(s.simBase, first->second.due);
        s.changed.notify_all();  // waits due by this tick end before it runs
        RunTick(s, lock, first->first);
        if (s.mode != ClockMode::Manual)
            return true;
    }
    s.simBase = target;
    s.changed.notify_all();
    return true;
}

std::size_t ClockSleepers() {
    ClockState& s = State();
    std::lock_guard lock(s.lock);
    return s.sleepers;
}

bool WaitForClockSleepers(std::size_t count, std::chrono::milliseconds patience) {
    ClockState& s = State();
    std::unique_lock lock(s.lock);
    return s.changed.wait_for(lock, patience, [&] { return s.sleepers >= count; });
}

void ResetClock() {
    SetClockMode(ClockMode::Real);
}

}  // namespace winshim

// A periodic callback thread that can be paused: the stream managers' recovery ticks.
//
// While resumed, the callback runs on the poller's own thread each time a whole period passes
// without a Pause or Resume; every change of state restarts the period, so the first tick comes
// one full period after Resume. While paused the thread waits without a time-out and never runs
// the callback. An exception thrown by the callback is dropped and the ticks go on.
//
// Threads: the constructor and the destructor run on the owner's thread (the stream manager's
// construction and destruction); Pause and Resume on one controlling thread at a time (the
// engine's dispatcher); the callback on the poller thread, outside any lock of the poller.
// Ownership: the poller owns its thread and event; the callback's captures must outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "cmnutils.h"
#include "twplatform.h"

namespace Tarnwell {

class Poller : public CmnUtils::NonCopyMovable {
  public:
    // Starts the thread, paused or not. Throws std::system_error when the event or the thread
    // cannot be made.
    Poller(uint32_t periodMs, bool startPaused, std::function<void()> callback);
    // Stops and joins the thread (at once, also while paused or between ticks); the callback is
    // destroyed after the join.
    ~Poller();

    // Each signals the thread only when the state changes.
    void Pause();
    void Resume();

  private:
    struct EventCloser {
        void operator()(void* event) const { CloseHandle(event); }
    };

    void ThreadProc();

    const uint32_t period_;
    std::function<void()> callback_;
    std::atomic<bool> running_{true};
    std::atomic<bool> paused_;
    std::unique_ptr<void, EventCloser> event_;  // auto-reset: re-read running_ and paused_
    std::thread thread_;
};

}  // namespace Tarnwell

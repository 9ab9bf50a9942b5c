// A start line for the threads of a test: each one arrives and waits until all have, so that they
// run at once. Used instead of std::latch, whose wait (std::atomic::wait) in mingw-w64's GCC 12
// libstdc++, which has no futex to build on, can miss its wake-up and hang for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test_support {

class StartGate {
  public:
    explicit StartGate(int threads) : remaining(threads) {}
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;

    // Arrives and waits for the others (any thread). False when they did not all arrive within
    // the patience: the test fails instead of hanging.
    bool arriveAndWait(std::chrono::seconds patience = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex);
        if (--remaining <= 0) {
            allArrived.notify_all();
            return true;
        }
        return allArrived.wait_for(lock, patience, [this] { return remaining <= 0; });
    }

  private:
    std::mutex mutex;
    std::condition_variable allArrived;
    int remaining;
};

}  // namespace test_support

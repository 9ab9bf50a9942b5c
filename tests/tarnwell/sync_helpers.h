// Test helpers for threaded tests: a gate that holds a thread until opened, a counter to wait on,
// and a watchdog that turns a deadlock into a failed (aborted) test instead of a hung one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

inline constexpr auto kPatience = std::chrono::seconds(10);

class Gate {
  public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Runs `work` on a thread of its own and waits for it at most `timeout`. When it does not end in
// time the test process is aborted: the work is stuck (a deadlock) and cannot be joined.
inline void RunWithin(std::chrono::milliseconds timeout,
                      std::function<void()> work,
                      const char* what) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread runner([&done, &work] {
        work();
        done.set_value();
    });
    if (finished.wait_for(timeout) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: %s did not end within %lld ms\n", what,
                     static_cast<long long>(timeout.count()));
        std::abort();
    }
    runner.join();
}

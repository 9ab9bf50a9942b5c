// Rate limit for a trace that can repeat every audio period (a failed read, an empty packet, a
// failed padding call): the first one passes, then at most one a second.
//
//     if (readErrors_.Allow())
//         TWTRACE(TW_LEVEL_TRACE, L"...", ...);
//
// Threads: any; lock-free, no allocation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Tarnwell {

class TWTraceLimiter {
  public:
    bool Allow() noexcept {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();
        std::int64_t last = last_.load(std::memory_order_relaxed);
        if (last != kNever && now - last < kIntervalMs)
            return false;
        return last_.compare_exchange_strong(last, now, std::memory_order_relaxed);
    }

  private:
    static constexpr std::int64_t kNever = INT64_MIN;
    static constexpr std::int64_t kIntervalMs = 1000;
    std::atomic<std::int64_t> last_{kNever};
};

}  // namespace Tarnwell

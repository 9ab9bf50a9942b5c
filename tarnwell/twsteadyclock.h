// Milliseconds of a clock that only moves forward, for measuring waits and retry windows: setting
// the system's wall clock neither stretches nor cuts them. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace Tarnwell {

// A source of milliseconds; tests hand in one they move by hand.
using MillisecondClock = std::function<int64_t()>;

inline int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace Tarnwell

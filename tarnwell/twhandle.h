// Owner of one kernel handle (an event or a device file), closed on every path.
//
// Both null and INVALID_HANDLE_VALUE mean "no handle": the calls that create events give null on
// failure, CreateFileW gives INVALID_HANDLE_VALUE. Get() returns INVALID_HANDLE_VALUE or null as
// it was given.
// Threads: an object belongs to one thread at a time; Get() may be read by others while the owner
// does not reset it.
#pragma once

#include <utility>

#include "twplatform.h"

namespace Tarnwell {

class TWScopedHandle {
  public:
    explicit TWScopedHandle(HANDLE adopted = INVALID_HANDLE_VALUE) noexcept : h_(adopted) {}
    TWScopedHandle(TWScopedHandle&& other) noexcept
        : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
    TWScopedHandle& operator=(TWScopedHandle&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.h_, INVALID_HANDLE_VALUE));
        return *this;
    }
    TWScopedHandle(const TWScopedHandle&) = delete;
    TWScopedHandle& operator=(const TWScopedHandle&) = delete;
    ~TWScopedHandle() { Reset(); }

    HANDLE Get() const noexcept { return h_; }
    bool Valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

    // Closes what is held, then adopts `adopted`.
    void Reset(HANDLE adopted = INVALID_HANDLE_VALUE) noexcept {
        HANDLE old = std::exchange(h_, adopted);
        if (old != nullptr && old != INVALID_HANDLE_VALUE)
            CloseHandle(old);
    }

  private:
    HANDLE h_;
};

}  // namespace Tarnwell

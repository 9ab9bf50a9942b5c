// A process-wide slot holding a shared object, read and replaced from any thread.
//
// A reader gets its own reference (a copy taken under a small lock), so the object stays alive
// for as long as the reader uses it, whatever happens to the slot meanwhile. An empty slot is seen
// without taking the lock. The replaced object is handed back to the writer, so its destruction
// runs outside the lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace Tarnwell {

template <typename T>
class SharedSlot {
  public:
    constexpr SharedSlot() = default;
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    std::shared_ptr<T> load() const {
        if (!set_.load(std::memory_order_acquire))
            return nullptr;
        std::lock_guard lock(mutex_);
        return value_;
    }

    // Puts `value` in the slot and returns what it held.
    std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_.swap(value);
        set_.store(static_cast<bool>(value_), std::memory_order_release);
        return value;
    }

    void store(std::shared_ptr<T> value) { exchange(std::move(value)); }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
    std::atomic<bool> set_{false};
};

}  // namespace Tarnwell

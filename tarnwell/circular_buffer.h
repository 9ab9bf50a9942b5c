// A bounded first-in-first-out store of samples: the working-format samples of a session waiting
// to be cut into frames for the noise-suppression library. The remainder of one converted block
// waits here for the next one.
//
// Ownership and threads: a session creates one in its Initialize and its worker thread alone
// calls put, get and size. put and get each hold the buffer's own mutex for their whole run (no
// other lock is taken inside it); size reads without it and is exact only on the thread that
// calls put and get.
//
// Overflow: a put that does not fit in the free space drops the oldest held samples; a put of
// more than the capacity keeps only its newest `capacity` samples. A buffer of capacity 0 holds
// nothing: put drops everything and get of one or more samples fails. No allocation after
// construction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>

template <typename T>
class circular_buffer {
  public:
    explicit circular_buffer(std::size_t capacity)
        : samples_(capacity > 0 ? std::make_unique<T[]>(capacity) : nullptr), capacity_(capacity) {}

    circular_buffer(const circular_buffer&) = delete;
    circular_buffer& operator=(const circular_buffer&) = delete;

    // Appends n samples from in, dropping the oldest held samples that do not fit.
    void put(const T* in, std::size_t n) {
        std::lock_guard lock(mutex_);
        if (capacity_ == 0 || n == 0)
            return;
        if (n >= capacity_) {
            // Only the newest capacity samples can stay: the ring becomes exactly those.
            std::copy(in + (n - capacity_), in + n, samples_.get());
            head_ = 0;
            tail_ = 0;
            full_ = true;
            return;
        }
        const std::size_t free = capacity_ - heldLocked();
        const std::size_t first = std::min(n, capacity_ - head_);
        std::copy(in, in + first, samples_.get() + head_);
        std::copy(in + first, in + n, samples_.get());
        head_ = (head_ + n) % capacity_;
        if (n >= free) {
            tail_ = head_;
            full_ = true;
        } else {
            full_ = false;
        }
    }

    // Moves the n oldest samples to out when at least n are held; otherwise changes nothing and
    // returns false.
    bool get(T* out, std::size_t n) {
        std::lock_guard lock(mutex_);
        if (n == 0 || heldLocked() < n)
            return false;
        const std::size_t first = std::min(n, capacity_ - tail_);
        std::copy(samples_.get() + tail_, samples_.get() + tail_ + first, out);
        std::copy(samples_.get(), samples_.get() + (n - first), out + first);
        tail_ = (tail_ + n) % capacity_;
        full_ = false;
        return true;
    }

    // The number of samples held.
    std::size_t size() const { return heldLocked(); }

    std::size_t capacity() const { return capacity_; }

  private:
    std::size_t heldLocked() const {
        if (full_)
            return capacity_;
        return head_ >= tail_ ? head_ - tail_ : head_ + capacity_ - tail_;
    }

    std::mutex mutex_;
    const std::unique_ptr<T[]> samples_;  // capacity_ elements, zero-filled at construction
    std::size_t head_ = 0;                // where the next sample goes
    std::size_t tail_ = 0;                // the oldest held sample
    const std::size_t capacity_;
    bool full_ = false;
};

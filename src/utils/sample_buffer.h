// A first-in-first-out store of float samples with a fixed number of slots, used for the
// samples waiting to be framed, the overlap-added output waiting to be handed out and the
// history of feature frames fed to a network.
//
// The unread samples are storage[readIndex(), writeIndex()), oldest first. The owner reads them
// in place from unread() and consumes them with advance(); there is no pop. A push that does
// not fit behind the write index first moves the unread samples to the front (compaction), so
// the storage is allocated once, at construction, and never grows.
//
// Threads: not synchronised; owned by value by one cleaner and used only by the thread that
// cleans that session's frames.
#pragma once

#include <cstddef>
#include <vector>

#include "utils/non_copyable.h"

namespace NUVEL::UTILS {

class SampleBuffer : public NonCopyable {
  public:
    // slots zeros, both indices 0.
    explicit SampleBuffer(std::size_t slots);
    SampleBuffer(SampleBuffer&&) = default;
    SampleBuffer& operator=(SampleBuffer&&) = default;

    // Appends n samples (compacting first when they do not fit behind the write index);
    // returns 0. Throws NUVEL_Exception, changing nothing, when the unread samples and the n
    // new ones together need more than capacity() slots.
    int push(const float* src, std::size_t n);
    // The same with n zeros.
    int pushZeros(std::size_t n);

    // Consumes n unread samples. Throws NUVEL_Exception, changing nothing, when fewer than n
    // samples are unread.
    void advance(std::size_t n);

    // Adds src[0..n) onto the n most recently written samples (overlap-add of a frame onto the
    // tail). Throws NUVEL_Exception, changing nothing, when fewer than n samples are unread.
    void addToTail(const float* src, std::size_t n);

    const float* unread() const noexcept { return storage.data() + readIdx; }
    float* unread() noexcept { return storage.data() + readIdx; }
    std::size_t unreadCount() const noexcept { return writeIdx - readIdx; }
    std::size_t readIndex() const noexcept { return readIdx; }
    std::size_t writeIndex() const noexcept { return writeIdx; }
    std::size_t capacity() const noexcept { return storage.size(); }
    // The whole storage, for inspection.
    const std::vector<float>& slots() const noexcept { return storage; }

  private:
    // Makes room for n samples behind the write index; false when they cannot fit at all.
    bool makeRoom(std::size_t n) noexcept;

    std::vector<float> storage;
    std::size_t readIdx = 0;
    std::size_t writeIdx = 0;
};

}  // namespace NUVEL::UTILS

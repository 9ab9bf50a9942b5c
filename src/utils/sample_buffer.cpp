#include "utils/sample_buffer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "utils/nuvel_exception.h"

namespace NUVEL::UTILS {
namespace {

[[noreturn]] void refusePush(std::size_t n, std::size_t unread, std::size_t capacity) {
    NUVEL_THROW("sample buffer overflow: " + std::to_string(n) + " samples pushed onto " +
                std::to_string(unread) + " unread in " + std::to_string(capacity) + " slots");
}

}  // namespace

SampleBuffer::SampleBuffer(std::size_t slots) : storage(slots, 0.0f) {}

bool SampleBuffer::makeRoom(std::size_t n) noexcept {
    const std::size_t unreadSamples = writeIdx - readIdx;
    if (n > storage.size() - unreadSamples)
        return false;
    if (n > storage.size() - writeIdx) {
        if (unreadSamples != 0)
            std::memmove(storage.data(), storage.data() + readIdx, unreadSamples * sizeof(float));
        writeIdx = unreadSamples;
        readIdx = 0;
    }
    return true;
}

int SampleBuffer::push(const float* src, std::size_t n) {
    if (!makeRoom(n))
        refusePush(n, unreadCount(), storage.size());
    if (n != 0)
        std::memcpy(storage.data() + writeIdx, src, n * sizeof(float));
    writeIdx += n;
    return 0;
}

int SampleBuffer::pushZeros(std::size_t n) {
    if (!makeRoom(n))
        refusePush(n, unreadCount(), storage.size());
    std::fill_n(storage.begin() + static_cast<std::ptrdiff_t>(writeIdx), n, 0.0f);
    writeIdx += n;
    return 0;
}

void SampleBuffer::advance(std::size_t n) {
    if (n > unreadCount())
        NUVEL_THROW("sample buffer underflow: " + std::to_string(n) + " samples consumed of " +
                    std::to_string(unreadCount()) + " unread");
    readIdx += n;
}

void SampleBuffer::addToTail(const float* src, std::size_t n) {
    if (n > unreadCount())
        NUVEL_THROW("sample buffer: " + std::to_string(n) + " samples added onto " +
                    std::to_string(unreadCount()) + " unread");
    float* tail = storage.data() + (writeIdx - n);
    for (std::size_t i = 0; i < n; ++i)
        tail[i] += src[i];
}

}  // namespace NUVEL::UTILS

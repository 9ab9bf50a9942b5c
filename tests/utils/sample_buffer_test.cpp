#include "utils/sample_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "utils/nuvel_exception.h"

namespace {

using NUVEL::UTILS::NUVEL_Exception;
using NUVEL::UTILS::SampleBuffer;

std::vector<float> ramp(std::size_t n, float first) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

std::vector<float> unread(const SampleBuffer& b) {
    return {b.unread(), b.unread() + b.unreadCount()};
}

TEST(SampleBuffer, StartsEmptyWithZeros) {
    SampleBuffer b(11);
    EXPECT_EQ(b.capacity(), 11u);
    EXPECT_EQ(b.readIndex(), 0u);
    EXPECT_EQ(b.writeIndex(), 0u);
    EXPECT_EQ(b.slots(), std::vector<float>(11, 0.0f));
}

TEST(SampleBuffer, PushThatDoesNotFitBehindTheWriteIndexCompactsFirst) {
    SampleBuffer b(11);
    const auto first = ramp(10, 0.0f);
    ASSERT_EQ(b.push(first.data(), first.size()), 0);
    b.advance(4);  // 6 unread at read index 4, write index 10
    const auto more = ramp(3, 100.0f);
    ASSERT_EQ(b.push(more.data(), more.size()), 0);
    EXPECT_EQ(b.readIndex(), 0u);
    EXPECT_EQ(b.writeIndex(), 9u);
    EXPECT_EQ(unread(b), (std::vector<float>{4, 5, 6, 7, 8, 9, 100, 101, 102}));
}

TEST(SampleBuffer, PushThatFitsLeavesEarlierSlotsUntouched) {
    SampleBuffer b(20);
    const auto first = ramp(8, 1.0f);
    b.push(first.data(), first.size());
    b.advance(7);
    b.pushZeros(4);
    EXPECT_EQ(b.readIndex(), 7u);
    EXPECT_EQ(b.writeIndex(), 12u);
    EXPECT_EQ(std::vector<float>(b.slots().begin(), b.slots().begin() + 7), ramp(7, 1.0f));
    EXPECT_EQ(unread(b), (std::vector<float>{8, 0, 0, 0, 0}));
}

// A push larger than the free room is refused and changes nothing (it used to write past the
// storage).
TEST(SampleBuffer, PushLargerThanTheFreeRoomIsRefused) {
    struct Case {
        std::size_t slots, filled, consumed, pushed;
        bool fits;
    };
    const Case cases[] = {
        {4, 0, 0, 5, false},     // larger than the whole storage
        {11, 10, 4, 6, false},   // 6 unread + 6 > 11
        {11, 10, 4, 5, true},    // exactly fills the storage after compaction
        {11, 11, 0, 1, false},   // full
        {11, 11, 11, 11, true},  // everything consumed
        {0, 0, 0, 1, false},    {0, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        for (bool zeros : {false, true}) {
            SampleBuffer b(c.slots);
            const auto fill = ramp(c.filled, 1.0f);
            b.push(fill.data(), fill.size());
            b.advance(c.consumed);
            const auto before = b.slots();
            const auto data = ramp(c.pushed, 50.0f);
            auto push = [&] {
                return zeros ? b.pushZeros(c.pushed) : b.push(data.data(), c.pushed);
            };
            if (c.fits) {
                EXPECT_EQ(push(), 0);
                EXPECT_EQ(b.unreadCount(), c.filled - c.consumed + c.pushed);
            } else {
                EXPECT_THROW(push(), NUVEL_Exception) << c.slots << " " << c.pushed;
                EXPECT_EQ(b.slots(), before);
                EXPECT_EQ(b.readIndex(), c.consumed);
                EXPECT_EQ(b.writeIndex(), c.filled);
            }
        }
    }
}

TEST(SampleBuffer, ConsumingMoreThanIsUnreadIsRefused) {
    SampleBuffer b(8);
    b.pushZeros(3);
    EXPECT_THROW(b.advance(4), NUVEL_Exception);
    EXPECT_EQ(b.readIndex(), 0u);
    b.advance(3);
    EXPECT_EQ(b.unreadCount(), 0u);
}

TEST(SampleBuffer, AddToTailOverlapAddsOntoTheNewestSamples) {
    SampleBuffer b(10);
    const auto first = ramp(6, 1.0f);  // 1..6
    b.push(first.data(), first.size());
    b.advance(2);
    const std::vector<float> frame = {10, 20, 30};
    b.addToTail(frame.data(), frame.size());
    EXPECT_EQ(unread(b), (std::vector<float>{3, 14, 25, 36}));
    const std::vector<float> tooLong(5, 1.0f);
    EXPECT_THROW(b.addToTail(tooLong.data(), tooLong.size()), NUVEL_Exception);
    EXPECT_EQ(unread(b), (std::vector<float>{3, 14, 25, 36}));
}

}  // namespace

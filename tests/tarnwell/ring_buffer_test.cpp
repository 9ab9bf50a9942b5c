// The ring against a model of its rule: a bounded FIFO that keeps the newest `capacity` samples;
// a get is all or nothing.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "circular_buffer.h"

namespace {

struct Op {
    bool put;  // put n fresh samples, or get n
    size_t n;
    bool expectOk;  // for a get
};

struct RingCase {
    std::string name;
    size_t capacity;
    std::vector<Op> ops;
};

void PrintTo(const RingCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr Op Put(size_t n) {
    return {true, n, true};
}
constexpr Op Get(size_t n, bool ok = true) {
    return {false, n, ok};
}

class RingRule : public testing::TestWithParam<RingCase> {};

TEST_P(RingRule, FollowsTheModel) {
    const RingCase& c = GetParam();
    circular_buffer<float> ring(c.capacity);
    std::deque<float> model;
    float next = 1.0f;
    for (size_t step = 0; step < c.ops.size(); ++step) {
        const Op& op = c.ops[step];
        SCOPED_TRACE("step " + std::to_string(step));
        if (op.put) {
            std::vector<float> block(op.n);
            for (float& v : block)
                v = next++;
            ring.put(block.data(), block.size());
            for (float v : block)
                model.push_back(v);
            while (model.size() > c.capacity)
                model.pop_front();
        } else {
            std::vector<float> out(op.n + 1, -1.0f);  // one guard sample past the request
            const bool ok = ring.get(out.data(), op.n);
            ASSERT_EQ(ok, op.expectOk);
            if (ok) {
                for (size_t i = 0; i < op.n; ++i) {
                    ASSERT_EQ(out[i], model.front()) << "sample " << i;
                    model.pop_front();
                }
            }
            EXPECT_EQ(out[op.n], -1.0f) << "wrote past the request";
            if (!ok) {
                EXPECT_EQ(out[0], -1.0f) << "a refused get wrote";
            }
        }
        ASSERT_EQ(ring.size(), model.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RingRule,
    testing::Values(
        RingCase{"WrapsAroundTheEnd", 8, {Put(5), Get(3), Put(5), Get(7)}},
        RingCase{"ExactFreeSpaceFillsThenDropsOldest", 8, {Put(3), Put(5), Put(2), Get(8)}},
        RingCase{"OverwriteWhileWrapped", 8, {Put(6), Get(5), Put(4), Put(7), Get(8)}},
        RingCase{"RefusedGetLeavesAll", 8, {Put(4), Get(5, false), Get(4), Get(1, false)}},
        RingCase{"FullReadDownToEmpty", 8, {Put(8), Get(3), Put(2), Get(7), Get(1, false)}},
        RingCase{"PutLargerThanCapacityKeepsNewest", 8, {Put(3), Put(21), Get(8), Put(8), Get(8)}},
        RingCase{"PutLargerThanCapacityWhileWrapped", 8, {Put(6), Get(4), Put(5), Put(9), Get(8)}},
        RingCase{"CapacityZeroHoldsNothing", 0, {Put(5), Get(1, false), Get(0, false)}},
        RingCase{"BlocksOfTwoHundredFifty",
                 16160,
                 {Put(250), Get(160), Put(250), Get(160), Get(160), Get(160, false)}}),
    [](const testing::TestParamInfo<RingCase>& info) { return info.param.name; });

// A long random run of puts and gets (some larger than the capacity) against the model.
TEST(RingRandom, MatchesTheModel) {
    std::mt19937 random(11);
    std::uniform_int_distribution<size_t> size(0, 45);
    std::bernoulli_distribution isPut(0.5);
    for (size_t capacity : {1u, 7u, 32u}) {
        circular_buffer<float> ring(capacity);
        std::deque<float> model;
        float next = 0.0f;
        for (int step = 0; step < 2000; ++step) {
            const size_t n = size(random);
            if (isPut(random)) {
                std::vector<float> block(n);
                for (float& v : block)
                    v = next++;
                ring.put(block.data(), n);
                model.insert(model.end(), block.begin(), block.end());
                while (model.size() > capacity)
                    model.pop_front();
            } else {
                std::vector<float> out(n);
                const bool ok = ring.get(out.data(), n);
                ASSERT_EQ(ok, n > 0 && n <= model.size());
                if (ok) {
                    ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin()));
                    model.erase(model.begin(), model.begin() + static_cast<long>(n));
                }
            }
            ASSERT_EQ(ring.size(), model.size()) << "capacity " << capacity << " step " << step;
        }
    }
}

}  // namespace

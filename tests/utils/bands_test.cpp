#include "utils/bands.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "utils/nuvel_exception.h"

namespace {

using namespace NUVEL::UTILS;

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 1.0f);
    return v;
}

TEST(Bands, RateZeroLeavesTheBinsAlone) {
    auto x = ramp(7);
    compressBands(x, 0);
    EXPECT_EQ(x, ramp(7));
    expandBands(x, 0);
    EXPECT_EQ(x, ramp(7));
    EXPECT_EQ(compressedBandCount(7, 0), 7u);
}

TEST(Bands, EightBinsRateOne) {
    std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8};
    compressBands(x, 1);
    EXPECT_EQ(x, (std::vector<float>{1, 2, 3, 4, 5 + 6, 7 + 8}));
    expandBands(x, 1);
    EXPECT_EQ(x, (std::vector<float>{1, 2, 3, 4, 11, 11, 15, 15}));
}

TEST(Bands, TwoHundredFiftySixBinsRateTwo) {
    const auto bins = ramp(256);
    auto x = bins;
    compressBands(x, 2);
    ASSERT_EQ(x.size(), 128u);
    ASSERT_EQ(compressedBandCount(256, 2), 128u);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(x[i], bins[i]);
    for (std::size_t j = 0; j < 32; ++j) {
        EXPECT_EQ(x[64 + j], bins[64 + 2 * j] + bins[65 + 2 * j]);
        EXPECT_EQ(x[96 + j], ((bins[128 + 4 * j] + bins[129 + 4 * j]) + bins[130 + 4 * j]) +
                                 bins[131 + 4 * j]);
    }
    expandBands(x, 2);
    ASSERT_EQ(x.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
        const std::size_t group = i < 64 ? 1 : i < 128 ? 2 : 4;
        const std::size_t start = i - (i % group);
        float sum = 0.0f;
        for (std::size_t k = start; k < start + group; ++k)
            sum += bins[k];
        EXPECT_EQ(x[i], sum) << i;
    }
}

TEST(Bands, CountsOfValidLayouts) {
    EXPECT_EQ(compressedBandCount(256, 1), 192u);
    EXPECT_EQ(compressedBandCount(256, 3), 80u);
    EXPECT_EQ(compressedBandCount(16, 3), 5u);
    EXPECT_TRUE(isValidBandLayout(0, 2));
}

// Ranges that are not a multiple of 2^(rate+1), and rates out of range, are refused (they
// used to read and write past the vector).
TEST(Bands, InvalidLayoutsAreRefused) {
    struct Case {
        std::size_t bins;
        std::int64_t rate;
    };
    const Case cases[] = {{12, 2}, {8, 3},    {255, 1},   {2, 1},
                          {8, -1}, {256, 63}, {256, 100}, {256, std::int64_t{1} << 40}};
    for (const auto& c : cases) {
        EXPECT_FALSE(isValidBandLayout(c.bins, c.rate)) << c.bins << " " << c.rate;
        EXPECT_THROW(checkBandLayout(c.bins, c.rate), NUVEL_Exception);
        EXPECT_THROW(compressedBandCount(c.bins, c.rate), NUVEL_Exception);
        if (c.rate >= 0 && c.rate <= 0xFFFFFFFF) {
            auto x = ramp(c.bins);
            EXPECT_THROW(compressBands(x, static_cast<std::uint32_t>(c.rate)), NUVEL_Exception);
            EXPECT_EQ(x, ramp(c.bins));
        }
    }
}

TEST(Bands, BandCountsThatNoLayoutGivesAreRefused) {
    struct Case {
        std::size_t bands;
        std::size_t rate;
    };
    const Case cases[] = {{5, 1}, {1, 2}, {7, 2}, {3, 63}, {4, 200}};
    for (const auto& c : cases) {
        auto x = ramp(c.bands);
        EXPECT_THROW(expandBands(x, c.rate), NUVEL_Exception) << c.bands << " " << c.rate;
        EXPECT_EQ(x, ramp(c.bands));
    }
}

}  // namespace

#include "utils/windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace NUVEL::UTILS;

std::vector<float> window(void (*generate)(std::vector<float>&), std::size_t n) {
    std::vector<float> w(n, -7.0f);
    generate(w);
    return w;
}

TEST(VorbisWindow, ShapeAndPowerComplementarity) {
    for (std::size_t n : {480u, 512u}) {
        const auto w = window(generateVorbisWindow, n);
        EXPECT_EQ(w[0], 0.0f);
        EXPECT_EQ(w[n / 2], 1.0f);
        for (std::size_t i = 1; i < n; ++i)
            EXPECT_EQ(w[i], w[n - i]) << "n " << n << " i " << i;
        for (std::size_t i = 0; i < n / 2; ++i) {
            const double sum = double(w[i]) * w[i] + double(w[i + n / 2]) * w[i + n / 2];
            EXPECT_NEAR(sum, 1.0, 1e-6) << "n " << n << " i " << i;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double s = std::sin(std::numbers::pi * double(i) / double(n));
            EXPECT_FLOAT_EQ(w[i], float(std::sin(std::numbers::pi / 2 * s * s))) << i;
        }
    }
}

TEST(HammingWindow, EndsAndMiddleOfLength512) {
    const auto w = window(generateHammingWindow, 512);
    EXPECT_EQ(w[0], 0.08f);
    EXPECT_EQ(w[511], 0.08f);
    EXPECT_EQ(w[255], w[256]);
    EXPECT_LT(w[255], 1.0f);
    EXPECT_GT(w[255], 0.9999f);
    for (std::size_t i = 0; i < 512; ++i)
        EXPECT_FLOAT_EQ(w[i],
                        float(0.54 - 0.46 * std::cos(2 * std::numbers::pi * double(i) / 511)));
}

TEST(TriangleWindow, Table) {
    struct Case {
        std::size_t n;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {8, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f}},
        {5, {0.0f, 0.4f, 1.0f, 0.6f, 0.0f}},
        {6,
         {0.0f, float(1.0 / 3), float(2.0 / 3), 1.0f, 1.0f - float(1.0 / 3),
          1.0f - float(2.0 / 3)}},
        {2, {0.0f, 1.0f}},
        {1, {-7.0f}},  // lengths 0 and 1 are left as they are
        {0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window(generateTriangleWindow, c.n), c.expected) << "n " << c.n;
}

}  // namespace

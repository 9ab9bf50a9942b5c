#include "utils/mask_shaping.h"

#include <gtest/gtest.h>

#include <vector>

#include "utils/vector_math.h"

namespace {

using namespace NUVEL::UTILS;

TEST(SquareFrom, SquaresFromTheStartIndexOn) {
    std::vector<float> x = {0.5f, 2.0f, -3.0f, 0.25f};
    squareFrom(x, x.size() / 2);
    EXPECT_EQ(x, (std::vector<float>{0.5f, 2.0f, 9.0f, 0.0625f}));
    squareFrom(x, 0);
    EXPECT_EQ(x, (std::vector<float>{0.25f, 4.0f, 81.0f, 0.00390625f}));
    squareFrom(x, 4);
    squareFrom(x, 100);
    EXPECT_EQ(x, (std::vector<float>{0.25f, 4.0f, 81.0f, 0.00390625f}));
}

TEST(SoftSquare, SquaresAboveTheKnee) {
    std::vector<float> x = {0.0f, 0.05f, 1.0f, 0.5f};
    softSquare(1.0, 3.0, 0.05, x);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_FLOAT_EQ(x[1], 0.02625f);  // 0.05 * 0.05 / 2 + 0.05 / 2
    EXPECT_NEAR(x[2], 1.0f, 1e-6f);
    EXPECT_NEAR(x[3], 0.25f, 1e-4f);  // well above the knee: nearly squared
}

TEST(VectorMath, ElementWiseAndInPlace) {
    std::vector<float> a = {1.0f, -2.0f, 3.0f};
    const std::vector<float> b = {4.0f, 5.0f, -6.0f};
    std::vector<float> r(3);
    vsMul(3, a.data(), b.data(), r.data());
    EXPECT_EQ(r, (std::vector<float>{4.0f, -10.0f, -18.0f}));
    vsSub(3, a.data(), b.data(), a.data());
    EXPECT_EQ(a, (std::vector<float>{-3.0f, -7.0f, 9.0f}));
    vsMul(0, a.data(), b.data(), a.data());
    vsSub(-1, a.data(), b.data(), a.data());
    EXPECT_EQ(a, (std::vector<float>{-3.0f, -7.0f, 9.0f}));
    scaleBuffer(a.data(), a.size(), 0.5f, a.data());
    EXPECT_EQ(a, (std::vector<float>{-1.5f, -3.5f, 4.5f}));
    scaleBuffer(a.data(), 2, 2.0f, r.data());
    EXPECT_EQ(r, (std::vector<float>{-3.0f, -7.0f, -18.0f}));
}

}  // namespace

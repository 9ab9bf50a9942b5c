// The vectorised loops give, at every length and column count (whole lane groups, partial ones,
// none), exactly what one element at a time in the documented order gives.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "utils/row_sum.h"
#include "utils/vector_math.h"

namespace {

using namespace NUVEL::UTILS;

std::vector<float> randomValues(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

struct Shape {
    std::size_t rows, cols;
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.rows << "x" << s.cols;
}

class RowSum : public ::testing::TestWithParam<Shape> {};

TEST_P(RowSum, EqualsTheSumInRowOrder) {
    const auto [rows, cols] = GetParam();
    const auto A = randomValues(rows * cols, 1);
    const auto x = randomValues(rows, 2);
    const auto b = randomValues(cols, 3);
    std::vector<float> expected = b;
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i)
            expected[j] += x[i] * A[i * cols + j];
    std::vector<float> y = b;
    addRowSum(A.data(), rows, cols, x.data(), y.data());
    EXPECT_EQ(y, expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes,
                         RowSum,
                         ::testing::Values(Shape{0, 5},
                                           Shape{3, 0},
                                           Shape{1, 1},
                                           Shape{5, 7},
                                           Shape{2, 8},
                                           Shape{9, 17},
                                           Shape{4, 33},
                                           Shape{144, 64},
                                           Shape{64, 80},
                                           Shape{96, 96},
                                           Shape{7, 130}),
                         [](const auto& info) {
                             return std::to_string(info.param.rows) + "x" +
                                    std::to_string(info.param.cols);
                         });

class ElementWise : public ::testing::TestWithParam<int> {};

TEST_P(ElementWise, EveryElementOnceInPlaceOrNot) {
    const int n = GetParam();
    const auto size = static_cast<std::size_t>(n);
    const auto a = randomValues(size, 4);
    const auto b = randomValues(size, 5);
    std::vector<float> product(size), difference(size), scaled(size);
    for (std::size_t i = 0; i < size; ++i) {
        product[i] = a[i] * b[i];
        difference[i] = a[i] - b[i];
        scaled[i] = a[i] * 0.3f;
    }
    std::vector<float> r(size, 99.0f);
    vsMul(n, a.data(), b.data(), r.data());
    EXPECT_EQ(r, product);
    std::vector<float> inPlace = a;
    vsSub(n, inPlace.data(), b.data(), inPlace.data());
    EXPECT_EQ(inPlace, difference);
    inPlace = a;
    scaleBuffer(inPlace.data(), size, 0.3f, inPlace.data());
    EXPECT_EQ(inPlace, scaled);
}

INSTANTIATE_TEST_SUITE_P(Lengths,
                         ElementWise,
                         ::testing::Values(1, 3, 4, 5, 8, 13, 512),
                         [](const auto& info) { return "N" + std::to_string(info.param); });

}  // namespace

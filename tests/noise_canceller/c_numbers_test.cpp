// Settings numbers are read as glibc's atof and atoi read them in the C locale, the same on every
// platform. On glibc itself the C library is the reference for every row.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "noise_canceller/model_settings.h"

namespace {

using NUVEL::NOISE_CANCELLER::parseCDouble;
using NUVEL::NOISE_CANCELLER::parseCInt;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

bool same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

struct DoubleCase {
    const char* text;
    double expected;
};

const DoubleCase kDoubles[] = {
    {"0.25", 0.25},
    {"  +1.5e3x", 1500.0},
    {"\t\n-2", -2.0},
    {"1,5", 1.0},
    {".5", 0.5},
    {".", 0.0},
    {"1e", 1.0},
    {"1e+", 1.0},
    {"+-1", 0.0},
    {"", 0.0},
    {"soft", 0.0},
    {"-0x1.8p1", -3.0},
    {"0X.8", 0.5},
    {"0x0.8", 0.5},
    {"0x", 0.0},
    {"0xg", 0.0},
    {"0x1p", 1.0},
    {"0x10", 16.0},
    {"inf", kInf},
    {"-INFINITY", -kInf},
    {"infinit", kInf},
    {"nan", kNan},
    {"NaN(12)", kNan},
    {"nanx", kNan},
    {"1e999", kInf},
    {"-1e999", -kInf},
    {"1e-999", 0.0},
    {"-1e-999", -0.0},
    {"4e-320", 4e-320},
    {"0x1p99999", kInf},
    {"0x1p-99999", 0.0},
    {"100000e-400", 0.0},
    {"0.00000000000000000001e330", kInf},
    {"0.001e310", 1e307},
    {"1e99999999999999999999", kInf},
};

TEST(CNumbers, DoublesAsGlibcReadsThemInTheCLocale) {
    for (const DoubleCase& c : kDoubles) {
        EXPECT_PRED2(same, parseCDouble(c.text), c.expected) << '"' << c.text << '"';
#if defined(__GLIBC__)
        EXPECT_PRED2(same, parseCDouble(c.text), std::strtod(c.text, nullptr))
            << '"' << c.text << '"';
#endif
    }
}

struct IntCase {
    const char* text;
    int expected;
};

const IntCase kInts[] = {
    {"42", 42},
    {" -7x", -7},
    {"+3", 3},
    {"1e3", 1},
    {"0x10", 0},
    {"--1", 0},
    {"abc", 0},
    {"", 0},
    {"2147483647", INT_MAX},
    {"2147483648", INT_MAX},
    {"-2147483648", INT_MIN},
    {"-2147483649", INT_MIN},
    {"99999999999999999999999", INT_MAX},
    {"-99999999999999999999999", INT_MIN},
};

TEST(CNumbers, IntsAsGlibcReadsThemClampedToTheIntRange) {
    for (const IntCase& c : kInts) {
        EXPECT_EQ(parseCInt(c.text), c.expected) << '"' << c.text << '"';
#if defined(__GLIBC__)
        const long long reference = std::strtoll(c.text, nullptr, 10);
        EXPECT_EQ(parseCInt(c.text), reference > INT_MAX   ? INT_MAX
                                     : reference < INT_MIN ? INT_MIN
                                                           : reference)
            << '"' << c.text << '"';
#endif
    }
}

}  // namespace

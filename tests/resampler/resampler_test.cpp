#include "utils/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A few tones and a ramp: every sample differs, so a misplaced or repeated sample shows.
std::vector<float> signal(size_t n, double rate) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t) +
                                  0.25 * std::sin(2 * std::numbers::pi * 1230 * t) +
                                  1e-5 * static_cast<double>(i % 997));
    }
    return x;
}

TEST(Resampler, EqualSizesCopyWithoutDelay) {
    Resampler r(160, 160);
    const std::vector<float> in = signal(160, 16000);
    std::vector<float> out{1, 2, 3};
    EXPECT_EQ(r.process(in, out), 160);
    EXPECT_EQ(out, in);
}

struct FrameCase {
    std::uint64_t in;
    std::uint64_t out;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.in << " -> " << c.out;
}

class FrameWise : public ::testing::TestWithParam<FrameCase> {};

// The frame-wise stream is the converter's own stream (as the raw form delivers it) behind
// frame - produced + 1 leading zeros, handed out in frames of exactly the output size.
TEST_P(FrameWise, IsTheRawStreamDelayedByTheLeadingZeros) {
    const FrameCase c = GetParam();
    Resampler framed(c.in, c.out);
    Resampler raw(c.in, c.out);
    const std::vector<float> x = signal(c.in * 200, 16000.0 * static_cast<double>(c.in) / 160);

    std::vector<float> framedStream;
    std::vector<float> rawStream;
    std::vector<float> buffer(c.out * 4 + 64);
    int pad = -1;
    for (size_t f = 0; f < 200; ++f) {
        const std::vector<float> in(x.begin() + f * c.in, x.begin() + (f + 1) * c.in);
        std::vector<float> out;
        const int produced = framed.process(in, out);
        ASSERT_EQ(out.size(), c.out) << "frame " << f;
        if (f == 0) {
            ASSERT_GT(produced, 0);
            ASSERT_LT(produced, static_cast<int>(c.out));
            pad = static_cast<int>(c.out) - produced;
        }
        framedStream.insert(framedStream.end(), out.begin(), out.end());
        const int n = raw.process(in.data(), static_cast<std::uint32_t>(in.size()), buffer.data(),
                                  static_cast<std::uint32_t>(buffer.size()));
        ASSERT_GE(n, 0);
        rawStream.insert(rawStream.end(), buffer.begin(), buffer.begin() + n);
    }
    const size_t zeros = static_cast<size_t>(pad) + 1;
    for (size_t i = 0; i < zeros; ++i) {
        ASSERT_EQ(framedStream[i], 0.0f) << i;
    }
    ASSERT_GE(rawStream.size() + zeros, framedStream.size());
    for (size_t i = zeros; i < framedStream.size(); ++i) {
        ASSERT_EQ(framedStream[i], rawStream[i - zeros]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         FrameWise,
                         ::testing::Values(FrameCase{160, 320},
                                           FrameCase{320, 160},
                                           FrameCase{480, 160},
                                           FrameCase{160, 480},
                                           FrameCase{441, 160},
                                           FrameCase{160, 441}),
                         [](const auto& info) {
                             return "From" + std::to_string(info.param.in) + "To" +
                                    std::to_string(info.param.out);
                         });

TEST(Resampler, RawFormCatchesUpAfterTheConverterDelay) {
    Resampler r(48000, 16000);
    const std::vector<float> x = signal(480 * 50, 48000);
    std::vector<float> out(400);
    long total = 0;
    for (int f = 0; f < 50; ++f) {
        const int n = r.process(x.data() + f * 480, 480, out.data(), 400);
        if (f == 0) {
            EXPECT_LT(n, 160);
        } else if (f > 2) {
            EXPECT_NEAR(n, 160, 2);
        }
        total += n;
    }
    EXPECT_GT(total, 50 * 160 - 100);
}

// libresample hands out what it holds before it takes input; with no room left it returns 0
// and takes nothing. The feeding loop must end there instead of asking again forever.
TEST(Resampler, RawFormEndsWhenTheOutputRoomIsUsedUp) {
    Resampler r(16000, 48000);
    const std::vector<float> x = signal(160 * 4, 16000);
    std::vector<float> out(1000);
    // Prime the converter so that it holds output.
    ASSERT_GT(r.process(x.data(), 160, out.data(), 1000), 0);
    EXPECT_EQ(r.process(x.data() + 160, 160, out.data(), 0), 0);
    EXPECT_EQ(r.process(x.data() + 320, 160, out.data(), 7), 7);
    // What could not be handed out comes out first on the next call.
    EXPECT_GT(r.process(x.data() + 480, 160, out.data(), 1000), 0);
}

TEST(Resampler, FrameWiseToleratesAConverterThatProducesNothing) {
    // An empty input frame yields an empty output frame and nothing held.
    Resampler r(160, 320);
    std::vector<float> out;
    EXPECT_EQ(r.process(std::vector<float>{}, out), 0);
    EXPECT_TRUE(out.empty());
}

TEST(Resampler, InvalidSizesLeaveTheConverterClosed) {
    for (auto [in, out] : {std::pair<std::uint64_t, std::uint64_t>{0, 160}, {160, 0}, {0, 0}}) {
        Resampler r(in, out);
        std::vector<float> o(10, 1.0f);
        const std::vector<float> x(160, 0.5f);
        EXPECT_EQ(r.process(x.data(), 160, o.data(), 10), 0);
    }
    // The frame-wise form has no defined frame size then: it hands out nothing.
    Resampler r(0, 160);
    std::vector<float> o(3);
    EXPECT_EQ(r.process(std::vector<float>(160, 0.5f), o), 0);
    EXPECT_TRUE(o.empty());
}

// 16 kHz -> 48 kHz -> 16 kHz keeps a tone (behind the two converters' delays).
TEST(Resampler, RoundTripKeepsATone) {
    Resampler up(160, 480);
    Resampler down(480, 160);
    std::vector<float> result;
    std::vector<float> x(160 * 100);
    for (size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(
            std::sin(2 * std::numbers::pi * 500 * static_cast<double>(i) / 16000.0));
    }
    for (size_t f = 0; f < 100; ++f) {
        std::vector<float> in(x.begin() + f * 160, x.begin() + (f + 1) * 160), mid, out;
        up.process(in, mid);
        ASSERT_EQ(mid.size(), 480u);
        down.process(mid, out);
        ASSERT_EQ(out.size(), 160u);
        result.insert(result.end(), out.begin(), out.end());
    }
    // Fit a 500 Hz tone (any phase, since the two converters' delay need not be a whole number
    // of samples) to the settled part: the amplitude stays and the residue is tiny.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = 4000; i < 16000; ++i) {
        const double w = 2 * std::numbers::pi * 500 * static_cast<double>(i) / 16000.0;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s, sc += s * c, cc += c * c, ys += result[i] * s, yc += result[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    EXPECT_NEAR(std::hypot(a, b), 1.0, 0.01);
    double residue = 0;
    for (size_t i = 4000; i < 16000; ++i) {
        const double w = 2 * std::numbers::pi * 500 * static_cast<double>(i) / 16000.0;
        residue += std::pow(result[i] - a * std::sin(w) - b * std::cos(w), 2);
    }
    EXPECT_LT(residue / 12000, 1e-6);
}

}  // namespace

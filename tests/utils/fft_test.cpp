#include "utils/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "utils/nuvel_exception.h"

namespace {

using NUVEL::UTILS::createFFT;
using Spectrum = std::vector<std::complex<float>>;

std::vector<float> randomSignal(std::size_t n, unsigned seed, float amplitude = 1.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(gen);
    return x;
}

// X[k] = sum_n x[n] e^(-2 pi i k n / N), k = 0 .. N/2, in double precision.
std::vector<std::complex<double>> naiveForward(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> X(n / 2 + 1);
    for (std::size_t k = 0; k < X.size(); ++k)
        for (std::size_t t = 0; t < n; ++t)
            X[k] += static_cast<double>(x[t]) *
                    std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k * t % n) /
                                        static_cast<double>(n));
    return X;
}

// x[t] = (1/N) sum over all k of X[k] e^(+2 pi i k t / N), the upper bins being the conjugates of
// the given ones, in double precision.
std::vector<double> naiveBackward(const Spectrum& X, std::size_t n) {
    std::vector<std::complex<double>> full(n);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        full[k] = X[k];
        if (k != 0)
            full[n - k] = std::conj(std::complex<double>(X[k]));
    }
    std::vector<double> x(n);
    for (std::size_t t = 0; t < n; ++t) {
        std::complex<double> sum;
        for (std::size_t k = 0; k < n; ++k)
            sum +=
                full[k] * std::polar(1.0, 2.0 * std::numbers::pi * static_cast<double>(k * t % n) /
                                              static_cast<double>(n));
        x[t] = sum.real() / static_cast<double>(n);
    }
    return x;
}

class FFTLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FFTLength, ForwardMatchesNaiveDft) {
    const std::size_t n = GetParam();
    const auto fft = createFFT(n);
    ASSERT_EQ(fft->getLength(), n);
    const auto x = randomSignal(n, 17 + static_cast<unsigned>(n));

    Spectrum X;
    ASSERT_TRUE(fft->forward(x, X));
    ASSERT_EQ(X.size(), n / 2 + 1);
    const auto ref = naiveForward(x);
    double largest = 0.0;
    double error = 0.0;
    for (std::size_t k = 0; k < X.size(); ++k) {
        largest = std::max(largest, std::abs(ref[k]));
        error = std::max(error, std::abs(std::complex<double>(X[k]) - ref[k]));
    }
    EXPECT_LE(error, 1e-5 * largest) << "N = " << n;
    EXPECT_EQ(X[0].imag(), 0.0f);
}

TEST_P(FFTLength, BackwardMatchesNaiveInverse) {
    const std::size_t n = GetParam();
    const auto fft = createFFT(n);
    const auto re = randomSignal(n / 2 + 1, 5, 100.0f);
    const auto im = randomSignal(n / 2 + 1, 6, 100.0f);
    Spectrum X(n / 2 + 1);
    for (std::size_t k = 0; k < X.size(); ++k)
        X[k] = {re[k], im[k]};
    X[0].imag(0.0f);
    if (n % 2 == 0)
        X[n / 2].imag(0.0f);

    std::vector<float> x;
    ASSERT_TRUE(fft->backward(X, x));
    ASSERT_EQ(x.size(), n);
    const auto ref = naiveBackward(X, n);
    double largest = 0.0;
    double error = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        largest = std::max(largest, std::abs(ref[t]));
        error = std::max(error, std::abs(x[t] - ref[t]));
    }
    EXPECT_LE(error, 1e-5 * largest) << "N = " << n;
}

TEST_P(FFTLength, RoundTripReproducesInput) {
    const std::size_t n = GetParam();
    const auto fft = createFFT(n);
    const auto x = randomSignal(n, 99, 32768.0f);
    Spectrum X;
    std::vector<float> y;
    ASSERT_TRUE(fft->forward(x, X));
    ASSERT_TRUE(fft->backward(X, y));
    ASSERT_EQ(y.size(), n);
    for (std::size_t t = 0; t < n; ++t)
        EXPECT_NEAR(y[t], x[t], 1e-5 * 32768.0) << "N = " << n << ", t = " << t;
}

// The lengths the models use (160, 480, 512), odd lengths (15, and 7, 11 with radices kissfft
// has no special butterfly for) and the smallest ones.
INSTANTIATE_TEST_SUITE_P(
    Lengths,
    FFTLength,
    ::testing::Values(1, 2, 3, 4, 7, 11, 15, 16, 160, 240, 256, 480, 512, 1024),
    [](const auto& info) { return "N" + std::to_string(info.param); });

TEST(FFT, BinCounts) {
    EXPECT_EQ(createFFT(512)->binCount(), 257u);
    EXPECT_EQ(createFFT(15)->binCount(), 8u);
    std::vector<std::complex<float>> X;
    ASSERT_TRUE(createFFT(15)->forward(std::vector<float>(15, 1.0f), X));
    EXPECT_EQ(X.size(), 8u);
    EXPECT_NEAR(X[0].real(), 15.0f, 1e-5f);
}

TEST(FFT, ImaginaryPartsOfBinZeroAndNyquistAreIgnoredOnTheWayBack) {
    // 8 points on kissfft, 512 on av_tx.
    for (const std::size_t n : {8, 512}) {
        const auto fft = createFFT(n);
        Spectrum X(n / 2 + 1, {0.0f, 0.0f});
        X[0] = {static_cast<float>(n), 3.0f};
        X[n / 2] = {0.0f, -2.0f};
        const Spectrum given = X;
        std::vector<float> x;
        ASSERT_TRUE(fft->backward(X, x));
        for (float v : x)
            EXPECT_NEAR(v, 1.0f, 1e-6f) << "N = " << n;
        EXPECT_EQ(X, given) << "N = " << n;  // the caller's spectrum stays as it was
    }
}

TEST(FFT, TheFastTransformTakesTheLengthsItServes) {
    // Even, at least 16, N/2 a power of two times 1, 3, 5 or 15.
    for (const std::size_t n : {16, 160, 240, 256, 480, 512, 960, 1024, 1536})
        EXPECT_NE(NUVEL::UTILS::createAvTxFFT(n), nullptr) << "N = " << n;
    for (const std::size_t n : {0, 2, 8, 15, 482, 1323, 1440})
        EXPECT_EQ(NUVEL::UTILS::createAvTxFFT(n), nullptr) << "N = " << n;
    EXPECT_EQ(createFFT(1440)->getLength(), 1440u);  // kissfft takes the others
}

TEST(FFT, BuffersTooSmallAreRefusedWithoutWriting) {
    const auto fft = createFFT(16);
    const std::vector<float> x(16, 1.0f);
    std::vector<std::complex<float>> X(9, {7.0f, 7.0f});
    EXPECT_FALSE(fft->computeForward(x.data(), 15, X.data(), X.size()));
    EXPECT_FALSE(fft->computeForward(x.data(), x.size(), X.data(), 8));
    for (const auto& v : X)
        EXPECT_EQ(v, std::complex<float>(7.0f, 7.0f));

    std::vector<float> y(16, 7.0f);
    EXPECT_FALSE(fft->computeBackward(X.data(), 8, y.data(), y.size()));
    EXPECT_FALSE(fft->computeBackward(X.data(), X.size(), y.data(), 15));
    for (float v : y)
        EXPECT_EQ(v, 7.0f);

    EXPECT_FALSE(fft->forward(std::vector<float>(10, 1.0f), X));
    EXPECT_FALSE(fft->backward(Spectrum(3), y));
}

TEST(FFT, LengthWithoutPlanIsRefusedAtCreation) {
    EXPECT_THROW(createFFT(0), NUVEL::UTILS::NUVEL_Exception);
    EXPECT_THROW(createFFT(std::size_t{1} << 40), NUVEL::UTILS::NUVEL_Exception);
}

}  // namespace

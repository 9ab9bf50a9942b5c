#include "utils/model_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "utils/nuvel_exception.h"
#include "utils/windows.h"

namespace {

using namespace NUVEL::UTILS;
using NUVEL::CONTAINERS::AnyMap;

TEST(ModelCache, FirstCleanerCreatesLaterOnesShare) {
    AnyMap settings;
    settings.add("NUVEL_SMOOT_COEF_v0_0_5", std::string("0.7"), false);

    const auto window = fetchOrCreateVorbisWindow(settings, 512);
    const auto fft = fetchOrCreateFFT(settings, 512);
    ASSERT_TRUE(window);
    ASSERT_TRUE(fft);
    EXPECT_EQ(fft->getLength(), 512u);
    std::vector<float> expected(512);
    generateVorbisWindow(expected);
    EXPECT_EQ(*window, expected);
    EXPECT_EQ(settings.size(), 3u);

    // A second cleaner of the same model finds both and creates nothing.
    EXPECT_EQ(fetchOrCreateVorbisWindow(settings, 512), window);
    EXPECT_EQ(fetchOrCreateFFT(settings, 512), fft);
    EXPECT_EQ(settings.size(), 3u);
    EXPECT_EQ(*settings.get<NUVEL::CONTAINERS::FFTPtr>(kFFTCalculatorKey), fft);

    // A cleaner of another model creates its own.
    AnyMap other;
    EXPECT_NE(fetchOrCreateVorbisWindow(other, 512), window);
    EXPECT_NE(fetchOrCreateFFT(other, 512), fft);
}

TEST(ModelCache, EachWindowHasItsKeyAndGenerator) {
    AnyMap settings;
    const auto hamming = fetchOrCreateHammingWindow(settings, 8);
    const auto triangle = fetchOrCreateTriangleWindow(settings, 8);
    EXPECT_EQ(settings.get<std::vector<float>>(kHammingWindowKey), hamming);
    EXPECT_EQ(settings.get<std::vector<float>>(kTriangleWindowKey), triangle);
    std::vector<float> expected(8);
    generateHammingWindow(expected);
    EXPECT_EQ(*hamming, expected);
    generateTriangleWindow(expected);
    EXPECT_EQ(*triangle, expected);
}

TEST(ModelCache, FoundWindowIsUsedUnchanged) {
    AnyMap settings;
    settings.add(kVorbisWindowKey, std::vector<float>{1.0f, 2.0f, 3.0f});
    EXPECT_EQ(*fetchOrCreateVorbisWindow(settings, 512), (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

TEST(ModelCache, SettingUnderACacheKeyIsRefused) {
    for (const char* key : {kVorbisWindowKey, kHammingWindowKey, kTriangleWindowKey}) {
        AnyMap settings;
        settings.add(key, std::string("x"), false);
        EXPECT_THROW(fetchOrCreateWindow(settings, key, 8, generateVorbisWindow), NUVEL_Exception)
            << key;
    }
    AnyMap settings;
    settings.add(kFFTCalculatorKey, std::string("x"), false);
    EXPECT_THROW(fetchOrCreateFFT(settings, 512), NUVEL_Exception);
}

TEST(ModelCache, FFTThatCannotBePlannedIsNotStored) {
    AnyMap settings;
    EXPECT_THROW(fetchOrCreateFFT(settings, 0), NUVEL_Exception);
    EXPECT_FALSE(settings.contains(kFFTCalculatorKey));
}

}  // namespace

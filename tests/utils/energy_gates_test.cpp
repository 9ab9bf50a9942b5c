#include "utils/energy_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "utils/nuvel_exception.h"

namespace {

using namespace NUVEL::UTILS;

// Frames with an exactly known mean square.
const std::vector<float> kSilence = {0.0f, 0.0f, 0.0f, 0.0f};
const std::vector<float> kEnergy999 = {62.0f, 12.0f, 2.0f, 2.0f};     // 3996 / 4
const std::vector<float> kEnergy1000 = {20.0f, 40.0f, 20.0f, 40.0f};  // 4000 / 4

std::vector<float> constant(float value) {
    return std::vector<float>(4, value);
}

TEST(EnThreshold, OpenBeforeAnyActiveFrame) {
    EnThreshold gate(10, 100, 100.0f);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(gate.update(kSilence), 1.0f);
    std::vector<float> mask = {0.1f, 0.7f, 1.0f};
    EXPECT_TRUE(gate.apply(mask));
    EXPECT_EQ(mask, (std::vector<float>{0.1f, 0.7f, 1.0f}));
}

TEST(EnThreshold, ActivityStartsAtKTimesTheThreshold) {
    // 999 is not active: with no active frame the gate stays open through the silence.
    EnThreshold quiet(10, 100, 100.0f);
    EXPECT_EQ(quiet.update(kEnergy999), 1.0f);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(quiet.update(kSilence), 1.0f);

    // 1000 is: the recent sum stays 100 >= 1000/15 for the frame and 9 silent frames, then the
    // gate closes.
    EnThreshold gate(10, 100, 100.0f);
    EXPECT_EQ(gate.update(kEnergy1000), 1.0f);
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(gate.update(kSilence), 1.0f) << "silent frame " << i;
    for (int i = 10; i <= 20; ++i)
        EXPECT_EQ(gate.update(kSilence), 0.0f) << "silent frame " << i;
}

TEST(EnThreshold, SettlesOnTheLevelOfASteadyInput) {
    // Speech S = 40000 (active: threshold 1000 means energies of 10000 and more), then a steady
    // inactive input B for more than K frames.
    const double S = 40000.0;
    struct Case {
        float sample;  // B = sample^2
        float gain;
    };
    const double hi = S / 15.0;
    const double lo = S / 80.0;
    const double ramp = (900.0 - lo) / (hi - lo);
    const Case cases[] = {
        {60.0f, 1.0f},                             // B = 3600 >= S/15
        {30.0f, static_cast<float>(ramp * ramp)},  // S/80 < B = 900 < S/15
        {20.0f, 0.0f},                             // B = 400 <= S/80
    };
    for (const auto& c : cases) {
        EnThreshold gate(10, 5, 1000.0f);
        for (int i = 0; i < 5; ++i)
            gate.update(constant(200.0f));
        float gain = -1.0f;
        for (int i = 0; i < 12; ++i)
            gain = gate.update(constant(c.sample));
        EXPECT_NEAR(gain, c.gain, 1e-6f) << "B = " << c.sample * c.sample;
    }
}

TEST(EnThreshold, ApplyScalesOrZeroesTheMask) {
    EnThreshold gate(10, 5, 1000.0f);
    for (int i = 0; i < 5; ++i)
        gate.update(constant(200.0f));
    for (int i = 0; i < 12; ++i)
        gate.update(constant(30.0f));
    const float g = gate.gain();
    ASSERT_GT(g, 0.0f);
    ASSERT_LT(g, 1.0f);
    std::vector<float> mask = {1.0f, 0.5f, 0.25f};
    EXPECT_TRUE(gate.apply(mask));
    EXPECT_EQ(mask, (std::vector<float>{g, 0.5f * g, 0.25f * g}));

    for (int i = 0; i < 12; ++i)
        gate.update(kSilence);
    ASSERT_EQ(gate.gain(), 0.0f);
    EXPECT_TRUE(gate.apply(mask));
    EXPECT_EQ(mask, std::vector<float>(3, 0.0f));
}

TEST(MeanEnergy, InitialValueStandsForOneActiveFrame) {
    // Threshold 100 on the mean of the last 10 energies: frames of energy 600 make it active from
    // the second frame on.
    const float initial = 2000.0f * 2000.0f;
    MeanEnergy tracker(10, 250, 100.0f, initial);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tracker.update(kSilence.data(), kSilence.size()), initial);
    const auto frame = constant(std::sqrt(600.0f));
    const double e = double(frame[0]) * frame[0];
    EXPECT_EQ(tracker.update(frame.data(), frame.size()), initial);  // recent mean 60
    double sum = initial;
    for (int active = 1; active < 250; ++active) {
        sum += e;
        EXPECT_FLOAT_EQ(tracker.update(frame.data(), frame.size()), float(sum / (active + 1)))
            << "active frame " << active;
    }
    // The 250th active frame removes the initial value.
    EXPECT_FLOAT_EQ(tracker.update(frame.data(), frame.size()), float(e));
    EXPECT_FLOAT_EQ(tracker.update(frame.data(), frame.size()), float(e));
}

TEST(EnergyGates, WindowsOfNoFrameAreRefused) {
    EXPECT_THROW(EnThreshold(0, 10, 1.0f), NUVEL_Exception);
    EXPECT_THROW(EnThreshold(10, 0, 1.0f), NUVEL_Exception);
    EXPECT_THROW(MeanEnergy(0, 10, 1.0f, 1.0f), NUVEL_Exception);
    EXPECT_THROW(MeanEnergy(10, 0, 1.0f, 1.0f), NUVEL_Exception);
}

}  // namespace

// Library sessions through the C interface: rates, frame durations, latency, clipping, NaN, and
// what a failing cleaner reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "noise_canceller/noise_cleaner.h"
#include "qorin-sdk/instance.h"
#include "qorin-sdk/session.h"
#include "qorin/qorin.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "utils/nuvel_exception.h"

namespace {

using weight_writer::ModelDims;

class Sessions : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK); }
    void TearDown() override { Qorin_Destroy(); }

    void add(const std::string& name,
             const ModelDims& d,
             const test_support::Settings& settings = {}) {
        test_support::StreamCapture quiet;
        weight_writer::writeModel(dir.str(), "model_" + name, d, settings);
        ASSERT_EQ(Qorin_SetWeight(("model_" + name + ".ctl").c_str(), name.c_str()), QORIN_OK);
    }

    std::size_t sessionCount() {
        std::lock_guard<std::mutex> lock(libraryMutex());
        return Instance(0)->sessionCount();
    }

    test_support::TempDir dir;
};

std::vector<float> tone(std::size_t n, double rate, double level = 0.3) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(level * std::sin(2 * std::numbers::pi * 440 * i / rate) +
                                  0.1 * level * std::sin(2 * std::numbers::pi * 1900 * i / rate));
    return x;
}

// Runs frames through a session; returns the concatenated output (empty when a call failed).
std::vector<float> run(QorinSessionT* s,
                       const std::vector<float>& x,
                       std::size_t inFrame,
                       std::size_t outFrame) {
    std::vector<float> y;
    std::vector<float> out(outFrame);
    for (std::size_t f = 0; (f + 1) * inFrame <= x.size(); ++f) {
        if (Qorin_CleanNoise(s, x.data() + f * inFrame, static_cast<uint32_t>(inFrame), out.data(),
                             static_cast<uint32_t>(outFrame)) != QORIN_OK)
            return {};
        y.insert(y.end(), out.begin(), out.end());
    }
    return y;
}

TEST_F(Sessions, EverySupportedRateAndDurationCleans) {
    add("m16", test_support::realisticDims());
    for (uint32_t inRate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
        for (uint32_t outRate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
            for (uint32_t ms : {10u, 20u, 30u, 40u}) {
                SCOPED_TRACE(std::to_string(inRate) + " -> " + std::to_string(outRate) + ", " +
                             std::to_string(ms) + " ms");
                QorinSessionT* s = Qorin_CreateSession(inRate, outRate, ms, "m16");
                ASSERT_NE(s, nullptr);
                const std::size_t inFrame = inRate * ms / 1000, outFrame = outRate * ms / 1000;
                const std::vector<float> y = run(s, tone(inFrame * 12, inRate), inFrame, outFrame);
                ASSERT_EQ(y.size(), outFrame * 12);
                double energy = 0;
                for (float v : y) {
                    ASSERT_TRUE(std::isfinite(v));
                    energy += v * v;
                }
                EXPECT_GT(energy, 0.0);
                EXPECT_EQ(Qorin_CloseSession(s), QORIN_OK);
            }
        }
    }
    EXPECT_EQ(sessionCount(), 0u);
}

// The same table through the model whose mask is 1: after the start-up delay, a 1 kHz tone
// leaves at the output rate with its frequency and its level (a wrong rate would move it away
// from 1 kHz, a resampler fault would change its level or add other content).
TEST_F(Sessions, EveryRateAndDurationKeepsAToneThroughThePassthroughModel) {
    add("pass", test_support::passthroughDims());
    constexpr double kLevel = 0.3, kHz = 1000.0;
    for (uint32_t inRate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
        for (uint32_t outRate : {8000u, 16000u, 32000u, 44100u, 48000u}) {
            for (uint32_t ms : {10u, 20u, 30u, 40u}) {
                SCOPED_TRACE(std::to_string(inRate) + " -> " + std::to_string(outRate) + ", " +
                             std::to_string(ms) + " ms");
                QorinSessionT* s = Qorin_CreateSession(inRate, outRate, ms, "pass");
                ASSERT_NE(s, nullptr);
                const std::size_t inFrame = inRate * ms / 1000, outFrame = outRate * ms / 1000;
                const std::size_t frames = 480 / ms;  // 480 ms of audio
                std::vector<float> x(inFrame * frames);
                for (std::size_t i = 0; i < x.size(); ++i)
                    x[i] = static_cast<float>(kLevel * std::sin(2 * std::numbers::pi * kHz *
                                                                static_cast<double>(i) / inRate));
                const std::vector<float> y = run(s, x, inFrame, outFrame);
                ASSERT_EQ(y.size(), outFrame * frames);
                // The last 200 ms (200 whole periods), well after every delay of the chain.
                const std::size_t n = outRate / 5, first = y.size() - n;
                double c = 0, sn = 0, energy = 0;
                for (std::size_t i = first; i < y.size(); ++i) {
                    const double phase =
                        2 * std::numbers::pi * kHz * static_cast<double>(i) / outRate;
                    c += y[i] * std::cos(phase);
                    sn += y[i] * std::sin(phase);
                    energy += static_cast<double>(y[i]) * y[i];
                }
                const double amplitude = 2.0 * std::sqrt(c * c + sn * sn) / static_cast<double>(n);
                EXPECT_NEAR(amplitude, kLevel, 0.02 * kLevel);
                const double toneEnergy = amplitude * amplitude / 2.0 * static_cast<double>(n);
                EXPECT_GT(toneEnergy / energy, 0.99);
                EXPECT_EQ(Qorin_CloseSession(s), QORIN_OK);
            }
        }
    }
}

TEST_F(Sessions, RefusedRatesAndDurationsWithTheirMessages) {
    add("m16", ModelDims{});
    struct Case {
        uint32_t in, out, ms;
        const char* text;
    };
    const Case cases[] = {
        {22050, 16000, 10, "Unsupported Sampling rates!\n"},
        {16000, 11025, 10, "Unsupported Sampling rates!\n"},
        {16000, 16000, 15, "RESAMPLER WORKS WITH WRONG FRAMEDURATION "},
        {16000, 16000, 0, "RESAMPLER WORKS WITH WRONG FRAMEDURATION "},
        {48000, 44100, 50, "RESAMPLER WORKS WITH WRONG FRAMEDURATION "},
        {16000, 16000, 5, "RESAMPLER WORKS WITH WRONG FRAMEDURATION "},
        {16000, 16000, 4000000000u, "RESAMPLER WORKS WITH WRONG FRAMEDURATION "},
    };
    for (const Case& c : cases) {
        test_support::StreamCapture capture;
        EXPECT_EQ(Qorin_CreateSession(c.in, c.out, c.ms, "m16"), nullptr) << c.ms;
        EXPECT_NE(capture.err().find(c.text), std::string::npos) << capture.err();
    }
    EXPECT_EQ(sessionCount(), 0u);
}

// A missing model is reported before a wrong duration, also for a duration of 0.
TEST_F(Sessions, AMissingModelIsReportedFirst) {
    test_support::StreamCapture capture;
    EXPECT_EQ(Qorin_CreateSession(16000, 16000, 0, nullptr), nullptr);
    EXPECT_NE(capture.err().find("Weight not found "), std::string::npos);
    EXPECT_EQ(capture.err().find("FRAMEDURATION"), std::string::npos);
}

// Weights that break the model's invariants are refused at registration, with the reason a
// session build would give, and no session is ever built from them.
TEST_F(Sessions, ABrokenWeightIsRefused) {
    weight_writer::WeightWriter w;
    w.intRecord("Step", 0).raw(weight_writer::buildModel(ModelDims{}).bytes());
    w.save(dir.file("broken.bin"));
    weight_writer::writeTextFile(dir.file("broken.ctl"),
                                 weight_writer::controlText(ModelDims{}, "broken.bin"));
    {
        test_support::StreamCapture capture;
        ASSERT_EQ(Qorin_SetWeight("broken.ctl", "broken"), QORIN_REFUSED_ARGUMENT);
        EXPECT_NE(capture.out().find("ERROR model broken cannot be used: model 0.0.5: Step 0 is "
                                     "not positive"),
                  std::string::npos)
            << capture.out();
    }
    test_support::StreamCapture capture;
    EXPECT_EQ(Qorin_CreateSession(16000, 16000, 10, "broken"), nullptr);
    EXPECT_NE(capture.err().find("Weight with this name isn't found"), std::string::npos)
        << capture.err();
}

TEST_F(Sessions, PassthroughModelDelaysByTheStartDelay) {
    add("m32", test_support::passthroughDims(256));
    add("m30", test_support::passthroughDims(240));
    for (const auto& [name, delay] : {std::pair{"m32", 496u}, std::pair{"m30", 400u}}) {
        QorinSessionT* s = Qorin_CreateSession(16000, 16000, 10, name);
        ASSERT_NE(s, nullptr);
        std::mt19937 random(4);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        std::vector<float> x(160 * 50);
        for (float& v : x)
            v = u(random);
        const std::vector<float> y = run(s, x, 160, 160);
        ASSERT_EQ(y.size(), x.size());
        float worst = 0.0f;
        for (std::size_t j = 0; j < y.size(); ++j)
            worst = std::max(worst, std::fabs(y[j] - (j < delay ? 0.0f : x[j - delay])));
        EXPECT_LT(worst, 1e-5f) << name;
        Qorin_CloseSession(s);
    }
}

TEST_F(Sessions, FrameSizesFollowTheRates) {
    add("m16", ModelDims{});
    QorinSessionT* s = Qorin_CreateSession(48000, 16000, 10, "m16");
    ASSERT_NE(s, nullptr);
    std::vector<float> in(480, 0.1f), out(160, 7.0f);
    {
        test_support::StreamCapture capture;
        EXPECT_EQ(Qorin_CleanNoise(s, in.data(), 160, out.data(), 160), QORIN_REFUSED_REQUEST);
        EXPECT_EQ(capture.err(),
                  "ERROR input dataSize or output dataSize is wrong \n input size must be 480\n "
                  "output size must be 160\n");
        EXPECT_EQ(out, std::vector<float>(160, 7.0f));
    }
    EXPECT_EQ(Qorin_CleanNoise(s, in.data(), 480, out.data(), 160), QORIN_OK);
    Qorin_CloseSession(s);
}

// Samples beyond +-1 are clipped at the model's scale; the output stays within
// [-1, 32767/32768].
TEST_F(Sessions, ClipsAtTheModelScale) {
    add("pass", test_support::passthroughDims());
    QorinSessionT* s = Qorin_CreateSession(16000, 16000, 10, "pass");
    ASSERT_NE(s, nullptr);
    std::vector<float> x = tone(160 * 30, 16000, 3.0);
    const std::vector<float> y = run(s, x, 160, 160);
    ASSERT_EQ(y.size(), x.size());
    float hi = -2, lo = 2;
    for (float v : y) {
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    EXPECT_LE(hi, 32767.0f / 32768.0f);
    EXPECT_GE(lo, -1.0f);
    EXPECT_GT(hi, 0.99f);
    Qorin_CloseSession(s);
}

// A NaN sample is cleaned as a 0: it neither reaches the output nor poisons the model's state.
TEST_F(Sessions, NaNIsCleanedAsZero) {
    add("m16", test_support::realisticDims());
    for (uint32_t rate : {16000u, 48000u}) {
        const std::size_t frame = rate / 100;
        std::vector<float> x = tone(frame * 40, rate);
        std::vector<float> withNaN = x, withZero = x;
        withNaN[frame * 3 + 17] = std::numeric_limits<float>::quiet_NaN();
        withZero[frame * 3 + 17] = 0.0f;
        QorinSessionT* a = Qorin_CreateSession(rate, rate, 10, "m16");
        QorinSessionT* b = Qorin_CreateSession(rate, rate, 10, "m16");
        ASSERT_TRUE(a && b);
        const std::vector<float> ya = run(a, withNaN, frame, frame);
        const std::vector<float> yb = run(b, withZero, frame, frame);
        ASSERT_EQ(ya.size(), x.size());
        for (float v : ya)
            ASSERT_TRUE(std::isfinite(v));
        if (rate == 16000) {  // no resampler: the NaN is replaced by exactly 0
            EXPECT_EQ(ya, yb);
        }
        Qorin_CloseSession(a);
        Qorin_CloseSession(b);
    }
}

TEST_F(Sessions, Model32kAt16kStartsWithZerosOfBothResamplers) {
    ModelDims d;
    d.sampleRate = 32000;
    d.step = 512;
    add("m32k", d);
    QorinSessionT* s = Qorin_CreateSession(16000, 16000, 10, "m32k");
    ASSERT_NE(s, nullptr);
    std::vector<float> in = tone(160, 16000), out(160, 1.0f);
    ASSERT_EQ(Qorin_CleanNoise(s, in.data(), 160, out.data(), 160), QORIN_OK);
    EXPECT_EQ(out, std::vector<float>(160, 0.0f));
    Qorin_CloseSession(s);
}

// A cleaner that fails a frame: the session reports it (the C interface returns 1, so the caller
// passes its raw frame on) and leaves the output untouched.
class FailingCleaner : public NUVEL::NOISE_CANCELLER::NoiseCleaner {
  public:
    using NoiseCleaner::NoiseCleaner;
    int cleanNoise(std::vector<float>& frame) override {
        ++calls;
        return calls % 2 ? -1 : (frame.assign(frame.size(), 0.5f), 1);
    }
    int calls = 0;
};

TEST(SessionProcess, AFailingCleanerIsNotACleanedFrame) {
    auto model = test_support::loadModel(ModelDims{});
    QorinSessionT session(std::make_unique<FailingCleaner>(model), 16000, 16000, 10);
    std::vector<float> in(160, 0.25f), out(160, 9.0f);
    EXPECT_FALSE(session.process(in.data(), 160, out.data(), 160));
    EXPECT_EQ(out, std::vector<float>(160, 9.0f));
    EXPECT_TRUE(session.process(in.data(), 160, out.data(), 160));
    EXPECT_EQ(out, std::vector<float>(160, 0.5f / 32768.0f));
}

TEST(SessionProcess, DurationCheckedBeforeTheResamplers) {
    auto model = test_support::loadModel(ModelDims{});
    for (int ms : {0, -10, 15, 41}) {
        try {
            QorinSessionT session(std::make_unique<FailingCleaner>(model), 16000, 16000, ms);
            ADD_FAILURE() << ms;
        } catch (const NUVEL::UTILS::NUVEL_Exception& e) {
            EXPECT_EQ(e.getMessage(), "RESAMPLER WORKS WITH WRONG FRAMEDURATION ");
            EXPECT_EQ(e.getFunction(), "QorinSessionT");
        }
    }
}

}  // namespace

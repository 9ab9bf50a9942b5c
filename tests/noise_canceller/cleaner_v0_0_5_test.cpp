// Model 0.0.5: the checks of its weight, its start delay and FIFOs, and its frame pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "noise_canceller/noise_cleaner_v0_0_5.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "utils/nuvel_exception.h"

namespace {

using NUVEL::NOISE_CANCELLER::NoiseCleaner_v0_0_5;
using NUVEL::UTILS::NUVEL_Exception;
using test_support::loadModel;
using test_support::Settings;
using weight_writer::ModelDims;
using weight_writer::WeightWriter;

const std::string kRate = "NUVEL_COMPRESS_RATE_v0_0_5";

// ---- Checks of the weight -----------------------------------------------------------------

struct BadModel {
    std::string name;
    std::function<std::string()> bytes;  // records; the first record of a name wins
    Settings settings;
};

// The default test model (16 kHz, step 256, bins 0..63, rate 2, hidden 8) with some records
// replaced by earlier ones.
std::string replaced(const std::function<void(WeightWriter&)>& first, ModelDims d = {}) {
    WeightWriter w;
    first(w);
    w.raw(weight_writer::buildModel(d).bytes());
    return w.bytes();
}

std::string dimsModel(ModelDims d) {
    return weight_writer::buildModel(d).bytes();
}

weight_writer::Matrix zeros(int rows, int cols) {
    return weight_writer::Matrix{rows, cols, std::vector<float>(static_cast<size_t>(rows * cols))};
}

// Test names carry the printed parameter: the case's name, never the bytes of the case.
void PrintTo(const BadModel& m, std::ostream* os) {
    *os << m.name;
}

std::vector<BadModel> badModels() {
    const Settings rate2 = {{kRate, "2"}};
    auto withRate = [](const char* r) { return Settings{{kRate, r}}; };
    ModelDims step248;
    step248.step = 248;  // 31 ms frames
    ModelDims step160;
    step160.step = 160;  // 20 ms frames: no start delay exists for them
    ModelDims step264;
    step264.step = 264;  // 33 ms
    return {
        {"StepZero",
         [] {
             return replaced(
                 [](WeightWriter& w) { w.intRecord("Step", 0).intRecord("FrameLength", 0); });
         },
         rate2},
        {"StepNegative",
         [] {
             return replaced(
                 [](WeightWriter& w) { w.intRecord("Step", -256).intRecord("FrameLength", -512); });
         },
         rate2},
        {"FrameLengthNotTwiceStep",
         [] { return replaced([](WeightWriter& w) { w.intRecord("FrameLength", 500); }); }, rate2},
        {"Frame31ms", [=] { return dimsModel(step248); }, rate2},
        {"Frame33ms", [=] { return dimsModel(step264); }, rate2},
        {"Frame20ms", [=] { return dimsModel(step160); }, rate2},
        {"SampleRateZero",
         [] { return replaced([](WeightWriter& w) { w.intRecord("SampleRate", 0); }); }, rate2},
        {"CoefficientNumber",
         [] { return replaced([](WeightWriter& w) { w.intRecord("CoefficientNumber", 200); }); },
         rate2},
        {"EmptyFilterRange",
         [] { return replaced([](WeightWriter& w) { w.intRecord("FiltrEnd", 0); }); }, rate2},
        {"FilterPastTheBins",
         [] { return replaced([](WeightWriter& w) { w.intRecord("FiltrEnd", 300); }); }, rate2},
        {"FilterBeginNegative",
         [] { return replaced([](WeightWriter& w) { w.intRecord("FiltrBegin", -8); }); }, rate2},
        {"PreviewFramesZero",
         [] { return replaced([](WeightWriter& w) { w.intRecord("PreviewFrames", 0); }); }, rate2},
        {"CompressRateOtherThanTheWeights", [] { return dimsModel({}); }, withRate("1")},
        {"CompressRateNotANumber", [] { return dimsModel({}); }, withRate("fast")},
        {"CompressRateNegative", [] { return dimsModel({}); }, withRate("-1")},
        {"CompressRateWide", [] { return dimsModel({}); }, withRate("63")},
        {"CompressRateHuge", [] { return dimsModel({}); }, withRate("2147483647")},
        // 64 bins group with rate 5 (2^6 divides 64), but into 7 bands, not the network's 32.
        {"CompressRateFitsBinsNotNetwork", [] { return dimsModel({}); }, withRate("5")},
        {"MUEmpty", [] { return replaced([](WeightWriter& w) { w.vectorRecord("MU", {}); }); },
         rate2},
        {"SDEmpty", [] { return replaced([](WeightWriter& w) { w.vectorRecord("SD", {}); }); },
         rate2},
        {"SDWithZero",
         [] { return replaced([](WeightWriter& w) {
                  w.vectorRecord("SD", {1, 1, 0, 1});
              }); },
         rate2},
        // Features: W = 32, F = 32, hidden 8: layer 0 and the gate are 40 x 8.
        {"LastLayerOfAnotherWidth",
         [] {
             return replaced([](WeightWriter& w) {
                 w.matricesRecord("WeightNonLinear", {zeros(40, 8), zeros(9, 32)});
             });
         },
         rate2},
        {"FirstLayerRows",
         [] {
             return replaced([](WeightWriter& w) {
                 w.matricesRecord("WeightNonLinear", {zeros(41, 8), zeros(8, 32)});
             });
         },
         rate2},
        {"OutputWidth",
         [] {
             return replaced([](WeightWriter& w) {
                 w.matricesRecord("WeightNonLinear", {zeros(40, 8), zeros(8, 31)})
                     .vectorsRecord("BaesNonLinear",
                                    {std::vector<float>(8), std::vector<float>(31)});
             });
         },
         rate2},
        {"OneLayer",
         [] {
             return replaced(
                 [](WeightWriter& w) { w.matricesRecord("WeightNonLinear", {zeros(8, 32)}); });
         },
         rate2},
        {"GateRows",
         [] {
             return replaced([](WeightWriter& w) { w.matrixRecord("WeightGRU", zeros(39, 8)); });
         },
         rate2},
        {"GateBiasShort",
         [] { return replaced([](WeightWriter& w) {
                  w.vectorRecord("BaesGRU", {0, 0});
              }); },
         rate2},
        {"LinearBranchShape",
         [] {
             return replaced(
                 [](WeightWriter& w) { w.matricesRecord("WeightLinear", {zeros(40, 7)}); });
         },
         rate2},
        {"LinearBranchMissingLayer",
         [] { return replaced([](WeightWriter& w) { w.matricesRecord("WeightLinear", {}); }); },
         rate2},
        {"BiasShort",
         [] {
             return replaced([](WeightWriter& w) {
                 w.vectorsRecord("BaesNonLinear", {std::vector<float>(8), std::vector<float>(4)});
             });
         },
         rate2},
    };
}

class Cleaner005Refuses : public ::testing::TestWithParam<BadModel> {};

TEST_P(Cleaner005Refuses, AWeightThatBreaksAnInvariant) {
    const BadModel& c = GetParam();
    auto model = loadModel(c.bytes(), c.settings);
    test_support::StreamCapture capture;
    EXPECT_THROW(NoiseCleaner_v0_0_5(model, 10), NUVEL_Exception);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         Cleaner005Refuses,
                         ::testing::ValuesIn(badModels()),
                         [](const auto& info) { return info.param.name; });

TEST(Cleaner005, AMissingRecordNamesItsKey) {
    WeightWriter w;
    w.textRecord("Version", "0.0.5")
        .intRecord("SampleRate", 16000)
        .intRecord("FrameLength", 512)
        .vectorRecord("MU", {0})
        .vectorRecord("SD", {1});
    try {
        NoiseCleaner_v0_0_5 cleaner(loadModel(w.bytes()), 10);
        FAIL() << "built";
    } catch (const NUVEL_Exception& e) {
        EXPECT_EQ(e.getMessage(), "ERROR DATA With Key: WeightLineardoesn't exists");
    }
}

TEST(Cleaner005, TheDefaultTestModelsAreAccepted) {
    ModelDims thirty;
    thirty.step = 240;
    thirty.filtrEnd = 240;
    for (const ModelDims& d :
         {ModelDims{}, thirty, test_support::passthroughDims(), test_support::realisticDims()}) {
        EXPECT_NO_THROW(NoiseCleaner_v0_0_5(loadModel(d), 10));
    }
    ModelDims stacked;
    stacked.previewFrames = 3;
    stacked.muPerFrame = true;
    stacked.layers = 4;
    EXPECT_NO_THROW(NoiseCleaner_v0_0_5(loadModel(stacked), 40));
}

// ---- Start delay and framing --------------------------------------------------------------

struct DelayCase {
    int step;
    std::size_t frameMs;
    std::size_t delay;
};

void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << "step " << c.step << ", " << c.frameMs << " ms, delay " << c.delay;
}

class Cleaner005Delay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(Cleaner005Delay, FillsTheFIFOs) {
    const DelayCase c = GetParam();
    NoiseCleaner_v0_0_5 cleaner(loadModel(test_support::passthroughDims(c.step)), c.frameMs);
    EXPECT_EQ(cleaner.getParameters().startDelay, c.delay);
    EXPECT_EQ(cleaner.pendingOutput(), c.delay);
    EXPECT_EQ(cleaner.pendingInput(), static_cast<std::size_t>(c.step));
    EXPECT_EQ(cleaner.getParameters().modelFrameMs, c.step == 256 ? 32u : 30u);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         Cleaner005Delay,
                         ::testing::Values(DelayCase{256, 10, 496},
                                           DelayCase{256, 20, 448},
                                           DelayCase{256, 30, 480},
                                           DelayCase{256, 40, 448},
                                           DelayCase{240, 10, 400},
                                           DelayCase{240, 20, 400},
                                           DelayCase{240, 30, 240},
                                           DelayCase{240, 40, 400}),
                         [](const auto& info) {
                             return "Step" + std::to_string(info.param.step) + "Frame" +
                                    std::to_string(info.param.frameMs) + "ms";
                         });

TEST(Cleaner005, RefusesFramesItCannotRunWith) {
    // 15 ms frames with a 32 ms model: the start delay would be too short for the overlap-add.
    for (std::size_t ms : {0, 15, 50, 1000}) {
        NoiseCleaner_v0_0_5 cleaner(loadModel(test_support::passthroughDims()), ms);
        std::vector<float> frame(ms * 16, 1.0f);
        EXPECT_EQ(cleaner.cleanNoise(frame), -1) << ms;
    }
    NoiseCleaner_v0_0_5 cleaner(loadModel(test_support::passthroughDims()), 10);
    std::vector<float> shortFrame(159, 1.0f);
    EXPECT_EQ(cleaner.cleanNoise(shortFrame), -1);
    std::vector<float> frame(160, 1.0f);
    EXPECT_EQ(cleaner.cleanNoise(frame), 1);
}

TEST(Cleaner005, AnalysisFramesRunOnCalls2457And8) {
    NoiseCleaner_v0_0_5 cleaner(loadModel(test_support::passthroughDims()), 10);
    std::vector<int> frames;
    for (int call = 1; call <= 8; ++call) {
        const std::size_t before = cleaner.pendingInput();
        std::vector<float> frame(160, 100.0f);
        ASSERT_EQ(cleaner.cleanNoise(frame), 1);
        ASSERT_EQ(frame.size(), 160u);
        frames.push_back(static_cast<int>((before + 160 - cleaner.pendingInput()) / 256));
        if (call == 1) {
            for (float v : frame)
                ASSERT_EQ(v, 0.0f);
        }
    }
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 0, 1, 1, 0, 1, 1}));
}

std::vector<float> noise(std::size_t n, float amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x)
        v = u(random);
    return x;
}

// With a mask of exactly 1 the cleaner hands back its input, delayed by the start delay.
TEST(Cleaner005, PassthroughIsTheInputDelayedByTheStartDelay) {
    for (const auto [step, frameMs, delay] :
         {DelayCase{256, 10, 496}, DelayCase{240, 10, 400}, DelayCase{256, 40, 448}}) {
        NoiseCleaner_v0_0_5 cleaner(loadModel(test_support::passthroughDims(step)), frameMs);
        const std::size_t S = frameMs * 16;
        const std::vector<float> x = noise(S * 60, 8000.0f, 3);
        std::vector<float> y;
        for (std::size_t f = 0; f < 60; ++f) {
            std::vector<float> frame(x.begin() + f * S, x.begin() + (f + 1) * S);
            ASSERT_EQ(cleaner.cleanNoise(frame), 1);
            y.insert(y.end(), frame.begin(), frame.end());
        }
        float worst = 0.0f;
        for (std::size_t j = 0; j < y.size(); ++j) {
            const float expected = j < delay ? 0.0f : x[j - delay];
            worst = std::max(worst, std::fabs(y[j] - expected));
        }
        EXPECT_LT(worst, 0.05f) << "step " << step << ", " << frameMs << " ms";
    }
}

TEST(Cleaner005, TheMaskIsZeroOutsideTheFilterRange) {
    ModelDims d = test_support::realisticDims();
    d.filtrBegin = 8;
    d.filtrEnd = 72;
    NoiseCleaner_v0_0_5 cleaner(loadModel(d), 10);
    const std::vector<float> x = noise(160 * 8, 3000.0f, 5);
    for (std::size_t f = 0; f < 8; ++f) {
        std::vector<float> frame(x.begin() + f * 160, x.begin() + (f + 1) * 160);
        ASSERT_EQ(cleaner.cleanNoise(frame), 1);
    }
    const std::vector<float>& mask = cleaner.getPreviousMask();
    ASSERT_EQ(mask.size(), 257u);
    for (std::size_t k = 0; k < mask.size(); ++k) {
        if (k < 8 || k >= 72)
            EXPECT_EQ(mask[k], 0.0f) << k;
        else
            EXPECT_GT(mask[k], 0.0f) << k;
    }
}

// An all-zero session frame with skip-frame on: the network does not run (the state stays) and
// the band mask is ones; a frame with a single non-zero sample is not skipped.
TEST(Cleaner005, SkipFrameHoldsTheStateOnDigitalSilence) {
    for (bool skipOn : {true, false}) {
        Settings s;
        if (skipOn)
            s.emplace_back("NUVEL_SKIP_FRAME_v0_0_5", "TRUE");
        NoiseCleaner_v0_0_5 cleaner(loadModel(test_support::realisticDims(), s), 10);
        const std::vector<float> x = noise(160 * 4, 3000.0f, 9);
        for (std::size_t f = 0; f < 4; ++f) {
            std::vector<float> frame(x.begin() + f * 160, x.begin() + (f + 1) * 160);
            ASSERT_EQ(cleaner.cleanNoise(frame), 1);
        }
        // Calls 5 to 8 process analysis frames on calls 5, 7 and 8.
        const std::vector<float> state = cleaner.getHiddenState();
        for (int call = 5; call <= 7; ++call) {
            std::vector<float> silence(160, 0.0f);
            ASSERT_EQ(cleaner.cleanNoise(silence), 1);
        }
        if (skipOn) {
            EXPECT_EQ(cleaner.getHiddenState(), state);
            // The frame step squared the band mask of ones: 1 wherever the filter reaches.
            EXPECT_EQ(cleaner.getPreviousMask()[1], 1.0f);
            EXPECT_EQ(cleaner.getPreviousMask()[0], 0.0f);
        } else {
            EXPECT_NE(cleaner.getHiddenState(), state);
        }
        std::vector<float> almost(160, 0.0f);
        almost[17] = 1.0f;
        const std::vector<float> before = cleaner.getHiddenState();
        ASSERT_EQ(cleaner.cleanNoise(almost), 1);  // call 8: one analysis frame
        EXPECT_NE(cleaner.getHiddenState(), before);
    }
}

}  // namespace

// Models 0.0.1 to 0.0.4: the checks of their weights, their start delay and their passthrough.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "noise_canceller/noise_cleaner.h"
#include "noise_canceller/noise_cleaner_v0_0_2.h"
#include "noise_canceller/noise_cleaner_v0_0_3.h"
#include "qorin/qorin.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "utils/nuvel_exception.h"

namespace {

using NUVEL::NOISE_CANCELLER::buildCleaner;
using NUVEL::NOISE_CANCELLER::ModelPtr;
using NUVEL::NOISE_CANCELLER::NoiseCleaner;
using NUVEL::UTILS::NUVEL_Exception;
using test_support::loadModel;
using test_support::Settings;
using weight_writer::ModelDims;
using weight_writer::WeightWriter;

const char* const kOlder[] = {"0.0.1", "0.0.2", "0.0.3", "0.0.4"};

ModelDims dimsOf(const std::string& version, int step = 256) {
    ModelDims d;
    d.version = version;
    d.step = step;
    return d;
}

// The message of the exception that building a cleaner of the model throws ("built" if none).
std::string refusal(const ModelPtr& model, std::uint32_t frameMs = 10) {
    test_support::StreamCapture quiet;
    try {
        buildCleaner(model, frameMs);
    } catch (const NUVEL_Exception& e) {
        return e.getMessage();
    }
    return "built";
}

// ---- Records ------------------------------------------------------------------------------

// The name of the record that starts at offset.
std::string recordName(const std::string& bytes, std::size_t offset) {
    std::int32_t length = 0;
    std::memcpy(&length, bytes.data() + offset, sizeof length);
    return bytes.substr(offset + sizeof length, static_cast<std::size_t>(length));
}

// The model's records without the one called name.
std::string without(const WeightWriter& w, const std::string& name) {
    const std::string& bytes = w.bytes();
    std::vector<std::size_t> offsets = w.recordOffsets();
    offsets.push_back(bytes.size());
    for (std::size_t i = 0; i + 1 < offsets.size(); ++i) {
        if (recordName(bytes, offsets[i]) == name)
            return bytes.substr(0, offsets[i]) + bytes.substr(offsets[i + 1]);
    }
    ADD_FAILURE() << "no record " << name;
    return bytes;
}

std::vector<std::string> recordsRead(const std::string& version) {
    std::vector<std::string> names = {
        "MU", "SD", "WeightLinear", "WeightNonLinear", "BaesLinear", "BaesNonLinear"};
    if (version == "0.0.1" || version == "0.0.2")
        names.insert(names.end(), {"HeadenMultiplier", "HeadenReducer"});
    names.insert(names.end(), {"SampleRate", "Step", "FiltrBegin", "FiltrEnd", "FrameLength",
                               "PreviewFrames", "CoefficientNumber"});
    if (version == "0.0.1" || version == "0.0.2")
        names.push_back("NATFrameCount");
    return names;
}

// A missing record, or one of another type (a text in its place), refuses the model with the
// weight's message naming the key, never a null dereference.
TEST(OlderCleaners, AMissingOrMistypedRecordIsRefusedByName) {
    for (const char* version : kOlder) {
        const ModelDims d = dimsOf(version);
        const WeightWriter full = weight_writer::buildModel(d);
        for (const std::string& name : recordsRead(version)) {
            const std::string expected = "ERROR DATA With Key: " + name + "doesn't exists";
            EXPECT_EQ(
                refusal(loadModel(without(full, name), {{"NUVEL_COMPRESS_RATE_v0_0_5", "1"}})),
                expected)
                << version << " without " << name;
            WeightWriter mistyped;
            mistyped.textRecord(name, "x").raw(full.bytes());
            EXPECT_EQ(refusal(loadModel(mistyped.bytes(), {{"NUVEL_COMPRESS_RATE_v0_0_5", "1"}})),
                      expected)
                << version << " with a text " << name;
        }
    }
}

// ---- Invariants -----------------------------------------------------------------------------

weight_writer::Matrix zeros(int rows, int cols) {
    return weight_writer::Matrix{rows, cols, std::vector<float>(static_cast<size_t>(rows * cols))};
}

struct BadModel {
    std::string name;
    std::vector<std::string> versions;               // the versions it is tried on
    std::function<void(WeightWriter&)> first;        // records that win over the model's
    std::function<void(ModelDims&)> dims = nullptr;  // changes to the default dimensions
    Settings settings = {};
};

const std::vector<std::string> kAll = {"0.0.1", "0.0.2", "0.0.3", "0.0.4"};
const std::vector<std::string> kFeedForward = {"0.0.1", "0.0.2"};
const std::vector<std::string> kRecurrent = {"0.0.3", "0.0.4"};

// Default dimensions: 16 kHz, step 256, bins [0, 64), one preview frame, hidden width 8, two
// layers. Feed-forward input (P + 1) * 64 = 128; 0.0.3 features 64; 0.0.4 (rate 1) bands 48.
std::vector<BadModel> badModels() {
    auto ints = [](std::vector<std::pair<const char*, int>> records) {
        return [records](WeightWriter& w) {
            for (const auto& [name, value] : records)
                w.intRecord(name, value);
        };
    };
    auto none = [](WeightWriter&) {};
    return {
        {"StepZero", kAll, ints({{"Step", 0}, {"FrameLength", 0}})},
        {"StepNegative", kAll, ints({{"Step", -256}, {"FrameLength", -512}})},
        {"FrameLengthNotTwiceStep", kAll, ints({{"FrameLength", 500}})},
        {"Frame31ms", kAll, none, [](ModelDims& d) { d.step = 248; }},
        {"Frame20ms", kAll, none, [](ModelDims& d) { d.step = 160; }},
        {"Frame40ms", kAll, none, [](ModelDims& d) { d.step = 320; }},
        {"SampleRateZero", kAll, ints({{"SampleRate", 0}})},
        {"CoefficientNumber", kAll, ints({{"CoefficientNumber", 200}})},
        {"EmptyFilterRange", kAll, ints({{"FiltrEnd", 0}})},
        {"FilterPastTheBins", kAll, ints({{"FiltrEnd", 300}})},
        {"FilterBeginNegative", kAll, ints({{"FiltrBegin", -8}})},
        {"PreviewFramesZero", kAll, ints({{"PreviewFrames", 0}})},
        {"PreviewFramesNegative", kAll, ints({{"PreviewFrames", -1}})},
        {"MUEmpty", kAll, [](WeightWriter& w) { w.vectorRecord("MU", {}); }},
        {"SDEmpty", kAll, [](WeightWriter& w) { w.vectorRecord("SD", {}); }},
        {"SDWithZero", kAll,
         [](WeightWriter& w) {
             std::vector<float> sd(128, 1.0f);
             sd[5] = 0.0f;
             w.vectorRecord("SD", sd);
         }},
        {"NoLayers", kAll,
         [](WeightWriter& w) {
             w.matricesRecord("WeightNonLinear", {}).matricesRecord("WeightLinear", {});
         }},
        {"NATFrameCountZero", kFeedForward, ints({{"NATFrameCount", 0}})},
        {"NATFrameCountNegative", kFeedForward, ints({{"NATFrameCount", -3}})},
        // 2^31 - 1 frames of 64 bins would be 512 GiB of noise average.
        {"NATFrameCountHuge", kFeedForward, ints({{"NATFrameCount", 2147483647}})},
        {"MUOneShort", kFeedForward,
         [](WeightWriter& w) { w.vectorRecord("MU", std::vector<float>(127)); }},
        {"MUOneLong", kFeedForward,
         [](WeightWriter& w) { w.vectorRecord("MU", std::vector<float>(129)); }},
        {"SDShorterThanMU", kFeedForward,
         [](WeightWriter& w) { w.vectorRecord("SD", std::vector<float>(127, 1.0f)); }},
        {"FeedForwardFirstLayerRows", kFeedForward,
         [](WeightWriter& w) {
             w.matricesRecord("WeightNonLinear", {zeros(120, 8), zeros(8, 64)})
                 .matricesRecord("WeightLinear", {zeros(120, 8), zeros(8, 64)});
         }},
        // 258 mask values do not fit the 257 bins from FiltrBegin 0 on.
        {"OutputWiderThanTheBins", kFeedForward,
         [](WeightWriter& w) {
             w.matricesRecord("WeightNonLinear", {zeros(128, 8), zeros(8, 258)})
                 .vectorsRecord("BaesNonLinear", {std::vector<float>(8), std::vector<float>(258)});
         }},
        {"HiddenReducerShort", kFeedForward,
         [](WeightWriter& w) { w.vectorsRecord("HeadenReducer", {std::vector<float>(7)}); }},
        {"HiddenMultiplierMissingLayer", kFeedForward,
         [](WeightWriter& w) { w.vectorsRecord("HeadenMultiplier", {}); }},
        {"RecurrentOneLayer", kRecurrent,
         [](WeightWriter& w) { w.matricesRecord("WeightNonLinear", {zeros(8, 64)}); }},
        {"RecurrentFirstLayerRows",
         {"0.0.3"},
         [](WeightWriter& w) {
             w.matricesRecord("WeightNonLinear", {zeros(71, 8), zeros(8, 64)});
         }},
        {"RecurrentLastHiddenWidth",
         {"0.0.3"},
         [](WeightWriter& w) {
             w.matricesRecord("WeightNonLinear", {zeros(72, 8), zeros(9, 64)});
         }},
        {"RecurrentOutputWidth",
         {"0.0.3"},
         [](WeightWriter& w) {
             w.matricesRecord("WeightNonLinear", {zeros(72, 8), zeros(8, 63)})
                 .vectorsRecord("BaesNonLinear", {std::vector<float>(8), std::vector<float>(63)});
         }},
        {"RecurrentBiasShort", kRecurrent,
         [](WeightWriter& w) { w.vectorsRecord("BaesLinear", {std::vector<float>(4)}); }},
        // The 64 bins group with rate 2 into 32 bands, not the network's 48.
        {"CompressRateOtherThanTheWeights",
         {"0.0.4"},
         none,
         nullptr,
         {{"NUVEL_COMPRESS_RATE_v0_0_5", "2"}}},
        {"CompressRateNegative", {"0.0.4"}, none, nullptr, {{"NUVEL_COMPRESS_RATE_v0_0_5", "-1"}}},
        {"CompressRateWide", {"0.0.4"}, none, nullptr, {{"NUVEL_COMPRESS_RATE_v0_0_5", "63"}}},
        {"CompressRateHuge",
         {"0.0.4"},
         none,
         nullptr,
         {{"NUVEL_COMPRESS_RATE_v0_0_5", "99999999999"}}},
        {"CompressRateNotDividingTheBins",
         {"0.0.4"},
         none,
         nullptr,
         {{"NUVEL_COMPRESS_RATE_v0_0_5", "6"}}},
    };
}

struct BadCase {
    BadModel model;
    std::string version;
};

std::vector<BadCase> badCases() {
    std::vector<BadCase> cases;
    for (const BadModel& m : badModels())
        for (const std::string& v : m.versions)
            cases.push_back({m, v});
    return cases;
}

// Test names carry the printed parameter: the case's name, never the bytes of the case.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.model.name << " " << c.version;
}

class OlderCleanersRefuse : public ::testing::TestWithParam<BadCase> {};

TEST_P(OlderCleanersRefuse, AWeightThatBreaksAnInvariant) {
    const BadCase& c = GetParam();
    ModelDims d = dimsOf(c.version);
    if (c.model.dims)
        c.model.dims(d);
    WeightWriter w;
    c.model.first(w);
    w.raw(weight_writer::buildModel(d).bytes());
    Settings settings = {{"NUVEL_COMPRESS_RATE_v0_0_5", "1"}};
    settings.insert(settings.end(), c.model.settings.begin(), c.model.settings.end());
    const ModelPtr model = loadModel(w.bytes(), settings);
    const std::string message = refusal(model);
    EXPECT_EQ(message.rfind("model " + c.version + ": ", 0) == 0 ||
                  message.rfind("network shape: ", 0) == 0,
              true)
        << message;
    // The registration check refuses it silently, for the same reason (or, before it, for the
    // weight's framing information).
    test_support::StreamCapture capture;
    try {
        NUVEL::NOISE_CANCELLER::checkModel(model);
        ADD_FAILURE() << "passed the check";
    } catch (const NUVEL_Exception& e) {
        const std::string reason = e.getMessage();
        EXPECT_TRUE(reason == message ||
                    reason == "there are no needing Weight information in Weight ")
            << reason;
    }
    EXPECT_EQ(capture.out() + capture.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Table,
                         OlderCleanersRefuse,
                         ::testing::ValuesIn(badCases()),
                         [](const auto& info) {
                             std::string v = info.param.version;
                             for (char& ch : v)
                                 if (ch == '.')
                                     ch = '_';
                             return info.param.model.name + "_v" + v;
                         });

TEST(OlderCleaners, TheTestModelsAreAccepted) {
    for (const char* version : kOlder) {
        for (int step : {256, 240}) {
            ModelDims d = dimsOf(version, step);
            // The registration check prints nothing and leaves the model's cache alone.
            const ModelPtr checked = loadModel(d, {{"NUVEL_SMOOT_COEF_v0_0_1", "7"},
                                                   {"NUVEL_SMOOT_COEF_v0_0_2", "7"},
                                                   {"NUVEL_SMOOT_COEF_v0_0_3", "7"},
                                                   {"NUVEL_SMOOT_COEF_v0_0_4", "7"}});
            {
                test_support::StreamCapture capture;
                EXPECT_NO_THROW(NUVEL::NOISE_CANCELLER::checkModel(checked)) << version;
                EXPECT_EQ(capture.out(), "") << version;
            }
            for (const char* cached : {"GEN_VorbisWindow", "GEN_HammingWindow",
                                       "GEN_TriangleWindow", "GEN_FFTCalculator"})
                EXPECT_FALSE(checked->second.contains(cached)) << version << " " << cached;
            EXPECT_EQ(refusal(loadModel(d)), "built") << version << ", step " << step;
            d = test_support::realisticDims();
            d.version = version;
            d.previewFrames = 2;
            EXPECT_EQ(refusal(loadModel(d)), "built") << version << ", realistic";
        }
    }
}

// Models of 20 and 40 ms frames have no start delay; every version refuses them when a
// session is opened, through the C interface too.
TEST(OlderCleaners, FramesOtherThan30Or32msAreRefusedAtSessionCreation) {
    test_support::TempDir dir;
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    for (const char* version : {"0.0.1", "0.0.2", "0.0.3", "0.0.4", "0.0.5"}) {
        for (int step : {160, 320}) {
            ModelDims d = dimsOf(version, step);
            const std::string name = std::string("model_") + version + "_" + std::to_string(step);
            test_support::StreamCapture capture;
            weight_writer::writeModel(dir.str(), name, d);
            // Refused when registered, or else when a session is opened.
            if (Qorin_SetWeight((name + ".ctl").c_str(), name.c_str()) == QORIN_OK) {
                EXPECT_EQ(Qorin_CreateSession(16000, 16000, 10, name.c_str()), nullptr) << name;
            }
            EXPECT_NE((capture.out() + capture.err()).find("30 or 32 ms"), std::string::npos)
                << capture.out() << capture.err();
        }
    }
    Qorin_Destroy();
}

// ---- Passthrough: a mask of exactly 1 on every bin ---------------------------------------

struct Passthrough {
    std::string name;
    std::string version;
    int step;
    std::uint32_t sessionMs;
    Settings settings;
    std::size_t delay;  // samples of silence before the delayed input
    float gainLow, gainHigh;
};

std::vector<Passthrough> passthroughs() {
    const Settings hamming = {{"NUVEL_WINDOW_AFTER_v0_0_1", "HAMMING"}};
    const Settings noWindowAfter = {{"NUVEL_ENABLE_WINDOW_AFTER_v0_0_1", "FALSE"}};
    return {
        {"V1Triangle", "0.0.1", 256, 10, {}, 496, 1.0f, 1.0f},
        {"V1Triangle30ms", "0.0.1", 240, 20, {}, 400, 1.0f, 1.0f},
        {"V1Hamming", "0.0.1", 256, 10, hamming, 496, 1.07f, 1.08f},
        {"V1NoWindowAfter", "0.0.1", 256, 10, noWindowAfter, 496, 1.07f, 1.08f},
        {"V2", "0.0.2", 256, 10, {}, 496, 1.0f, 1.0f},
        {"V2Model30ms", "0.0.2", 240, 10, {}, 400, 1.0f, 1.0f},
        {"V3", "0.0.3", 256, 10, {}, 496, 1.0f, 1.0f},
        {"V3Sessions40ms", "0.0.3", 256, 40, {}, 448, 1.0f, 1.0f},
        {"V3Model30ms", "0.0.3", 240, 10, {}, 400, 1.0f, 1.0f},
        {"V4", "0.0.4", 256, 10, {}, 496, 1.0f, 1.0f},
        {"V4Model30msSessions20ms", "0.0.4", 240, 20, {}, 400, 1.0f, 1.0f},
    };
}

void PrintTo(const Passthrough& c, std::ostream* os) {
    *os << c.name;
}

class OlderPassthrough : public ::testing::TestWithParam<Passthrough> {};

TEST_P(OlderPassthrough, IsTheDelayedInput) {
    const Passthrough& c = GetParam();
    ModelDims d = test_support::passthroughDims(c.step);
    d.version = c.version;
    std::unique_ptr<NoiseCleaner> cleaner;
    {
        test_support::StreamCapture quiet;
        cleaner = buildCleaner(loadModel(d, c.settings), c.sessionMs);
    }
    const std::size_t S = 16 * c.sessionMs;
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-3000.0f, 3000.0f);
    std::vector<float> in(S * 60), out;
    for (float& v : in)
        v = uniform(random);
    std::vector<float> frame;
    for (std::size_t at = 0; at < in.size(); at += S) {
        frame.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                     in.begin() + static_cast<std::ptrdiff_t>(at + S));
        ASSERT_EQ(cleaner->cleanNoise(frame), 1);
        ASSERT_EQ(frame.size(), S);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    // Silence (up to the transforms' rounding of the leading zeros) until the delayed input.
    for (std::size_t t = 0; t < c.delay; ++t)
        ASSERT_LT(std::fabs(out[t]), 1e-2f) << t;
    ASSERT_GT(std::fabs(out[c.delay]), 1e-2f * std::fabs(in[0]));
    double error = 0, energy = 0;
    float lowest = 1e9f, highest = -1e9f;
    for (std::size_t t = c.delay; t < out.size(); ++t) {
        const float x = in[t - c.delay];
        if (c.gainLow == 1.0f) {
            error += (out[t] - x) * double(out[t] - x);
            energy += double(x) * x;
        } else if (std::fabs(x) > 300.0f) {
            lowest = std::min(lowest, out[t] / x);
            highest = std::max(highest, out[t] / x);
        }
    }
    if (c.gainLow == 1.0f) {
        EXPECT_LE(std::sqrt(error / energy), 1e-5);
    } else {
        EXPECT_GE(lowest, c.gainLow);
        EXPECT_LE(highest, c.gainHigh);
    }
}

INSTANTIATE_TEST_SUITE_P(Table,
                         OlderPassthrough,
                         ::testing::ValuesIn(passthroughs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

// Models 0.0.1 to 0.0.4: what each constructor reads from the settings and the warnings it
// prints, one table per version.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "noise_canceller/noise_cleaner_v0_0_2.h"
#include "noise_canceller/noise_cleaner_v0_0_3.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "utils/model_cache.h"

namespace {

using NUVEL::CONTAINERS::AnyMap;
using NUVEL::NOISE_CANCELLER::NoiseCleaner_v0_0_1;
using NUVEL::NOISE_CANCELLER::NoiseCleaner_v0_0_2;
using NUVEL::NOISE_CANCELLER::NoiseCleaner_v0_0_3;
using NUVEL::NOISE_CANCELLER::NoiseCleaner_v0_0_4;
using test_support::loadModel;
using test_support::Settings;
using weight_writer::ModelDims;
using Recurrent = NoiseCleaner_v0_0_3::Parameters;
using FeedForward = NoiseCleaner_v0_0_2::Parameters;
using Synthesis = NoiseCleaner_v0_0_2::Synthesis;

const std::string kSmooth =
    "WARNING OF SMOOTH COEF NUMBER VALUE. IT MUST BE iIN INTERVALK (0,1] \n DEFAULT VALUE 1.f";
const std::string kClip =
    "WARNING OF CLIP_FIX_POINT NUMBER VALUE. IT MUST BE IN INTERVALK (1,32768) \n DEFAULT VALUE "
    "25000";
const std::string kThresh =
    "WARNING OF THRESH_CUT_REF VALUE. IT MUST BE iIN INTERVALK [1,1000] \n DEFAULT VALUE 100";
const std::string kRm =
    "WARNING OF RM_THRESHOLD VALUE. IT MUST BE iIN INTERVALK [0.0,1.0] \n DEFAULT VALUE 0.5";
const std::string kAmplitude =
    "WARNING OF RESCALE_REF_AMPL VALUE. IT MUST BE A FINITE NUMBER ABOVE 0 \n DEFAULT VALUE 2000";
const std::string kEnergy =
    "WARNING OF RESCALE_REF_EN VALUE. IT MUST BE A FINITE NUMBER ABOVE 0 \n DEFAULT VALUE 100";

template <typename P>
struct Row {
    std::string name;
    Settings settings;
    std::string printed;
    std::function<bool(const P&, const AnyMap&)> holds;
};

// Builds a cleaner of dims for every row and checks what it printed and read.
template <typename Cleaner, typename P>
void runTable(const ModelDims& dims, const std::vector<Row<P>>& rows) {
    for (const Row<P>& row : rows) {
        auto model = loadModel(dims, row.settings);
        test_support::StreamCapture capture;
        Cleaner cleaner(model, 10);
        const std::string printed = capture.out();
        EXPECT_EQ(printed, row.printed) << row.name;
        EXPECT_TRUE(row.holds(cleaner.getParameters(), model->second)) << row.name;
    }
}

ModelDims dims(const char* version, int compressRate = -1) {
    ModelDims d;
    d.version = version;
    d.compressRate = compressRate;
    return d;
}

// The rows every version shares, for the key suffix sfx.
template <typename P>
std::vector<Row<P>> sharedRows(const std::string& sfx) {
    auto k = [&](const char* name) { return std::string("NUVEL_") + name + sfx; };
    return {
        {"Smoothing0",
         {{k("SMOOT_COEF"), "0"}},
         kSmooth,
         [](const P& p, const AnyMap&) { return p.shaping.smoothingCoefficient == 1.0f; }},
        {"Smoothing1.5",
         {{k("SMOOT_COEF"), "1.5"}},
         kSmooth,
         [](const P& p, const AnyMap&) { return p.shaping.smoothingCoefficient == 1.0f; }},
        {"SmoothingNoNumber",
         {{k("SMOOT_COEF"), "abc"}},
         kSmooth,
         [](const P& p, const AnyMap&) { return p.shaping.smoothingCoefficient == 1.0f; }},
        {"Smoothing0.7",
         {{k("SMOOT_COEF"), "0.7"}},
         "",
         [](const P& p, const AnyMap&) { return p.shaping.smoothingCoefficient == 0.7f; }},
        {"SmoothingWithTrailingLetters",
         {{k("SMOOT_COEF"), "0.5x"}},
         "",
         [](const P& p, const AnyMap&) { return p.shaping.smoothingCoefficient == 0.5f; }},
        {"SwitchesOnlyForTRUE",
         {{k("SMOOT_RM_MODIFY"), "TRUE"},
          {k("HIGH_FREQ_SMOOT"), "true"},
          {k("ENABLE_RM_THRESHOLD"), "TRUE "}},
         "",
         [](const P& p, const AnyMap&) {
             return p.shaping.softSquareModification && !p.shaping.highFrequencySmoothing &&
                    !p.shaping.rmThresholdOn;
         }},
        {"ClipPointOutOfRange",
         {{k("ENABLE_CLIP_FIX"), "TRUE"}, {k("CLIP_FIX_POINT"), "40000"}},
         kClip,
         [](const P& p, const AnyMap&) { return p.clipFix && p.clipPoint == 25000.0f; }},
        {"ClipPointEnds",
         {{k("ENABLE_CLIP_FIX"), "TRUE"}, {k("CLIP_FIX_POINT"), "32768"}},
         "",
         [](const P& p, const AnyMap&) { return p.clipPoint == 32768.0f; }},
        {"ClipPointOne",
         {{k("ENABLE_CLIP_FIX"), "TRUE"}, {k("CLIP_FIX_POINT"), "1"}},
         "",
         [](const P& p, const AnyMap&) { return p.clipPoint == 1.0f; }},
        {"ClipPointReadAsInteger",
         {{k("ENABLE_CLIP_FIX"), "TRUE"}, {k("CLIP_FIX_POINT"), "25000.9"}},
         "",
         [](const P& p, const AnyMap&) { return p.clipPoint == 25000.0f; }},
        {"ClipPointIgnoredWithoutClipFix",
         {{k("CLIP_FIX_POINT"), "40000"}},
         "",
         [](const P& p, const AnyMap&) { return !p.clipFix && p.clipPoint == 25000.0f; }},
        {"GateReference",
         {{k("ENABLE_THRESH_CUT"), "TRUE"}, {k("THRESH_CUT_REF_EN"), "300"}},
         "",
         [](const P& p, const AnyMap&) {
             return p.threshCut && p.threshCutReferenceEnergy == 300.0f;
         }},
        {"GateReferenceOutOfRange",
         {{k("ENABLE_THRESH_CUT"), "TRUE"}, {k("THRESH_CUT_REF_EN"), "2000"}},
         kThresh,
         [](const P& p, const AnyMap&) { return p.threshCutReferenceEnergy == 100.0f; }},
        {"RmThreshold0",
         {{k("ENABLE_RM_THRESHOLD"), "TRUE"}, {k("RM_THRESHOLD"), "0"}},
         kRm,
         [](const P& p, const AnyMap&) { return p.shaping.rmThreshold == 0.5f; }},
        {"RmThreshold1",
         {{k("ENABLE_RM_THRESHOLD"), "TRUE"}, {k("RM_THRESHOLD"), "1.0"}},
         "",
         [](const P& p, const AnyMap&) { return p.shaping.rmThreshold == 1.0f; }},
        {"WarningsInReadingOrder",
         {{k("RM_THRESHOLD"), "7"},
          {k("ENABLE_RM_THRESHOLD"), "TRUE"},
          {k("SMOOT_COEF"), "9"},
          {k("ENABLE_CLIP_FIX"), "TRUE"},
          {k("CLIP_FIX_POINT"), "0"}},
         kSmooth + kClip + kRm,
         [](const P&, const AnyMap&) { return true; }},
        {"OtherVersionsKeysAreNotRead",
         {{"NUVEL_SMOOT_COEF_v0_0_9", "0.3"}, {"NUVEL_ENABLE_CLIP_FIX_v0_0_5", "TRUE"}},
         "",
         [](const P& p, const AnyMap&) {
             return p.shaping.smoothingCoefficient == 1.0f && !p.clipFix;
         }},
    };
}

// The rescale levels of 0.0.3 and 0.0.4: a finite number above 0, else the default with a
// warning. Only the decimal form is a number here: "inf" and "0x10" read as 0.
std::vector<Row<Recurrent>> rescaleRows(const std::string& sfx) {
    const std::string amplitude = "NUVEL_RESCALE_REF_AMPL" + sfx;
    const std::string energy = "NUVEL_RESCALE_REF_EN" + sfx;
    const auto levels = [](float a, float e) {
        return [a, e](const Recurrent& p, const AnyMap&) {
            return p.rescaleReferenceAmplitude == a && p.rescaleReferenceEnergy == e;
        };
    };
    return {
        {"RescaleLevels", {{amplitude, "700"}, {energy, "5e3"}}, "", levels(700.0f, 5000.0f)},
        {"RescaleLevelsSmall", {{amplitude, "0.5"}, {energy, "1e-3"}}, "", levels(0.5f, 1e-3f)},
        {"RescaleLevelsZero",
         {{amplitude, "0"}, {energy, "0"}},
         kAmplitude + kEnergy,
         levels(2000.0f, 100.0f)},
        {"RescaleLevelsNegative",
         {{amplitude, "-5"}, {energy, "-3"}},
         kAmplitude + kEnergy,
         levels(2000.0f, 100.0f)},
        {"RescaleLevelsNoDecimalNumber",
         {{amplitude, "inf"}, {energy, "0x10"}},
         kAmplitude + kEnergy,
         levels(2000.0f, 100.0f)},
        {"RescaleLevelsBeyondFloat",
         {{amplitude, "1e99"}, {energy, "1e39"}},
         kAmplitude + kEnergy,
         levels(2000.0f, 100.0f)},
        {"RescaleEnergyOnly", {{energy, "-1e39"}}, kEnergy, levels(2000.0f, 100.0f)},
        {"RescaleLevelsNotReadWithRescaleOff",
         {{"NUVEL_ENABLE_RESCALE" + sfx, "FALSE"}, {amplitude, "0"}, {energy, "0"}},
         "",
         levels(2000.0f, 100.0f)},
    };
}

template <typename P>
std::vector<Row<P>> with(std::vector<Row<P>> rows, const std::vector<Row<P>>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

TEST(Cleaner004Settings, Table) {
    const std::string s = "_v0_0_4";
    runTable<NoiseCleaner_v0_0_4>(
        dims("0.0.4"),
        with(with(sharedRows<Recurrent>(s), rescaleRows(s)),
             {
                 {"Defaults",
                  {},
                  "",
                  [](const Recurrent& p, const AnyMap&) {
                      return p.shaping.smoothingCoefficient == 1.0f && p.rescale &&
                             p.rescaleReferenceAmplitude == 2000.0f &&
                             p.rescaleReferenceEnergy == 100.0f && p.compressRate == 1 &&
                             !p.clipFix && !p.threshCut && !p.shaping.rmThresholdOn &&
                             p.bandWidth == 48;
                  }},
                 {"RescaleOffForLowerCase",
                  {{"NUVEL_ENABLE_RESCALE" + s, "true"}},
                  "",
                  [](const Recurrent& p, const AnyMap&) { return !p.rescale; }},
                 {"CompressRateKeyOfThisVersionIsNotRead",
                  {{"NUVEL_COMPRESS_RATE" + s, "2"}},
                  "",
                  [](const Recurrent& p, const AnyMap&) { return p.compressRate == 1; }},
             }));
    // The rate under the 0.0.5 name is the one read (a rate-2 model: 32 bands).
    runTable<NoiseCleaner_v0_0_4>(
        dims("0.0.4", 2),
        std::vector<Row<Recurrent>>{
            {"CompressRateUnderThe005Key", {}, "", [](const Recurrent& p, const AnyMap&) {
                 return p.compressRate == 2 && p.bandWidth == 32;
             }}});
}

TEST(Cleaner003Settings, Table) {
    const std::string s = "_v0_0_3";
    runTable<NoiseCleaner_v0_0_3>(
        dims("0.0.3"),
        with(with(sharedRows<Recurrent>(s), rescaleRows(s)),
             {
                 {"Defaults",
                  {},
                  "",
                  [](const Recurrent& p, const AnyMap&) {
                      return p.rescale && p.rescaleReferenceAmplitude == 2000.0f &&
                             p.rescaleReferenceEnergy == 100.0f && p.bandWidth == 64 &&
                             p.features == NoiseCleaner_v0_0_3::Features::LogMagnitudes;
                  }},
                 {"RescaleOffForLowerCase",
                  {{"NUVEL_ENABLE_RESCALE" + s, "true"}},
                  "",
                  [](const Recurrent& p, const AnyMap&) { return !p.rescale; }},
                 {"SmoothingNaNReadsAsNoNumber",
                  {{"NUVEL_SMOOT_COEF" + s, "nan"}},
                  kSmooth,
                  [](const Recurrent& p, const AnyMap&) {
                      return p.shaping.smoothingCoefficient == 1.0f;
                  }},
                 {"Keys004And005AreNotRead",
                  {{"NUVEL_ENABLE_RESCALE_v0_0_4", "FALSE"},
                   {"NUVEL_ENABLE_RESCALE_v0_0_5", "FALSE"}},
                  "",
                  [](const Recurrent& p, const AnyMap&) { return p.rescale; }},
             }));
}

TEST(Cleaner002Settings, Table) {
    const std::string s = "_v0_0_2";
    runTable<NoiseCleaner_v0_0_2>(
        dims("0.0.2"),
        with(
            sharedRows<FeedForward>(s),
            {
                {"Defaults",
                 {},
                 "",
                 [](const FeedForward& p, const AnyMap& map) {
                     return p.synthesis == Synthesis::Vorbis && p.natFrameCount == 4 &&
                            p.inputWidth == 128 && p.analysisWindow == p.synthesisWindow &&
                            !map.get<std::vector<float>>(NUVEL::UTILS::kHammingWindowKey);
                 }},
                // The C library's reading: hexadecimal numbers count, "nan" is no valid value.
                {"HexadecimalNumber",
                 {{"NUVEL_SMOOT_COEF" + s, "0x0.8"}},
                 "",
                 [](const FeedForward& p, const AnyMap&) {
                     return p.shaping.smoothingCoefficient == 0.5f;
                 }},
                {"SmoothingNaN",
                 {{"NUVEL_SMOOT_COEF" + s, "nan"}},
                 kSmooth,
                 [](const FeedForward& p, const AnyMap&) {
                     return p.shaping.smoothingCoefficient == 1.0f;
                 }},
                {"RmThresholdNaN",
                 {{"NUVEL_ENABLE_RM_THRESHOLD" + s, "TRUE"}, {"NUVEL_RM_THRESHOLD" + s, "-nan"}},
                 kRm,
                 [](const FeedForward& p, const AnyMap&) { return p.shaping.rmThreshold == 0.5f; }},
            }));
}

TEST(Cleaner001Settings, Table) {
    const std::string s = "_v0_0_1";
    auto triangleCached = [](const AnyMap& map) {
        return map.get<std::vector<float>>(NUVEL::UTILS::kTriangleWindowKey) != nullptr;
    };
    runTable<NoiseCleaner_v0_0_1>(
        dims("0.0.1"),
        with(
            sharedRows<FeedForward>(s),
            {
                {"DefaultsTriangleWindowAfter",
                 {},
                 "",
                 [=](const FeedForward& p, const AnyMap& map) {
                     return p.windowAfter && p.windowAfterKind == 0 &&
                            p.synthesis == Synthesis::WindowAfter && triangleCached(map) &&
                            p.synthesisWindow != p.analysisWindow &&
                            !map.get<std::vector<float>>(NUVEL::UTILS::kVorbisWindowKey);
                 }},
                {"HammingWindowAfter",
                 {{"NUVEL_WINDOW_AFTER" + s, "HAMMING"}},
                 "",
                 [=](const FeedForward& p, const AnyMap& map) {
                     return p.windowAfterKind == 1 && p.synthesisWindow == p.analysisWindow &&
                            !triangleCached(map);
                 }},
                {"OtherKindsLeaveTheTriangle",
                 {{"NUVEL_WINDOW_AFTER" + s, "hamming"}},
                 "",
                 [=](const FeedForward& p, const AnyMap& map) {
                     return p.windowAfterKind == 0 && triangleCached(map);
                 }},
                {"TriangleSpelledOut",
                 {{"NUVEL_WINDOW_AFTER" + s, "TRIANGLE"}},
                 "",
                 [](const FeedForward& p, const AnyMap&) { return p.windowAfterKind == 0; }},
                {"WindowAfterOff",
                 {{"NUVEL_ENABLE_WINDOW_AFTER" + s, "True"}, {"NUVEL_WINDOW_AFTER" + s, "HAMMING"}},
                 "",
                 [=](const FeedForward& p, const AnyMap& map) {
                     return !p.windowAfter && p.windowAfterKind == 0 &&
                            p.synthesis == Synthesis::NoWindowAfter && !p.synthesisWindow &&
                            !triangleCached(map);
                 }},
            }));
}

}  // namespace

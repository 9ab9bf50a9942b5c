// Model 0.0.5: what the constructor reads from the settings, and the warnings it prints.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <ostream>
#include <string>

#include "noise_canceller/noise_cleaner_v0_0_5.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "utils/nuvel_exception.h"

namespace {

using NUVEL::NOISE_CANCELLER::NoiseCleaner_v0_0_5;
using test_support::loadModel;
using test_support::Settings;

const std::string kSmooth =
    "WARNING OF SMOOTH COEF NUMBER VALUE. IT MUST BE iIN INTERVALK (0,1] \n DEFAULT VALUE 1.f";
const std::string kClip =
    "WARNING OF CLIP_FIX_POINT NUMBER VALUE. IT MUST BE IN INTERVALK (1,32768) \n DEFAULT VALUE "
    "25000";
const std::string kThresh =
    "WARNING OF THRESH_CUT_REF VALUE. IT MUST BE iIN INTERVALK [1,1000] \n DEFAULT VALUE 100";
const std::string kRm =
    "WARNING OF RM_THRESHOLD VALUE. IT MUST BE iIN INTERVALK [0.0,1.0] \n DEFAULT VALUE 0.5";
const std::string kVolume = "WARNING: Enabled Clip fix, because VolumeUp is Enabled\n";
const std::string kAmplitude =
    "WARNING OF RESCALE_REF_AMPL VALUE. IT MUST BE A FINITE NUMBER ABOVE 0 \n DEFAULT VALUE 2000";
const std::string kEnergy =
    "WARNING OF RESCALE_REF_EN VALUE. IT MUST BE A FINITE NUMBER ABOVE 0 \n DEFAULT VALUE 100";

std::string key(const std::string& name) {
    return "NUVEL_" + name + "_v0_0_5";
}

NoiseCleaner_v0_0_5::Parameters parameters(const Settings& settings, std::string* printed) {
    test_support::StreamCapture capture;
    NoiseCleaner_v0_0_5 cleaner(loadModel(weight_writer::ModelDims{}, settings), 10);
    *printed = capture.out();
    return cleaner.getParameters();
}

TEST(Cleaner005Settings, DefaultsPrintNothing) {
    std::string printed;
    const auto p = parameters({}, &printed);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(p.smoothingCoefficient, 1.0f);
    EXPECT_FALSE(p.softSquareModification || p.highFrequencySmoothing || p.clipFix || p.skipFrame ||
                 p.volumeUp || p.threshCut || p.rmThresholdOn);
    EXPECT_TRUE(p.rescale);
    EXPECT_EQ(p.rescaleReferenceAmplitude, 2000.0f);
    EXPECT_EQ(p.rescaleReferenceEnergy, 100.0f);
    EXPECT_EQ(p.compressRate, 2);
    EXPECT_EQ(p.clipPoint, 25000.0f);
    EXPECT_EQ(p.rmThreshold, 0.5f);
    EXPECT_EQ(p.threshCutReferenceEnergy, 100.0f);
}

struct NumberCase {
    Settings settings;
    float NoiseCleaner_v0_0_5::Parameters::*field;
    float expected;
    std::string printed;
};

// Test names carry the printed parameter: the settings, never the bytes of the case.
void PrintTo(const NumberCase& c, std::ostream* os) {
    for (const auto& [k, v] : c.settings)
        *os << k << "=" << v << " ";
}

// The position, then the last setting's key (without its prefix and suffix) and value.
std::string numberCaseName(const ::testing::TestParamInfo<NumberCase>& info) {
    const auto& [k, v] = info.param.settings.back();
    std::string name = std::to_string(info.index) + "_" + k.substr(6, k.size() - 6 - 7) + "_" + v;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class Cleaner005Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Cleaner005Numbers, TakeTheValueOrTheDefaultWithItsWarning) {
    const NumberCase& c = GetParam();
    std::string printed;
    const auto p = parameters(c.settings, &printed);
    EXPECT_EQ(p.*(c.field), c.expected);
    EXPECT_EQ(printed, c.printed);
}

using P = NoiseCleaner_v0_0_5::Parameters;
const Settings kClipOn = {{key("ENABLE_CLIP_FIX"), "TRUE"}};
Settings with(Settings base, const std::string& k, const std::string& v) {
    base.emplace_back(k, v);
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    Cleaner005Numbers,
    ::testing::Values(
        NumberCase{{{key("SMOOT_COEF"), "0.7"}}, &P::smoothingCoefficient, 0.7f, ""},
        NumberCase{{{key("SMOOT_COEF"), "1"}}, &P::smoothingCoefficient, 1.0f, ""},
        NumberCase{{{key("SMOOT_COEF"), "0"}}, &P::smoothingCoefficient, 1.0f, kSmooth},
        NumberCase{{{key("SMOOT_COEF"), "1.5"}}, &P::smoothingCoefficient, 1.0f, kSmooth},
        NumberCase{{{key("SMOOT_COEF"), "soft"}}, &P::smoothingCoefficient, 1.0f, kSmooth},
        // Texts that atof reads as no finite number are invalid values.
        NumberCase{{{key("SMOOT_COEF"), "nan"}}, &P::smoothingCoefficient, 1.0f, kSmooth},
        NumberCase{{{key("SMOOT_COEF"), "-inf"}}, &P::smoothingCoefficient, 1.0f, kSmooth},
        NumberCase{{{key("SMOOT_COEF"), "1e999"}}, &P::smoothingCoefficient, 1.0f, kSmooth},
        NumberCase{{{key("SMOOT_COEF"), "0x0.8"}}, &P::smoothingCoefficient, 0.5f, ""},
        NumberCase{with(kClipOn, key("CLIP_FIX_POINT"), "40000"), &P::clipPoint, 25000.0f, kClip},
        NumberCase{with(kClipOn, key("CLIP_FIX_POINT"), "1"), &P::clipPoint, 1.0f, ""},
        NumberCase{with(kClipOn, key("CLIP_FIX_POINT"), "32768"), &P::clipPoint, 32768.0f, ""},
        NumberCase{with(kClipOn, key("CLIP_FIX_POINT"), "99999999999"), &P::clipPoint, 25000.0f,
                   kClip},
        // A lower-case switch is off, and the point is then not read.
        NumberCase{{{key("ENABLE_CLIP_FIX"), "true"}, {key("CLIP_FIX_POINT"), "0"}},
                   &P::clipPoint,
                   25000.0f,
                   ""},
        NumberCase{{{key("ENABLE_THRESH_CUT"), "TRUE"}, {key("THRESH_CUT_REF_EN"), "300"}},
                   &P::threshCutReferenceEnergy,
                   300.0f,
                   ""},
        NumberCase{{{key("ENABLE_THRESH_CUT"), "TRUE"}, {key("THRESH_CUT_REF_EN"), "5000"}},
                   &P::threshCutReferenceEnergy,
                   100.0f,
                   kThresh},
        NumberCase{{{key("ENABLE_RM_THRESHOLD"), "TRUE"}, {key("RM_THRESHOLD"), "0"}},
                   &P::rmThreshold,
                   0.5f,
                   kRm},
        NumberCase{{{key("ENABLE_RM_THRESHOLD"), "TRUE"}, {key("RM_THRESHOLD"), "nan"}},
                   &P::rmThreshold,
                   0.5f,
                   kRm},
        NumberCase{{{key("ENABLE_RM_THRESHOLD"), "TRUE"}, {key("RM_THRESHOLD"), "0.25"}},
                   &P::rmThreshold,
                   0.25f,
                   ""},
        // The rescale levels: a finite number above 0, else the default with a warning.
        NumberCase{{{key("RESCALE_REF_AMPL"), "1e3"}}, &P::rescaleReferenceAmplitude, 1000.0f, ""},
        NumberCase{{{key("RESCALE_REF_AMPL"), "0.5"}}, &P::rescaleReferenceAmplitude, 0.5f, ""},
        NumberCase{{{key("RESCALE_REF_AMPL"), "0"}},
                   &P::rescaleReferenceAmplitude,
                   2000.0f,
                   kAmplitude},
        NumberCase{{{key("RESCALE_REF_AMPL"), "-5"}},
                   &P::rescaleReferenceAmplitude,
                   2000.0f,
                   kAmplitude},
        NumberCase{{{key("RESCALE_REF_AMPL"), "nan"}},
                   &P::rescaleReferenceAmplitude,
                   2000.0f,
                   kAmplitude},
        NumberCase{{{key("RESCALE_REF_AMPL"), "inf"}},
                   &P::rescaleReferenceAmplitude,
                   2000.0f,
                   kAmplitude},
        NumberCase{{{key("RESCALE_REF_AMPL"), "none"}},
                   &P::rescaleReferenceAmplitude,
                   2000.0f,
                   kAmplitude},
        NumberCase{{{key("RESCALE_REF_EN"), "5e3"}}, &P::rescaleReferenceEnergy, 5000.0f, ""},
        NumberCase{{{key("RESCALE_REF_EN"), "0"}}, &P::rescaleReferenceEnergy, 100.0f, kEnergy},
        NumberCase{{{key("RESCALE_REF_EN"), "-3"}}, &P::rescaleReferenceEnergy, 100.0f, kEnergy},
        NumberCase{{{key("RESCALE_REF_EN"), "1e39"}}, &P::rescaleReferenceEnergy, 100.0f, kEnergy},
        NumberCase{{{key("RESCALE_REF_EN"), "-inf"}}, &P::rescaleReferenceEnergy, 100.0f, kEnergy},
        NumberCase{{{key("RESCALE_REF_EN"), "nan"}}, &P::rescaleReferenceEnergy, 100.0f, kEnergy},
        // Both wrong: the warnings in the reading order; with rescaling off neither is read.
        NumberCase{{{key("RESCALE_REF_EN"), "0"}, {key("RESCALE_REF_AMPL"), "0"}},
                   &P::rescaleReferenceAmplitude,
                   2000.0f,
                   kAmplitude + kEnergy},
        NumberCase{{{key("ENABLE_RESCALE"), "FALSE"}, {key("RESCALE_REF_AMPL"), "0"}},
                   &P::rescaleReferenceAmplitude,
                   2000.0f,
                   ""}),
    numberCaseName);

TEST(Cleaner005Settings, VolumeUpNeedsAPercentInRangeAndForcesTheClipFix) {
    std::string printed;
    auto p = parameters({{key("VOLUME_UP"), "TRUE"}, {key("VOLUME_UP_PERCENT"), "50"}}, &printed);
    EXPECT_TRUE(p.volumeUp && p.clipFix);
    EXPECT_EQ(p.volumeUpPercent, 50.0f);
    EXPECT_EQ(p.clipPoint, 25000.0f);
    EXPECT_EQ(printed, kVolume);
    for (const char* percent : {"200", "0", "nan", "inf"}) {
        p = parameters({{key("VOLUME_UP"), "TRUE"}, {key("VOLUME_UP_PERCENT"), percent}}, &printed);
        EXPECT_FALSE(p.volumeUp || p.clipFix) << percent;
        EXPECT_EQ(printed, "");
    }
    p = parameters({{key("VOLUME_UP"), "TRUE"}}, &printed);
    EXPECT_FALSE(p.volumeUp);
    // With the clip fix on already nothing is printed and its own point stays.
    p = parameters({{key("ENABLE_CLIP_FIX"), "TRUE"},
                    {key("CLIP_FIX_POINT"), "9000"},
                    {key("VOLUME_UP"), "TRUE"},
                    {key("VOLUME_UP_PERCENT"), "10"}},
                   &printed);
    EXPECT_TRUE(p.volumeUp);
    EXPECT_EQ(p.clipPoint, 9000.0f);
    EXPECT_EQ(printed, "");
}

TEST(Cleaner005Settings, SwitchesAreOnOnlyForTRUE) {
    std::string printed;
    auto p = parameters({{key("ENABLE_RESCALE"), "true"},
                         {key("SMOOT_RM_MODIFY"), "TRUE"},
                         {key("HIGH_FREQ_SMOOT"), "TRUE"},
                         {key("SKIP_FRAME"), "TRUE"}},
                        &printed);
    EXPECT_FALSE(p.rescale);
    EXPECT_TRUE(p.softSquareModification && p.highFrequencySmoothing && p.skipFrame);
    EXPECT_EQ(p.skipThreshold, 0.0f);
    p = parameters({{key("SKIP_FRAME"), "yes"}}, &printed);
    EXPECT_FALSE(p.skipFrame);
}

TEST(Cleaner005Settings, WarningsComeInTheReadingOrder) {
    std::string printed;
    parameters({{key("ENABLE_RM_THRESHOLD"), "TRUE"},
                {key("RM_THRESHOLD"), "2"},
                {key("SMOOT_COEF"), "7"},
                {key("ENABLE_THRESH_CUT"), "TRUE"},
                {key("THRESH_CUT_REF_EN"), "0"}},
               &printed);
    EXPECT_EQ(printed, kSmooth + kThresh + kRm);
}

// Numbers are read in the C locale whatever the process locale is. Without an installed locale
// that writes decimal commas, one is made with localedef in a temporary folder (glibc).
bool useCommaLocale(const test_support::TempDir& dir) {
    auto comma = [] { return std::string(std::localeconv()->decimal_point) == ","; };
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252"}) {
        if (std::setlocale(LC_NUMERIC, name) && comma())
            return true;
    }
#if defined(_WIN32)
    (void)dir;
    return false;
#else
    const std::string command =
        "localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return false;
    setenv("LOCPATH", dir.str().c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && comma();
#endif
}

TEST(Cleaner005Settings, NumbersIgnoreTheProcessLocale) {
    test_support::TempDir dir;
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    const bool comma = useCommaLocale(dir);
#if !defined(_WIN32)
    unsetenv("LOCPATH");  // the locale stays loaded
#endif
    if (!comma) {
        std::setlocale(LC_NUMERIC, old.c_str());
        GTEST_SKIP() << "no locale with a decimal comma";
    }
    ASSERT_EQ(std::atof("0.25"), 0.0);  // the process itself now reads "0.25" as 0
    std::string printed;
    const auto p = parameters({{key("SMOOT_COEF"), "0.25"},
                               {key("VOLUME_UP"), "TRUE"},
                               {key("VOLUME_UP_PERCENT"), "12.5"}},
                              &printed);
    std::setlocale(LC_NUMERIC, old.c_str());
    EXPECT_EQ(p.smoothingCoefficient, 0.25f);
    EXPECT_EQ(p.volumeUpPercent, 12.5f);
}

TEST(Cleaner005Settings, ASecondCleanerSharesTheWindowAndTheFFT) {
    auto model = loadModel(weight_writer::ModelDims{}, {{key("SMOOT_COEF"), "3"}});
    test_support::StreamCapture capture;
    NoiseCleaner_v0_0_5 first(model, 10);
    const std::size_t entries = model->second.size();
    NoiseCleaner_v0_0_5 second(model, 20);
    EXPECT_EQ(capture.out(), kSmooth + kSmooth);
    EXPECT_EQ(model->second.size(), entries);
    EXPECT_EQ(first.getParameters().window, second.getParameters().window);
    EXPECT_EQ(first.getParameters().fft, second.getParameters().fft);
    EXPECT_EQ(second.getParameters().sessionFrameMs, 20u);
}

}  // namespace

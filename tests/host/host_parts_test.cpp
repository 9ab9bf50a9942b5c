// The example host's own pieces: its command line, and the conversion of any input to a
// simulated device's format and back to a WAV file.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host_audio.h"
#include "host_options.h"
#include "support/temp_dir.h"

namespace {

using host::Options;
using host::SampleType;

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    const char* errorPart;  // for failures: part of the reason
};
void PrintTo(const ArgsCase& c, std::ostream* os) {
    *os << c.name;
}

class HostOptions : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(HostOptions, ParsesOrSaysWhy) {
    Options defaults;
    defaults.engine = "engine.so";
    std::string error;
    const auto o = host::ParseOptions(GetParam().args, defaults, error);
    ASSERT_EQ(o.has_value(), GetParam().ok) << error;
    if (!GetParam().ok) {
        EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    HostOptions,
    ::testing::Values(
        ArgsCase{"Plain", {"in.wav", "out.wav"}, true, ""},
        ArgsCase{"Everything",
                 {"--inbound", "in.wav", "--no-ns", "--realtime", "--speed", "25.5",
                  "--device-rate", "44100", "--device-channels", "2", "--device-format", "24",
                  "--trace", "-", "--tail-ms", "0", "out.wav"},
                 true,
                 ""},
        ArgsCase{"OnlyOneFile", {"in.wav"}, false, "expected IN.wav and OUT.wav"},
        ArgsCase{"ThreeFiles", {"a.wav", "b.wav", "c.wav"}, false, "expected"},
        ArgsCase{"UnknownOption", {"a.wav", "b.wav", "--fast"}, false, "unknown option --fast"},
        ArgsCase{"MissingValue", {"a.wav", "b.wav", "--speed"}, false, "--speed needs a value"},
        ArgsCase{"EmptyValue", {"a.wav", "b.wav", "--record", ""}, false, "needs a value"},
        ArgsCase{"SpeedNotANumber", {"a.wav", "b.wav", "--speed", "40x"}, false, "--speed"},
        ArgsCase{"SpeedNaN", {"a.wav", "b.wav", "--speed", "nan"}, false, "--speed"},
        ArgsCase{"SpeedBelowOne", {"a.wav", "b.wav", "--speed", "0.5"}, false, "--speed"},
        ArgsCase{"RateTooLow", {"a.wav", "b.wav", "--device-rate", "100"}, false, "--device-rate"},
        ArgsCase{"RateTrailing",
                 {"a.wav", "b.wav", "--device-rate", "16000Hz"},
                 false,
                 "--device-rate"},
        ArgsCase{"NoChannels",
                 {"a.wav", "b.wav", "--device-channels", "0"},
                 false,
                 "--device-channels"},
        ArgsCase{"BadFormat", {"a.wav", "b.wav", "--device-format", "8"}, false, "--device-format"},
        ArgsCase{"RecordInbound",
                 {"a.wav", "b.wav", "--inbound", "--record", "dir"},
                 false,
                 "outbound"}),
    [](const ::testing::TestParamInfo<ArgsCase>& info) { return std::string(info.param.name); });

TEST(HostOptionsValues, AreTakenAndDefaultsFilled) {
    Options defaults;
    defaults.engine = "engine.so";
    defaults.modelsDir = "models";
    std::string error;
    const auto o = host::ParseOptions({"--device-format", "16", "--speed", "25", "--device-rate",
                                       "48000", "--record", "rec", "in.wav", "out.wav"},
                                      defaults, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->input, "in.wav");
    EXPECT_EQ(o->output, "out.wav");
    EXPECT_EQ(o->deviceType, SampleType::Int16);
    EXPECT_EQ(o->speed, 25.0);
    EXPECT_EQ(o->deviceRate, 48000);
    EXPECT_EQ(o->deviceChannels, 0);
    EXPECT_EQ(o->recordDir, "rec");
    EXPECT_TRUE(o->noiseSuppression);
    EXPECT_EQ(o->engine, "engine.so");
    EXPECT_EQ(o->modelsDir, "models");
    EXPECT_EQ(o->trace, "out.wav.trace");
}

// ---- Conversion -------------------------------------------------------------------------------

host::Audio Tone(int rate, int channels, double seconds, double hz) {
    host::Audio a;
    a.rate = rate;
    a.channels = channels;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            a.samples.push_back(
                static_cast<float>(0.5 * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate)) *
                (c == 0 ? 1.0f : 0.5f));
    return a;
}

struct ConvertCase {
    const char* name;
    int inRate, inChannels, outRate, outChannels;
};
void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.name;
}

class HostConvert : public ::testing::TestWithParam<ConvertCase> {};

// The duration is kept, channels are mapped as documented, and a tone stays that tone.
TEST_P(HostConvert, KeepsTheSignal) {
    const ConvertCase& c = GetParam();
    const host::Audio in = Tone(c.inRate, c.inChannels, 0.5, 440);
    const host::Audio out = host::Convert(in, c.outRate, c.outChannels);
    ASSERT_EQ(out.rate, c.outRate);
    ASSERT_EQ(out.channels, c.outChannels);
    ASSERT_EQ(out.Frames(), static_cast<std::size_t>(std::llround(0.5 * c.outRate)));
    // What channel 0 should carry: the input's channel 0, or the mix of its channels.
    const double gain = c.inChannels == c.outChannels || c.inChannels == 1
                            ? 1.0
                            : (1.0 + 0.5 * (c.inChannels - 1)) / c.inChannels;
    // Compared in the middle, away from the converter's edges, with the converter's delay found.
    double best = 1e9;
    for (int lag = -64; lag <= 64; ++lag) {
        double worst = 0;
        for (std::size_t f = out.Frames() / 4; f < out.Frames() * 3 / 4; ++f) {
            const double t = (static_cast<double>(f) + lag) / c.outRate;
            const double want = gain * 0.5 * std::sin(2 * M_PI * 440 * t);
            worst = std::max(
                worst, std::abs(out.samples[f * static_cast<std::size_t>(c.outChannels)] - want));
        }
        best = std::min(best, worst);
    }
    EXPECT_LT(best, 2e-3);
    if (c.outChannels > 1 && c.inChannels != c.outChannels) {
        for (std::size_t f = 0; f < out.Frames(); ++f)
            ASSERT_EQ(out.samples[f * static_cast<std::size_t>(c.outChannels)],
                      out.samples[f * static_cast<std::size_t>(c.outChannels) + 1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HostConvert,
                         ::testing::Values(ConvertCase{"Same", 16000, 1, 16000, 1},
                                           ConvertCase{"MonoToStereoUp", 16000, 1, 48000, 2},
                                           ConvertCase{"StereoToMonoDown", 48000, 2, 16000, 1},
                                           ConvertCase{"StereoKept44k", 44100, 2, 44100, 2},
                                           ConvertCase{"StereoTo48k", 44100, 2, 48000, 2},
                                           ConvertCase{"FourToTwo", 16000, 4, 16000, 2}),
                         [](const ::testing::TestParamInfo<ConvertCase>& info) {
                             return std::string(info.param.name);
                         });

// Every device sample type is written as a WAV file of that format, and read back as the same
// samples (to the type's resolution); integers clamp at full scale.
TEST(HostWav, EachSampleTypeRoundTrips) {
    test_support::TempDir dir;
    host::Audio a;
    a.rate = 22050;
    a.channels = 2;
    a.samples = {0.0f, 0.25f, -0.5f, 0.999f, 1.5f, -1.5f, 0.125f, -0.0625f};
    const std::vector<std::pair<SampleType, double>> types = {{SampleType::Float32, 0},
                                                              {SampleType::Int16, 1.0 / 32767},
                                                              {SampleType::Int24, 1.0 / 8388607},
                                                              {SampleType::Int32, 1e-7}};
    for (const auto& [type, resolution] : types) {
        SCOPED_TRACE(host::BitsOf(type));
        const std::string path = dir.file("t.wav");
        std::string error;
        const auto bytes = host::Encode(a, type);
        ASSERT_EQ(bytes.size(),
                  a.samples.size() * static_cast<std::size_t>(host::BitsOf(type) / 8));
        ASSERT_TRUE(host::WriteWav(path, bytes, a.rate, a.channels, type, error)) << error;
        host::Audio back;
        ASSERT_TRUE(host::ReadWav(path, back, error)) << error;
        EXPECT_EQ(back.rate, a.rate);
        EXPECT_EQ(back.channels, a.channels);
        ASSERT_EQ(back.samples.size(), a.samples.size());
        for (std::size_t i = 0; i < a.samples.size(); ++i) {
            const double want = type == SampleType::Float32
                                    ? a.samples[i]
                                    : std::clamp(static_cast<double>(a.samples[i]), -1.0, 1.0);
            EXPECT_NEAR(back.samples[i], want,
                        resolution + 1.0 / 32768 * (type == SampleType::Float32 ? 0 : 1))
                << i;
        }
    }
}

TEST(HostWav, RefusesWhatHoldsNoSamples) {
    test_support::TempDir dir;
    std::string error;
    host::Audio back;
    EXPECT_FALSE(host::ReadWav(dir.file("missing.wav"), back, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    ASSERT_TRUE(host::WriteWav(dir.file("empty.wav"), {}, 16000, 1, SampleType::Int16, error));
    EXPECT_FALSE(host::ReadWav(dir.file("empty.wav"), back, error));
    EXPECT_NE(error.find("holds no samples"), std::string::npos) << error;
    EXPECT_FALSE(
        host::WriteWav(dir.file("no/such/dir.wav"), {0, 0}, 16000, 1, SampleType::Int16, error));
}

}  // namespace

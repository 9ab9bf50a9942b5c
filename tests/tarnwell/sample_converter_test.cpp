// The sample converter's rules (samples, channels, buffer bounds) and the format checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "twsampleconverter.h"
#include "wave_formats.h"

namespace {

using Tarnwell::CheckWaveFormat;
using Tarnwell::PcmFormat;
using Tarnwell::SampleConverter;
using test_formats::Kind;
using test_formats::MakeFormat;

PcmFormat Checked(const WAVEFORMATEXTENSIBLE& f) {
    PcmFormat p;
    const wchar_t* reason = CheckWaveFormat(&f.Format, p);
    EXPECT_EQ(reason, nullptr) << (reason ? std::wstring(reason).size() : 0);
    return p;
}

const PcmFormat kMonoFloat = [] {
    PcmFormat p;
    const auto f = MakeFormat(Kind::Float, 32, 1, 16000);
    CheckWaveFormat(&f.Format, p);
    return p;
}();

// One sample of a device format, as bytes, and the float it stands for.
struct SampleCase {
    std::string name;
    WAVEFORMATEXTENSIBLE format;
    std::vector<uint8_t> bytes;
    float value;
};

void PrintTo(const SampleCase& c, std::ostream* out) {
    *out << c.name;
}

class IntegerToFloat : public testing::TestWithParam<SampleCase> {};

TEST_P(IntegerToFloat, DividesByTheContainerScale) {
    const SampleCase& c = GetParam();
    const SampleConverter conv(Checked(c.format), kMonoFloat);
    float out = 99.0f;
    ASSERT_EQ(conv.Convert(1, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &out, 4), 1u);
    EXPECT_EQ(out, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Samples,
    IntegerToFloat,
    testing::Values(
        SampleCase{"U8Lowest", MakeFormat(Kind::Pcm, 8, 1, 16000), {0x00}, -1.0f},
        SampleCase{"U8Centre", MakeFormat(Kind::Pcm, 8, 1, 16000), {0x80}, 0.0f},
        SampleCase{"U8Highest", MakeFormat(Kind::Pcm, 8, 1, 16000), {0xFF}, 127.0f / 128.0f},
        SampleCase{"S16Lowest", MakeFormat(Kind::Pcm, 16, 1, 16000), {0x00, 0x80}, -1.0f},
        SampleCase{"S16Half", MakeFormat(Kind::ExtPcm, 16, 1, 16000), {0x00, 0x40}, 0.5f},
        SampleCase{"S24Lowest", MakeFormat(Kind::Pcm, 24, 1, 16000), {0x00, 0x00, 0x80}, -1.0f},
        SampleCase{"S24MinusOne",
                   MakeFormat(Kind::Pcm, 24, 1, 16000),
                   {0xFF, 0xFF, 0xFF},
                   -1.0f / 8388608.0f},
        SampleCase{"S24Quarter", MakeFormat(Kind::Pcm, 24, 1, 16000), {0x00, 0x00, 0x20}, 0.25f},
        SampleCase{"S32Lowest", MakeFormat(Kind::Pcm, 32, 1, 16000), {0, 0, 0, 0x80}, -1.0f},
        SampleCase{"S32Valid24",
                   MakeFormat(Kind::ExtPcm, 32, 1, 16000, 24),
                   {0x00, 0x01, 0x00, 0x00},
                   256.0f / 2147483648.0f},
        SampleCase{"FloatCopied",
                   MakeFormat(Kind::ExtFloat, 32, 1, 16000, 32),
                   {0, 0, 0x40, 0xBF},
                   -0.75f}),
    [](const auto& info) { return info.param.name; });

class FloatToInteger : public testing::TestWithParam<SampleCase> {};

TEST_P(FloatToInteger, RoundsSaturatesAndZeroesNaN) {
    const SampleCase& c = GetParam();
    const SampleConverter conv(kMonoFloat, Checked(c.format));
    std::vector<uint8_t> out(c.bytes.size() + 1, 0xAA);
    ASSERT_EQ(conv.Convert(1, &c.value, 4, out.data(), static_cast<uint32_t>(c.bytes.size())), 1u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.bytes);
    EXPECT_EQ(out.back(), 0xAA) << "wrote past the frame";
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Samples,
    FloatToInteger,
    testing::Values(
        SampleCase{"U8Full", MakeFormat(Kind::Pcm, 8, 1, 16000), {0xFF}, 1.0f},
        SampleCase{"U8NaN", MakeFormat(Kind::Pcm, 8, 1, 16000), {0x80}, kNaN},
        SampleCase{"U8MinusOne", MakeFormat(Kind::Pcm, 8, 1, 16000), {0x00}, -1.0f},
        SampleCase{"S16Full", MakeFormat(Kind::Pcm, 16, 1, 16000), {0xFF, 0x7F}, 1.0f},
        SampleCase{"S16Over", MakeFormat(Kind::Pcm, 16, 1, 16000), {0xFF, 0x7F}, 3.5f},
        SampleCase{"S16MinusInf", MakeFormat(Kind::Pcm, 16, 1, 16000), {0x00, 0x80}, -kInf},
        SampleCase{"S16NaN", MakeFormat(Kind::Pcm, 16, 1, 16000), {0x00, 0x00}, kNaN},
        SampleCase{"S16HalfStepUp",
                   MakeFormat(Kind::Pcm, 16, 1, 16000),
                   {0x01, 0x00},
                   0.5f / 32768.0f},
        SampleCase{"S16HalfStepDown",
                   MakeFormat(Kind::Pcm, 16, 1, 16000),
                   {0xFF, 0xFF},
                   -0.5f / 32768.0f},
        SampleCase{"S24Full", MakeFormat(Kind::Pcm, 24, 1, 16000), {0xFF, 0xFF, 0x7F}, 1.0f},
        SampleCase{"S24Quarter", MakeFormat(Kind::ExtPcm, 24, 1, 16000), {0x00, 0x00, 0x20}, 0.25f},
        SampleCase{"S32Full", MakeFormat(Kind::Pcm, 32, 1, 16000), {0xFF, 0xFF, 0xFF, 0x7F}, 1.0f},
        SampleCase{"S32Lowest", MakeFormat(Kind::Pcm, 32, 1, 16000), {0, 0, 0, 0x80}, -1.0f},
        SampleCase{"S32Valid24Full",
                   MakeFormat(Kind::ExtPcm, 32, 1, 16000, 24),
                   {0x00, 0xFF, 0xFF, 0x7F},
                   1.0f},
        SampleCase{"S32Valid24Step",
                   MakeFormat(Kind::ExtPcm, 32, 1, 16000, 24),
                   {0x00, 0x01, 0x00, 0x00},
                   0.6f / 8388608.0f},
        SampleCase{"FloatKeepsNaN",
                   MakeFormat(Kind::Float, 32, 1, 16000),
                   {0, 0, 0xC0, 0x7F},
                   kNaN}),
    [](const auto& info) { return info.param.name; });

// Float frames through a channel conversion.
struct MixCase {
    std::string name;
    uint16_t inChannels;
    uint32_t inMask;
    uint16_t outChannels;
    uint32_t outMask;
    std::vector<float> in;        // one frame
    std::vector<float> expected;  // one frame
};

void PrintTo(const MixCase& c, std::ostream* out) {
    *out << c.name;
}

class ChannelMixing : public testing::TestWithParam<MixCase> {};

TEST_P(ChannelMixing, FollowsTheRule) {
    const MixCase& c = GetParam();
    const SampleConverter conv(
        Checked(MakeFormat(Kind::ExtFloat, 32, c.inChannels, 48000, 32, c.inMask)),
        Checked(MakeFormat(Kind::ExtFloat, 32, c.outChannels, 48000, 32, c.outMask)));
    std::vector<float> out(c.expected.size(), 99.0f);
    ASSERT_EQ(conv.Convert(1, c.in.data(), static_cast<uint32_t>(c.in.size() * 4), out.data(),
                           static_cast<uint32_t>(out.size() * 4)),
              1u);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << "channel " << i;
}

constexpr uint32_t FL = SPEAKER_FRONT_LEFT, FR = SPEAKER_FRONT_RIGHT, FC = SPEAKER_FRONT_CENTER,
                   LFE = SPEAKER_LOW_FREQUENCY, BL = SPEAKER_BACK_LEFT, BR = SPEAKER_BACK_RIGHT,
                   SL = SPEAKER_SIDE_LEFT, SR = SPEAKER_SIDE_RIGHT;

INSTANTIATE_TEST_SUITE_P(
    Layouts,
    ChannelMixing,
    testing::Values(
        MixCase{"StereoToMonoAverages", 2, 0, 1, 0, {0.2f, 0.6f}, {0.4f}},
        MixCase{"SixToMonoAverages", 6, 0, 1, 0, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {0.35f}},
        MixCase{"MonoToStereoCopies", 1, 0, 2, 0, {0.3f}, {0.3f, 0.3f}},
        MixCase{"MonoToFiveOneCopies", 1, FC, 6, 0, {-0.5f}, std::vector<float>(6, -0.5f)},
        MixCase{"FiveOneToStereoKeepsTheFrontPair",
                6,
                0,
                2,
                0,
                {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f},
                {0.1f, 0.2f}},
        MixCase{"StereoToThreeFillsTheCentreWithTheAverage",
                2,
                FL | FR,
                3,
                FL | FR | FC,
                {0.2f, 0.6f},
                {0.2f, 0.6f, 0.4f}},
        MixCase{"QuadToThreeFillsTheCentreWithTheBackPair",
                4,
                0,
                3,
                0,
                {0.1f, 0.2f, 0.4f, 0.8f},
                {0.1f, 0.2f, 0.6f}},
        MixCase{"FiveOneToSevenOneFillsTheSidesWithAll",
                6,
                0,
                8,
                FL | FR | FC | LFE | BL | BR | SL | SR,
                {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f},
                {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.35f, 0.35f}},
        MixCase{"EqualLayoutsCopy",
                3,
                0,
                3,
                FL | FR | FC,
                {0.1f, -0.2f, 0.3f},
                {0.1f, -0.2f, 0.3f}},
        MixCase{"DroppedNaNStaysOut",
                6,
                0,
                2,
                0,
                {0.1f, 0.2f, 0.3f, kNaN, 0.5f, 0.6f},
                {0.1f, 0.2f}}),
    [](const auto& info) { return info.param.name; });

TEST(SampleConverterBounds, RefusesTooSmallBuffersAndWritesNothing) {
    const SampleConverter conv(Checked(MakeFormat(Kind::Pcm, 16, 2, 48000)), kMonoFloat);
    std::vector<int16_t> in(2 * 100, 1000);
    std::vector<float> out(101, 7.0f);
    struct Row {
        uint32_t frames, inBytes, outBytes, expected;
    };
    for (const Row& r : {Row{100, 400, 400, 100}, Row{100, 399, 400, 0}, Row{100, 400, 396, 0},
                         Row{0, 400, 400, 0}, Row{1, 4, 4, 1}}) {
        std::fill(out.begin(), out.end(), 7.0f);
        EXPECT_EQ(conv.Convert(r.frames, in.data(), r.inBytes, out.data(), r.outBytes), r.expected)
            << r.frames << " " << r.inBytes << " " << r.outBytes;
        const size_t written = r.expected;
        for (size_t i = written; i < out.size(); ++i)
            ASSERT_EQ(out[i], 7.0f) << "index " << i;
    }
}

// Formats the checks accept and refuse.
struct FormatCase {
    std::string name;
    WAVEFORMATEXTENSIBLE format;
    bool valid;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

WAVEFORMATEXTENSIBLE With(WAVEFORMATEXTENSIBLE f, void (*change)(WAVEFORMATEXTENSIBLE&)) {
    change(f);
    return f;
}

class FormatChecks : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatChecks, TellUsableFromMalformed) {
    const FormatCase& c = GetParam();
    PcmFormat p;
    EXPECT_EQ(CheckWaveFormat(&c.format.Format, p) == nullptr, c.valid);
    if (c.valid) {
        EXPECT_NE(p.channelMask, 0u);
    }
}

const auto kS16 = MakeFormat(Kind::Pcm, 16, 2, 48000);
const auto kExt = MakeFormat(Kind::ExtPcm, 16, 2, 48000, 16, FL | FR);

INSTANTIATE_TEST_SUITE_P(
    Formats,
    FormatChecks,
    testing::Values(
        FormatCase{"PlainU8", MakeFormat(Kind::Pcm, 8, 1, 8000), true},
        FormatCase{"PlainS16", kS16, true},
        FormatCase{"PlainS24", MakeFormat(Kind::Pcm, 24, 2, 44100), true},
        FormatCase{"PlainS32", MakeFormat(Kind::Pcm, 32, 1, 96000), true},
        FormatCase{"PlainFloat", MakeFormat(Kind::Float, 32, 2, 48000), true},
        FormatCase{"ExtensiblePcm", kExt, true},
        FormatCase{"ExtensibleFloatEight", MakeFormat(Kind::ExtFloat, 32, 8, 48000, 32), true},
        FormatCase{"Valid24In32", MakeFormat(Kind::ExtPcm, 32, 2, 48000, 24, FL | FR), true},
        FormatCase{"UnknownTag", With(kS16, [](auto& f) { f.Format.wFormatTag = 2; }), false},
        FormatCase{"NoChannels", With(kS16, [](auto& f) { f.Format.nChannels = 0; }), false},
        FormatCase{"NineChannels", MakeFormat(Kind::Pcm, 16, 9, 48000), false},
        FormatCase{"RateZero", MakeFormat(Kind::Pcm, 16, 2, 0), false},
        FormatCase{"RateTooHigh", MakeFormat(Kind::Pcm, 16, 2, 768000), false},
        FormatCase{"TwelveBits", MakeFormat(Kind::Pcm, 12, 1, 48000), false},
        FormatCase{"SixteenBitFloat", MakeFormat(Kind::Float, 16, 1, 48000), false},
        FormatCase{"BlockAlignWrong", With(kS16, [](auto& f) { f.Format.nBlockAlign = 2; }), false},
        FormatCase{"ByteRateWrong", With(kS16, [](auto& f) { f.Format.nAvgBytesPerSec = 48000; }),
                   false},
        FormatCase{"ExtensionMissing", With(kExt, [](auto& f) { f.Format.cbSize = 0; }), false},
        FormatCase{"UnknownSubFormat", With(kExt, [](auto& f) { f.SubFormat.Data1 = 2; }), false},
        FormatCase{"MaskTooFewSpeakers", With(kExt, [](auto& f) { f.dwChannelMask = FC; }), false},
        FormatCase{"MaskUnknownSpeaker",
                   With(kExt, [](auto& f) { f.dwChannelMask = FL | 0x80000000u; }), false},
        FormatCase{"ValidBitsAbove",
                   With(kExt, [](auto& f) { f.Samples.wValidBitsPerSample = 20; }), false},
        FormatCase{"FloatValid24", MakeFormat(Kind::ExtFloat, 32, 1, 48000, 24), false}),
    [](const auto& info) { return info.param.name; });

TEST(FormatChecks, NullIsRefused) {
    PcmFormat p;
    EXPECT_NE(CheckWaveFormat(nullptr, p), nullptr);
}

}  // namespace

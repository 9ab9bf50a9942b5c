// Mix formats a device may hand out, good and malformed, as the device endpoints check them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "twmixformat.h"

namespace {

using Tarnwell::CheckMixFormat;
using Tarnwell::kMixFormatUnsupported;

constexpr GUID kPcm = {0x00000001,
                       0x0000,
                       0x0010,
                       {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kFloat = {0x00000003,
                         0x0000,
                         0x0010,
                         {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kOther = {0x00000092,
                         0x0000,
                         0x0010,
                         {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct FormatCase {
    const char* name;
    WORD tag;
    WORD channels;
    DWORD rate;
    WORD blockAlign;
    WORD bits;
    WORD cbSize;
    GUID sub;
    HRESULT expected;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

const FormatCase kCases[] = {
    {"float_extensible_stereo", WAVE_FORMAT_EXTENSIBLE, 2, 48000, 8, 32, 22, kFloat, S_OK},
    {"pcm16_extensible", WAVE_FORMAT_EXTENSIBLE, 2, 44100, 4, 16, 22, kPcm, S_OK},
    {"pcm24_mono", WAVE_FORMAT_PCM, 1, 16000, 3, 24, 0, kPcm, S_OK},
    {"pcm8_six_channels", WAVE_FORMAT_PCM, 6, 8000, 6, 8, 0, kPcm, S_OK},
    {"float_plain", WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 8, 32, 0, kPcm, S_OK},
    {"extensible_cbsize_short", WAVE_FORMAT_EXTENSIBLE, 2, 48000, 8, 32, 21, kFloat,
     kMixFormatUnsupported},
    {"extensible_cbsize_zero", WAVE_FORMAT_EXTENSIBLE, 2, 48000, 8, 32, 0, kFloat,
     kMixFormatUnsupported},
    {"zero_channels", WAVE_FORMAT_PCM, 0, 48000, 0, 16, 0, kPcm, kMixFormatUnsupported},
    {"zero_rate", WAVE_FORMAT_PCM, 2, 0, 4, 16, 0, kPcm, kMixFormatUnsupported},
    {"zero_block_align", WAVE_FORMAT_PCM, 2, 48000, 0, 16, 0, kPcm, kMixFormatUnsupported},
    {"block_align_mismatch", WAVE_FORMAT_PCM, 2, 48000, 8, 16, 0, kPcm, kMixFormatUnsupported},
    {"bits_4", WAVE_FORMAT_PCM, 2, 48000, 1, 4, 0, kPcm, kMixFormatUnsupported},
    {"bits_0", WAVE_FORMAT_PCM, 2, 48000, 4, 0, 0, kPcm, kMixFormatUnsupported},
    {"bits_20", WAVE_FORMAT_PCM, 1, 48000, 2, 20, 0, kPcm, kMixFormatUnsupported},
    {"float_16_bits", WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 4, 16, 0, kPcm, kMixFormatUnsupported},
    {"unknown_subformat", WAVE_FORMAT_EXTENSIBLE, 2, 48000, 4, 16, 22, kOther,
     kMixFormatUnsupported},
    {"unknown_tag", 0x0055, 2, 48000, 4, 16, 0, kPcm, kMixFormatUnsupported},
};

class MixFormatCheck : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MixFormatCheck, RefusesWhatFrameArithmeticCannotRelyOn) {
    const FormatCase& c = GetParam();
    // A block exactly as long as the header says (an address sanitizer catches a read past it).
    std::vector<unsigned char> block(sizeof(WAVEFORMATEX) + c.cbSize);
    WAVEFORMATEX header{c.tag,        c.channels, c.rate,  c.rate * c.blockAlign,
                        c.blockAlign, c.bits,     c.cbSize};
    std::memcpy(block.data(), &header, sizeof header);
    if (c.cbSize >= 22) {
        WAVEFORMATEXTENSIBLE ext{};
        ext.Format = header;
        ext.Samples.wValidBitsPerSample = c.bits;
        ext.SubFormat = c.sub;
        std::memcpy(block.data(), &ext, sizeof ext);
    }
    EXPECT_EQ(CheckMixFormat(reinterpret_cast<const WAVEFORMATEX*>(block.data())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats,
                         MixFormatCheck,
                         ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MixFormatCheckNull, IsAPointerError) {
    EXPECT_EQ(CheckMixFormat(nullptr), E_POINTER);
}

}  // namespace

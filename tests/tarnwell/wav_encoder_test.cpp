// The WAV recording encoder: files read back with libsndfile, refused paths and closing rules.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "trace_capture.h"
#include "twaudiofileencoder.h"
#include "twstring.h"
#include "wav_header.h"

namespace {

using Tarnwell::WavEncoder;

WAVEFORMATEX FloatFormat(uint32_t rate, uint16_t channels) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 32;
    format.nBlockAlign = static_cast<uint16_t>(4 * channels);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

struct WavFile {
    SF_INFO info{};
    std::vector<float> samples;
};

// Reads a whole file; fails the test when libsndfile cannot open it.
WavFile ReadWav(const std::filesystem::path& path) {
    WavFile wav;
#if defined(_WIN32)
    SNDFILE* file = sf_wchar_open(path.c_str(), SFM_READ, &wav.info);  // Windows paths are wide
#else
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
#endif
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr)
        return wav;
    wav.samples.resize(static_cast<size_t>(wav.info.frames * wav.info.channels));
    EXPECT_EQ(sf_read_float(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size())),
              static_cast<sf_count_t>(wav.samples.size()));
    sf_close(file);
    return wav;
}

std::vector<float> Ramp(size_t count) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<float>(i % 2000) / 2000.0f - 0.5f;
    return values;
}

struct FormatCase {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    std::vector<uint32_t> blocks;  // values per Write
};

void PrintTo(const FormatCase& x, std::ostream* os) {
    *os << x.name;
}

class WavEncoderFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(WavEncoderFormats, ReadsBackAsFloatWavWithEveryValueInOrder) {
    const FormatCase& c = GetParam();
    test_support::TempDir dir;
    const std::string path = dir.file("rec.wav");
    const WAVEFORMATEX format = FloatFormat(c.rate, c.channels);
    size_t total = 0;
    for (uint32_t count : c.blocks)
        total += count;
    const std::vector<float> values = Ramp(total);

    WavEncoder encoder;
    ASSERT_EQ(encoder.Create(std::wstring(path.begin(), path.end()), &format, nullptr), S_OK);
    size_t at = 0;
    for (uint32_t count : c.blocks) {
        ASSERT_EQ(encoder.Write(values.data() + at, count), S_OK);
        at += count;
    }
    ASSERT_EQ(encoder.Close(), S_OK);

    const WavFile wav = ReadWav(path);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(wav.info.samplerate, static_cast<int>(c.rate));
    EXPECT_EQ(wav.info.channels, c.channels);
    EXPECT_EQ(wav.samples, values);  // float in, float out: exact
    EXPECT_EQ(wav_header::ReadHeaderSizes(path).data, total * sizeof(float));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    WavEncoderFormats,
    testing::Values(FormatCase{"stereo48k", 48000, 2, {960, 960, 2 * 441}},
                    FormatCase{"mono16kFrames", 16000, 1, {160, 160, 160}},
                    FormatCase{"stereo44k", 44100, 2, {882, 882}},
                    FormatCase{"empty", 16000, 1, {}},
                    FormatCase{"pastHeaderUpdates", 16000, 1, {16000, 16000, 8000}}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(WavEncoder, MissingFolderIsRefusedWithTheLibrarysErrorText) {
    TraceCapture traces;
    test_support::TempDir dir;
    const std::wstring path = std::filesystem::path(dir.file("missing/rec.wav")).wstring();
    const WAVEFORMATEX format = FloatFormat(16000, 1);
    WavEncoder encoder;
    EXPECT_EQ(encoder.Create(path, &format, nullptr), E_FAIL);
    const std::wstring refused =
        L"Unable to create recording file(" + path + L"). Error code: 2.(System error : ";
#if defined(_WIN32)
    // The system's own wording of the error follows (it differs between Windows versions).
    const std::vector<P7_Record> records = traces.sink->Records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const P7_Record& r) { return r.text.starts_with(refused); }),
              1);
#else
    EXPECT_EQ(traces.Count(refused + L"No such file or directory.)"), 1u);
#endif
    EXPECT_EQ(encoder.Write(Ramp(4).data(), 4), E_FAIL);
    // Closing what never opened fails with the close trace, and nothing else goes wrong.
    EXPECT_EQ(encoder.Close(), E_FAIL);
    EXPECT_EQ(traces.Count(L"Unable to close recording file(" + path +
                           L"). Error code: 10.(Not a valid SNDFILE* pointer.)"),
              1u);
}

TEST(WavEncoder, ClosesOnceAndTheDestructorClosesAFileLeftOpen) {
    test_support::TempDir dir;
    const WAVEFORMATEX format = FloatFormat(16000, 1);
    const std::vector<float> values = Ramp(480);
    {
        WavEncoder encoder;
        ASSERT_EQ(encoder.Create(std::filesystem::path(dir.file("closed.wav")).wstring(), &format,
                                 nullptr),
                  S_OK);
        ASSERT_EQ(encoder.Write(values.data(), 480), S_OK);
        EXPECT_EQ(encoder.Close(), S_OK);
        EXPECT_EQ(encoder.Close(), E_FAIL);  // the handle is gone: no second close of it
        EXPECT_EQ(encoder.Write(values.data(), 480), E_FAIL);
    }
    {
        WavEncoder encoder;
        ASSERT_EQ(
            encoder.Create(std::filesystem::path(dir.file("left.wav")).wstring(), &format, nullptr),
            S_OK);
        ASSERT_EQ(encoder.Write(values.data(), 480), S_OK);
    }  // no Close
    EXPECT_EQ(ReadWav(dir.file("closed.wav")).samples, values);
    EXPECT_EQ(ReadWav(dir.file("left.wav")).samples, values);
}

TEST(WavEncoder, HeaderIsUpdatedWhileRecordingSoAnOpenFileReadsBack) {
    test_support::TempDir dir;
    const WAVEFORMATEX format = FloatFormat(16000, 2);
    const std::vector<float> values = Ramp(2 * 16000 * 5 / 2);  // 2.5 s of stereo
    WavEncoder encoder;
    ASSERT_EQ(
        encoder.Create(std::filesystem::path(dir.file("open.wav")).wstring(), &format, nullptr),
        S_OK);
    for (size_t at = 0; at < values.size(); at += 320)
        ASSERT_EQ(encoder.Write(values.data() + at, 320), S_OK);
    // Still open, as after a crash: the header names at least the first two seconds.
    const wav_header::HeaderSizes sizes = wav_header::ReadHeaderSizes(dir.file("open.wav"));
    EXPECT_GE(sizes.data, 2u * 2 * 16000 * sizeof(float));
    EXPECT_GT(sizes.riff, sizes.data);
    const WavFile wav = ReadWav(dir.file("open.wav"));
    EXPECT_GE(wav.info.frames, 2 * 16000);
    EXPECT_LE(wav.info.frames, 16000 * 5 / 2);
    ASSERT_GE(wav.samples.size(), 2u * 2 * 16000);
    EXPECT_TRUE(std::equal(wav.samples.begin(), wav.samples.end(), values.begin()));
}

TEST(WavEncoder, WidePathIsWrittenAsUtf8) {
    test_support::TempDir dir;
    const std::wstring name = L"r\u00e9cord-\u0437\u0430\u043f\u0438\u0441\u044c-\U0001F3A4.wav";
    const std::wstring path = std::filesystem::path(dir.str()).wstring() + L"/" + name;
    const WAVEFORMATEX format = FloatFormat(16000, 1);
    WavEncoder encoder;
    ASSERT_EQ(encoder.Create(path, &format, nullptr), S_OK);
    ASSERT_EQ(encoder.Close(), S_OK);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / Tarnwell::PathFromWide(name)));
}

}  // namespace

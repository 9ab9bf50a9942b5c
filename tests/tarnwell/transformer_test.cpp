// The stream transformers: their configuration, the four conversions over a table of formats and
// block lengths with the rooms a session gives them, and a tone through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tone_analysis.h"
#include "trace_capture.h"
#include "twglobals.h"
#include "twstreamtransformer.h"
#include "wave_formats.h"

namespace {

using Tarnwell::PcmFormat;
using test_formats::Kind;
using test_formats::MakeFormat;

const WAVEFORMATEX* Working() {
    return Tarnwell::kNCWaveFormat->format;
}

PcmFormat Checked(const WAVEFORMATEX* f) {
    PcmFormat p;
    EXPECT_EQ(Tarnwell::CheckWaveFormat(f, p), nullptr);
    return p;
}

struct ConfigCase {
    std::string name;
    WAVEFORMATEXTENSIBLE in;
    WAVEFORMATEXTENSIBLE out;
    bool valid;
    double factor;
    bool resampleFirst;
    std::wstring trace;
};

void PrintTo(const ConfigCase& c, std::ostream* out) {
    *out << c.name;
}

class TransformerConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(TransformerConfig, ChoosesTheStages) {
    const ConfigCase& c = GetParam();
    TraceCapture traces;
    const auto t = TWTransformer::Create(&c.in.Format, &c.out.Format);
    EXPECT_EQ(t->IsValid(), c.valid);
    EXPECT_DOUBLE_EQ(t->Factor(), c.factor);
    EXPECT_EQ(t->ResampleFirst(), c.resampleFirst);
    EXPECT_EQ(traces.Count(c.trace), 1u) << std::string(c.trace.begin(), c.trace.end());
    if (!c.valid) {
        std::vector<uint8_t> in(4096), out(65536);
        EXPECT_EQ(t->Transform(16, in.data(), 4096, out.data(), 65536), 0u);
        EXPECT_EQ(t->Convert(16, in.data(), 4096, out.data(), 65536), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs,
    TransformerConfig,
    testing::Values(
        ConfigCase{"EqualRatesConvertOnly", MakeFormat(Kind::Pcm, 16, 2, 16000),
                   MakeFormat(Kind::ExtFloat, 32, 1, 16000, 32, SPEAKER_FRONT_CENTER), true, 0.0,
                   false,
                   L"TWTransformer # rs: 0.000000 (false) # inFmt: 2, inCh: 2, inSrL: 16000 "
                   L"(16000) # outFmt: 5, outCh: 1, outSrL: 16000 (16000)"},
        ConfigCase{"MonoFloatInResamplesFirst",
                   MakeFormat(Kind::ExtFloat, 32, 1, 16000, 32, SPEAKER_FRONT_CENTER),
                   MakeFormat(Kind::Pcm, 16, 2, 48000), true, 3.0, true,
                   L"TWTransformer # rs: 3.000000 (true) # inFmt: 5, inCh: 1, inSrL: 16000 "
                   L"(48000) # outFmt: 2, outCh: 2, outSrL: 48000 (48000)"},
        ConfigCase{"StereoToWorkingConvertsFirst", MakeFormat(Kind::Pcm, 16, 2, 48000),
                   MakeFormat(Kind::ExtFloat, 32, 1, 16000, 32, SPEAKER_FRONT_CENTER), true,
                   1.0 / 3.0, false,
                   L"TWTransformer # rs: 0.333333 (false) # inFmt: 2, inCh: 2, inSrL: 48000 "
                   L"(48000) # outFmt: 5, outCh: 1, outSrL: 16000 (48000)"},
        ConfigCase{"NeitherSideMonoFloatIsRefused", MakeFormat(Kind::Pcm, 16, 2, 48000),
                   MakeFormat(Kind::Pcm, 16, 2, 44100), false, 0.0, false,
                   L"TWTransformer # rs: 0.000000 (false) # inFmt: 2, inCh: 2, inSrL: 48000 "
                   L"(48000) # outFmt: 2, outCh: 2, outSrL: 44100 (44100)"},
        ConfigCase{"MalformedInputIsRefused", MakeFormat(Kind::Pcm, 12, 2, 48000),
                   MakeFormat(Kind::Float, 32, 1, 48000), false, 0.0, false,
                   L"TWTransformer # rs: 0.000000 (false) # inFmt: 0, inCh: 2, inSrL: 48000 (0) "
                   L"# outFmt: 5, outCh: 1, outSrL: 48000 (48000)"}),
    [](const auto& info) { return info.param.name; });

// Runs blocks of a tone through a stream transformer the way a session does, with the rooms a
// session gives each conversion, and checks that no conversion writes past what it reports.
struct StreamCase {
    std::string name;
    WAVEFORMATEXTENSIBLE capture;
    WAVEFORMATEXTENSIBLE render;
    uint32_t block;  // capture frames per block
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class StreamConversions : public testing::TestWithParam<StreamCase> {};

constexpr uint8_t kGuard = 0xA5;

// Checks that the bytes past `used` up to the end of the room are untouched.
void ExpectUntouched(const std::vector<uint8_t>& buffer, size_t used, const char* what) {
    const auto first = std::find_if(buffer.begin() + static_cast<long>(used), buffer.end(),
                                    [](uint8_t b) { return b != kGuard; });
    EXPECT_EQ(first, buffer.end()) << what << " wrote past its result";
}

TEST_P(StreamConversions, KeepTheToneAndTheRooms) {
    const StreamCase& c = GetParam();
    const WAVEFORMATEX* capture = &c.capture.Format;
    const WAVEFORMATEX* render = &c.render.Format;
    TWStreamTransformerImpl t(capture, render, Working());
    ASSERT_TRUE(t.IsValid());
    const PcmFormat cap = Checked(capture);
    const PcmFormat ren = Checked(render);

    const uint32_t blocks = std::max(3u, (3 * cap.rate) / c.block);  // at least 3 s of audio
    const double freq = 440.0, amplitude = 0.5;
    const std::vector<uint8_t> source = test_tones::ToDevice(
        test_tones::Tone(size_t{blocks} * c.block, cap.rate, freq, amplitude), cap);

    // The rooms of a session: one second of capture, the working block and the render block.
    const uint32_t captureBytes = capture->nAvgBytesPerSec;
    std::vector<uint8_t> ncBlock(TWTransformer::OutputRoomBytes(Working()));
    std::vector<uint8_t> rendered(TWTransformer::OutputRoomBytes(render));
    std::vector<uint8_t> in(captureBytes);
    std::vector<float> working, viaNC, direct;
    for (uint32_t b = 0; b < blocks; ++b) {
        std::copy_n(source.begin() + static_cast<long>(size_t{b} * c.block * cap.FrameBytes()),
                    size_t{c.block} * cap.FrameBytes(), in.begin());

        std::fill(ncBlock.begin(), ncBlock.end(), kGuard);
        const uint32_t n = t.TransformCaptureToNC(c.block, in.data(), captureBytes, ncBlock.data(),
                                                  static_cast<uint32_t>(ncBlock.size()));
        ExpectUntouched(ncBlock, size_t{n} * 4, "capture to working");
        const auto* samples = reinterpret_cast<const float*>(ncBlock.data());
        working.insert(working.end(), samples, samples + n);

        std::fill(rendered.begin(), rendered.end(), kGuard);
        const uint32_t m =
            t.TransformCaptureToRender(c.block, in.data(), captureBytes, rendered.data(),
                                       static_cast<uint32_t>(rendered.size()));
        ExpectUntouched(rendered, size_t{m} * ren.FrameBytes(), "capture to render");
        const auto r = test_tones::FromDevice(rendered.data(), m, ren);
        direct.insert(direct.end(), r.begin(), r.end());
        uint32_t monoFrames = 0;
        t.CapturedMono(&monoFrames);
        EXPECT_EQ(monoFrames, c.block) << "the mono block has the capture's frames";
    }
    // The working signal in frames of 160, as the session hands them to the renderer.
    std::vector<uint8_t> frameOut(TWTransformer::OutputRoomBytes(render));
    for (size_t f = 0; f + 160 <= working.size(); f += 160) {
        std::fill(frameOut.begin(), frameOut.end(), kGuard);
        const uint32_t m = t.TransformNCToRender(160, working.data() + f, 640, frameOut.data(),
                                                 static_cast<uint32_t>(frameOut.size()));
        ExpectUntouched(frameOut, size_t{m} * ren.FrameBytes(), "working to render");
        const auto r = test_tones::FromDevice(frameOut.data(), m, ren);
        viaNC.insert(viaNC.end(), r.begin(), r.end());
    }

    // Sample counts: the resamplers keep back at most their delay (well under 100 ms).
    const double seconds = static_cast<double>(blocks) * c.block / cap.rate;
    EXPECT_NEAR(static_cast<double>(working.size()), seconds * 16000, 0.1 * 16000);
    EXPECT_NEAR(static_cast<double>(direct.size()), seconds * ren.rate, 0.1 * ren.rate);
    EXPECT_NEAR(static_cast<double>(viaNC.size()), seconds * ren.rate, 0.2 * ren.rate);

    // The tone after the first 200 ms (past the resamplers' start): same frequency, same level
    // within the converters' quantisation.
    const double u8 =
        cap.format == Tarnwell::SampleFormat::U8 || ren.format == Tarnwell::SampleFormat::U8 ? 1.0
                                                                                             : 0.0;
    struct Signal {
        const char* name;
        const std::vector<float>& y;
        double rate;
    };
    const double renderRate = ren.rate;
    for (const Signal& s :
         {Signal{"working", working, 16000.0}, Signal{"direct", direct, renderRate},
          Signal{"via working", viaNC, renderRate}}) {
        const auto fit =
            test_tones::FitTone(s.y, static_cast<size_t>(0.2 * s.rate), s.y.size(), s.rate, freq);
        EXPECT_NEAR(fit.amplitude, amplitude, 0.02) << s.name;
        EXPECT_LT(fit.residual, u8 > 0 ? 1e-3 : 1e-5) << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats,
    StreamConversions,
    testing::Values(StreamCase{"S16Stereo48kToFloatStereo48k", MakeFormat(Kind::Pcm, 16, 2, 48000),
                               MakeFormat(Kind::ExtFloat, 32, 2, 48000, 32, 3), 480},
                    StreamCase{"S16Stereo48kOneSecondBlocks", MakeFormat(Kind::Pcm, 16, 2, 48000),
                               MakeFormat(Kind::ExtFloat, 32, 2, 48000, 32, 3), 48000},
                    StreamCase{"Float44kToS16Stereo48k",
                               MakeFormat(Kind::ExtFloat, 32, 2, 44100, 32),
                               MakeFormat(Kind::Pcm, 16, 2, 48000), 441},
                    StreamCase{"MonoFloat44kOneSecondBlocks", MakeFormat(Kind::Float, 32, 1, 44100),
                               MakeFormat(Kind::Pcm, 24, 2, 44100), 44100},
                    StreamCase{"U8Mono8kToU8Mono8k", MakeFormat(Kind::Pcm, 8, 1, 8000),
                               MakeFormat(Kind::Pcm, 8, 1, 8000), 80},
                    StreamCase{"S16Mono16kOneSecondToU8Mono8k", MakeFormat(Kind::Pcm, 16, 1, 16000),
                               MakeFormat(Kind::Pcm, 8, 1, 8000), 16000},
                    StreamCase{"MonoFloat16kToMonoFloat16k", MakeFormat(Kind::Float, 32, 1, 16000),
                               MakeFormat(Kind::Float, 32, 1, 16000), 160},
                    StreamCase{"S32Valid24FiveOne96kOddBlocks",
                               MakeFormat(Kind::ExtPcm, 32, 6, 96000, 24),
                               MakeFormat(Kind::ExtPcm, 32, 2, 48000, 24), 1234}),
    [](const auto& info) { return info.param.name; });

TEST(StreamConversionsEdges, ZeroFramesAndTooSmallRoomsGiveNothing) {
    const auto capture = MakeFormat(Kind::Pcm, 16, 2, 48000);
    const auto render = MakeFormat(Kind::Pcm, 16, 2, 48000);
    TWStreamTransformerImpl t(&capture.Format, &render.Format, Working());
    std::vector<uint8_t> in(capture.Format.nAvgBytesPerSec), out(1 << 20);
    EXPECT_EQ(t.TransformCaptureToNC(0, in.data(), 192000, out.data(), 1 << 20), 0u);
    EXPECT_EQ(t.TransformCaptureToRender(0, in.data(), 192000, out.data(), 1 << 20), 0u);
    EXPECT_EQ(t.TransformNCToRender(0, in.data(), 640, out.data(), 1 << 20), 0u);
    // A block claiming more frames than its buffer holds.
    EXPECT_EQ(t.TransformCaptureToNC(48001, in.data(), 192000, out.data(), 1 << 20), 0u);
    // Rooms too small for the result.
    EXPECT_EQ(t.TransformCaptureToNC(48000, in.data(), 192000, out.data(), 1000 * 4), 0u);
    EXPECT_EQ(t.TransformCaptureToRender(480, in.data(), 192000, out.data(), 479 * 4), 0u);
    EXPECT_EQ(t.TransformNCToRender(160, in.data(), 640, out.data(), 100), 0u);
}

}  // namespace

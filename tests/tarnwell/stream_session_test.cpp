// The stream session's worker between scripted endpoints, over the real library with a
// passthrough model: what reaches the renderer, the block-to-frame rule, switching noise
// suppression, activity levels, failures of the endpoints and the platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <qorin/qorin.h>

#include "modelsmanager.h"
#include "scripted_endpoints.h"
#include "sdksessionprovider.h"
#include "streamsession.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "tone_analysis.h"
#include "trace_capture.h"
#include "twglobals.h"
#include "twmixformat.h"
#include "wave_formats.h"
#include "weight-writer/weight_writer.h"
#include "winshim/clock.h"
#include "winshim/control.h"

namespace {

using Tarnwell::EndpointDesc;
using Tarnwell::StreamSession;
using test_endpoints::CaptureScript;
using test_endpoints::RenderScript;
using test_formats::Kind;
using test_formats::MakeFormat;
using test_support::Watchdog;

// The passthrough model's start delay at 16 kHz with 10 ms frames, in samples.
constexpr size_t kStartDelay = 496;

Tarnwell::PcmFormat Checked(const WAVEFORMATEXTENSIBLE& f) {
    Tarnwell::PcmFormat p;
    EXPECT_EQ(Tarnwell::CheckWaveFormat(&f.Format, p), nullptr);
    return p;
}

std::vector<uint8_t> Bytes(const std::vector<float>& x) {
    std::vector<uint8_t> b(x.size() * 4);
    if (!x.empty())
        std::memcpy(b.data(), x.data(), b.size());
    return b;
}

const auto kMonoFloat16k = MakeFormat(Kind::Float, 32, 1, 16000);

class StreamSessionTest : public testing::Test {
  public:
    StreamSessionTest() {
        weight_writer::ModelDims d;
        d.filtrBegin = 0;
        d.filtrEnd = 257;
        d.compressRate = 0;
        d.outputBias = 20.0f;
        weight_writer::writeModel(dir.str(), "passthrough", d);
        const std::string config = dir.file("models.json");
        const std::string entry =
            R"([{"name":"pass","config":"passthrough.ctl","default":true,"minRate":0,"maxRate":1}])";
        weight_writer::writeTextFile(
            config, R"({"models":{"inbound":)" + entry + R"(,"outbound":)" + entry + "}}");
        const std::string folder = dir.str();
        EXPECT_EQ(
            Tarnwell::SDKSessionProvider::Initialize(std::wstring(config.begin(), config.end()),
                                                     std::wstring(folder.begin(), folder.end())),
            S_OK);
        capture->format = kMonoFloat16k;
        render->format = kMonoFloat16k;
        before = winshim::GetCounters();
    }
    ~StreamSessionTest() override {
        session.reset();
        winshim::ClearFaults();
        winshim::ResetClock();
        const winshim::Counters after = winshim::GetCounters();
        EXPECT_EQ(after.openHandles, before.openHandles);
        EXPECT_EQ(after.apartmentThreads, before.apartmentThreads);
        EXPECT_EQ(after.mmcssRegistrations, before.mmcssRegistrations);
        EXPECT_EQ(after.taskMemBlocks, before.taskMemBlocks);
        Tarnwell::g_modelsManager.reset();
        Qorin_Destroy();
    }

    Tarnwell::EndpointSource Source() {
        return {[this](const EndpointDesc&, uint32_t) -> Tarnwell::ICapturer* {
                    return noCapturer ? nullptr : new test_endpoints::ScriptedCapturer(capture);
                },
                [this](const EndpointDesc&, uint32_t) -> Tarnwell::IRenderer* {
                    return noRenderer ? nullptr : new test_endpoints::ScriptedRenderer(render);
                }};
    }
    HRESULT Build(uint32_t direction = 0) {
        session = std::make_unique<StreamSession>(10, 7, Source());
        return session->Initialize({L"mic", Tarnwell::EP_CAP_MEDIADEVICE_MIC},
                                   {L"", Tarnwell::EP_REND_SORVADEVICE}, direction);
    }
    // Builds and starts a session with noise suppression `ns`.
    void Run(bool ns, uint32_t direction = 0) {
        ASSERT_EQ(Build(direction), S_OK);
        session->SetNCState(ns ? 1 : 0);
        ASSERT_EQ(session->Start(), S_OK);
    }
    // Pushes the blocks and waits until the worker has processed them all.
    void Feed(const std::vector<std::vector<uint8_t>>& blocks) {
        ASSERT_TRUE(capture->Feed(blocks));
    }
    std::vector<float> RenderedMono() {
        std::lock_guard lock(render->mutex);
        const auto f = Checked(render->format);
        return test_tones::FromDevice(render->rendered.data(),
                                      render->rendered.size() / f.FrameBytes(), f);
    }
    size_t RenderCalls() {
        std::lock_guard lock(render->mutex);
        return render->calls.size();
    }

    Watchdog watchdog{std::chrono::seconds(60)};
    test_support::TempDir dir;
    TraceCapture traces;
    std::shared_ptr<CaptureScript> capture = std::make_shared<CaptureScript>();
    std::shared_ptr<RenderScript> render = std::make_shared<RenderScript>();
    bool noCapturer = false, noRenderer = false;
    std::unique_ptr<StreamSession> session;
    winshim::Counters before;
};

std::vector<std::vector<uint8_t>> Blocks(const std::vector<uint8_t>& all, size_t blockBytes) {
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t at = 0; at < all.size(); at += blockBytes)
        blocks.emplace_back(all.begin() + static_cast<long>(at),
                            all.begin() + static_cast<long>(std::min(all.size(), at + blockBytes)));
    return blocks;
}

TEST_F(StreamSessionTest, PassthroughDelaysByTheStartDelaySampleForSample) {
    Run(true);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(160 * 60);
    for (float& v : x)
        v = u(random);
    Feed(Blocks(Bytes(x), 160 * 4));
    const std::vector<float> y = RenderedMono();
    ASSERT_EQ(y.size(), x.size());
    for (size_t j = 0; j < y.size(); ++j)
        ASSERT_NEAR(y[j], j < kStartDelay ? 0.0f : x[j - kStartDelay], 1e-5f) << "sample " << j;
}

// A frame the library refuses goes on uncleaned: once the library is shut down under the running
// session, every frame is refused, and the renderer receives the captured samples themselves,
// without the model's delay.
TEST_F(StreamSessionTest, AFrameTheLibraryRefusesIsRenderedUncleaned) {
    Run(true);
    Feed(Blocks(Bytes(std::vector<float>(160 * 4, 0.0f)), 160 * 4));
    const size_t cleaned = RenderedMono().size();
    ASSERT_EQ(cleaned, 160u * 4);
    Qorin_Destroy();
    std::vector<float> x(160 * 3);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = -0.5f + static_cast<float>(i) / static_cast<float>(x.size());
    Feed(Blocks(Bytes(x), 160 * 4));
    const std::vector<float> y = RenderedMono();
    ASSERT_EQ(y.size(), cleaned + x.size());
    EXPECT_TRUE(std::equal(x.begin(), x.end(), y.begin() + static_cast<long>(cleaned)));
    // QORIN_LIBRARY_EXCEPTION: the library is not initialised; traced once, then rate-limited.
    EXPECT_EQ(traces.Count(L"Failed to clean noise of frame: fffffffd"), 1u);
}

struct FormatCase {
    std::string name;
    WAVEFORMATEXTENSIBLE capture, render;
    bool ns;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class AcrossFormats : public StreamSessionTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(AcrossFormats, KeepTheToneAndTheSampleCount) {
    const FormatCase& c = GetParam();
    capture->format = c.capture;
    render->format = c.render;
    Run(c.ns);
    const auto cap = Checked(c.capture);
    const auto ren = Checked(c.render);
    const double seconds = 3.0, freq = 440.0, amplitude = 0.5;
    const auto x =
        test_tones::Tone(static_cast<size_t>(seconds * cap.rate), cap.rate, freq, amplitude);
    Feed(Blocks(test_tones::ToDevice(x, cap), cap.rate / 100 * cap.FrameBytes()));
    const std::vector<float> y = RenderedMono();
    // Short by no more than the resamplers' look-ahead and what waits in the ring (the model's
    // delay comes out as leading silence).
    EXPECT_NEAR(static_cast<double>(y.size()), seconds * ren.rate, 0.02 * ren.rate);
    RecordProperty(
        "missing_ms",
        std::to_string((seconds * ren.rate - static_cast<double>(y.size())) * 1000.0 / ren.rate));
    const auto fit =
        test_tones::FitTone(y, static_cast<size_t>(0.3 * ren.rate), y.size(), ren.rate, freq);
    EXPECT_NEAR(fit.amplitude, amplitude, 0.03);
    EXPECT_LT(fit.residual, 2e-3);
    RecordProperty("amplitude", std::to_string(fit.amplitude));
    RecordProperty("residual", std::to_string(fit.residual));
}

const auto kS16Stereo48k = MakeFormat(Kind::Pcm, 16, 2, 48000);
const auto kFloatStereo48k = MakeFormat(Kind::ExtFloat, 32, 2, 48000, 32, 3);
const auto kFloatStereo44k = MakeFormat(Kind::ExtFloat, 32, 2, 44100, 32, 3);
const auto kS16Stereo44k = MakeFormat(Kind::ExtPcm, 16, 2, 44100, 16, 3);
const auto kU8Mono8k = MakeFormat(Kind::Pcm, 8, 1, 8000);

INSTANTIATE_TEST_SUITE_P(
    Formats,
    AcrossFormats,
    testing::Values(
        FormatCase{"S16Stereo48kToFloatStereo48k", kS16Stereo48k, kFloatStereo48k, true},
        FormatCase{"S16Stereo48kToFloatStereo48kDirect", kS16Stereo48k, kFloatStereo48k, false},
        FormatCase{"Float44kToS16Stereo44k", kFloatStereo44k, kS16Stereo44k, true},
        FormatCase{"Float44kToS16Stereo44kDirect", kFloatStereo44k, kS16Stereo44k, false},
        FormatCase{"U8Mono8k", kU8Mono8k, kU8Mono8k, true},
        FormatCase{"U8Mono8kDirect", kU8Mono8k, kU8Mono8k, false},
        FormatCase{"S16Stereo48kToU8Mono8k", kS16Stereo48k, kU8Mono8k, true}),
    [](const auto& info) { return info.param.name; });

// Blocks of working samples (16 kHz mono float capture) and the frames each one gives.
struct FramingCase {
    std::string name;
    std::vector<size_t> blocks;
    std::vector<size_t> frames;  // frames rendered after each block
};

void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << c.name;
}

class BlockToFrame : public StreamSessionTest, public testing::WithParamInterface<FramingCase> {};

TEST_P(BlockToFrame, CutsFramesAndKeepsTheRest) {
    const FramingCase& c = GetParam();
    Run(true);
    size_t done = 0;
    for (size_t k = 0; k < c.blocks.size(); ++k) {
        Feed({Bytes(std::vector<float>(c.blocks[k], 0.25f))});
        EXPECT_EQ(RenderCalls() - done, c.frames[k]) << "block " << k;
        done = RenderCalls();
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks,
                         BlockToFrame,
                         testing::Values(FramingCase{"TwoFifty", {250, 250}, {1, 2}},
                                         FramingCase{"TwoFiftyThenFrameLeavesTwenty",
                                                     {250, 250, 160, 140},
                                                     {1, 2, 1, 1}},
                                         FramingCase{"Empty", {0, 160}, {0, 1}},
                                         FramingCase{"ExactlyOneFrame", {160, 160}, {1, 1}},
                                         FramingCase{"LessThanAFrame", {100, 59, 1}, {0, 0, 1}}),
                         [](const auto& info) { return info.param.name; });

// A ramp whose every sample is told apart from the others (and from 0) well beyond the model's
// error: switching noise suppression off and on renders each sample once, none twice.
TEST_F(StreamSessionTest, SwitchingSuppressionLosesAndRepeatsNothing) {
    constexpr size_t kValues = 8192;
    auto value = [](size_t i) {
        return -0.9f + 1.8f * static_cast<float>(i + 1) / static_cast<float>(kValues + 1);
    };
    Run(true);
    size_t next = 0;
    auto blocks = [&](size_t count, size_t length) {
        std::vector<std::vector<uint8_t>> b;
        for (size_t k = 0; k < count; ++k) {
            std::vector<float> x(length);
            for (float& v : x)
                v = value(next++);
            b.push_back(Bytes(x));
        }
        return b;
    };
    Feed(blocks(8, 250));
    session->SetNCState(0);
    Feed(blocks(8, 250));
    session->SetNCState(1);
    Feed(blocks(8, 250));
    session->SetNCState(0);
    Feed(blocks(4, 250));
    ASSERT_LT(next, kValues);

    const std::vector<float> y = RenderedMono();
    std::set<size_t> seen;
    size_t zeros = 0;
    for (size_t j = 0; j < y.size(); ++j) {
        const double position = (static_cast<double>(y[j]) + 0.9) / 1.8 * (kValues + 1) - 1.0;
        const double index = std::round(position);
        if (std::fabs(position - index) > 0.1) {
            // Not a ramp sample: only the model's leading silence may stand here.
            ASSERT_NEAR(y[j], 0.0f, 1e-5f) << "sample " << j;
            ASSERT_LT(j, kStartDelay) << "silence inside the stream at " << j;
            ++zeros;
            continue;
        }
        ASSERT_TRUE(seen.insert(static_cast<size_t>(index)).second) << "repeated at " << j;
    }
    EXPECT_EQ(zeros, kStartDelay);
    // Every sample but those still inside the model and the ring came out, in time: the rendered
    // stream is as long as the captured one less what is held.
    EXPECT_GE(seen.size() + kStartDelay + 160, next);
    EXPECT_EQ(y.size(), seen.size() + zeros);
}

// The level of the last published block or frame: silence, a full-scale and a quiet tone, both
// directions, with suppression on and off (16-bit stereo capture).
struct LevelCase {
    std::string name;
    uint32_t direction;
    double amplitude;
    bool ns;
    int level;
};

void PrintTo(const LevelCase& c, std::ostream* out) {
    *out << c.name;
}

class ActivityLevel : public StreamSessionTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(ActivityLevel, FollowsTheSignal) {
    const LevelCase& c = GetParam();
    capture->format = kS16Stereo48k;
    render->format = kS16Stereo48k;
    Run(c.ns, c.direction);
    const auto x = test_tones::Tone(48000, 48000, 1000.0, c.amplitude);
    Feed(Blocks(test_tones::ToDevice(x, Checked(kS16Stereo48k)), 480 * 4));
    auto& level =
        c.direction == 1 ? Tarnwell::g_inboundActivityLevel : Tarnwell::g_outboundActivityLevel;
    EXPECT_EQ(level.load(), c.level);
    ASSERT_EQ(session->Stop(), S_OK);
    EXPECT_EQ(level.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         ActivityLevel,
                         testing::Values(LevelCase{"OutSilence", 0, 0.0, true, 0},
                                         LevelCase{"OutFullScale", 0, 1.0, true, 9},
                                         LevelCase{"OutFullScaleDirect", 0, 1.0, false, 9},
                                         LevelCase{"OutQuiet", 0, 0.1, true, 4},
                                         LevelCase{"OutQuietDirect", 0, 0.1, false, 4},
                                         LevelCase{"InSilenceDirect", 1, 0.0, false, 0},
                                         LevelCase{"InFullScale", 1, 1.0, true, 7},
                                         LevelCase{"InFullScaleDirect", 1, 1.0, false, 7},
                                         LevelCase{"InQuietDirect", 1, 0.1, false, 3}),
                         [](const auto& info) { return info.param.name; });

// No audio flows while the renderer refuses what it is given or the capturer fails: the level
// reads 0 until audio flows again.
TEST_F(StreamSessionTest, TheLevelIsZeroWhileNoAudioFlows) {
    capture->format = kS16Stereo48k;
    render->format = kS16Stereo48k;
    Run(false);
    const auto tone = Blocks(
        test_tones::ToDevice(test_tones::Tone(4800, 48000, 1000.0, 1.0), Checked(kS16Stereo48k)),
        480 * 4);
    const auto setRenderResult = [&](HRESULT hr) {
        std::lock_guard lock(render->mutex);
        render->renderResult = hr;
    };
    Feed(tone);
    EXPECT_EQ(Tarnwell::g_outboundActivityLevel.load(), 9);
    setRenderResult(E_FAIL);
    Feed(tone);
    EXPECT_EQ(Tarnwell::g_outboundActivityLevel.load(), 0) << "the renderer takes nothing";
    setRenderResult(S_OK);
    Feed(tone);
    EXPECT_EQ(Tarnwell::g_outboundActivityLevel.load(), 9) << "it takes the frames again";
    int reads = 0;
    {
        std::lock_guard lock(capture->mutex);
        capture->failReads = true;
        reads = capture->reads;
    }
    capture->Push({});  // ends the read now waiting
    // The read after the first failed one starts once the worker has handled that failure.
    ASSERT_TRUE(capture->WaitForReads(reads + 2));
    EXPECT_EQ(Tarnwell::g_outboundActivityLevel.load(), 0) << "the capturer fails";
}

// The session has carried audio once the renderer took a block, and not while it refuses them.
TEST_F(StreamSessionTest, HasCarriedAudioOnceTheRendererTookABlock) {
    capture->format = kS16Stereo48k;
    render->format = kS16Stereo48k;
    const auto setRenderResult = [&](HRESULT hr) {
        std::lock_guard lock(render->mutex);
        render->renderResult = hr;
    };
    setRenderResult(E_FAIL);
    Run(false);
    EXPECT_FALSE(session->HasCarriedAudio());
    const auto tone = Blocks(
        test_tones::ToDevice(test_tones::Tone(4800, 48000, 1000.0, 1.0), Checked(kS16Stereo48k)),
        480 * 4);
    Feed(tone);
    EXPECT_GT(RenderCalls(), 0u);
    EXPECT_FALSE(session->HasCarriedAudio()) << "every Render failed";
    setRenderResult(S_OK);
    Feed(tone);
    EXPECT_TRUE(session->HasCarriedAudio());
    setRenderResult(E_FAIL);
    Feed(tone);
    EXPECT_TRUE(session->HasCarriedAudio()) << "it did once";
}

// Stop while the worker is inside one block of ten frames: the levels of the frames after the
// Stop (the fifth and the tenth) must not overwrite Stop's 0.
TEST_F(StreamSessionTest, NoLevelIsWrittenAfterStop) {
    {
        std::lock_guard lock(render->mutex);
        render->holdRenders = true;
    }
    Run(true);
    ASSERT_TRUE(capture->WaitUntil([&] { return capture->waiting; }));
    capture->Push(Bytes(test_tones::Tone(1600, 16000, 1000.0, 1.0)));
    ASSERT_TRUE(render->WaitUntil([&] { return render->insideRender; }));
    ASSERT_EQ(session->Stop(), S_OK);
    render->Release();
    ASSERT_TRUE(render->WaitUntil([&] { return render->calls.size() == 10; }));
    EXPECT_EQ(Tarnwell::g_outboundActivityLevel.load(), 0);
}

TEST(CalcActivityLevel, MapsTheMeanSquare) {
    struct Row {
        std::vector<float> x;
        float divisor;
        int level;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Row& r :
         {Row{{0.0f, 0.0f}, 9, 0}, Row{{0.95f, -0.95f}, 9, 10}, Row{{0.95f, -0.95f}, 11, 8},
          Row{{0.9f, -0.9f}, 9, 9}, Row{{std::sqrt(0.5f)}, 9, 9}, Row{{3.0f}, 9, 10},
          Row{{nan, 0.5f}, 9, 0}, Row{{inf}, 9, 0}, Row{{-inf, 0.1f}, 11, 0}, Row{{}, 9, 0}})
        EXPECT_EQ(StreamSession::CalcActivityLevel(r.x.data(), r.x.size(), r.divisor), r.level)
            << r.x.size() << " " << r.divisor;
}

TEST_F(StreamSessionTest, FailingCapturerIsReadOncePerPeriod) {
    winshim::SetClockMode(winshim::ClockMode::Manual);
    capture->failReads = true;
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(traces.WaitForText(L"outbound [7] stream worker thread paused"));
    ASSERT_EQ(session->Start(), S_OK);
    for (int period = 1; period <= 5; ++period) {
        // The worker waits out the period after each failed read.
        ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience));
        {
            std::lock_guard lock(capture->mutex);
            EXPECT_EQ(capture->reads, period);
        }
        winshim::AdvanceClock(std::chrono::milliseconds(10));
        ASSERT_TRUE(capture->WaitForReads(period + 1));
    }
}

TEST_F(StreamSessionTest, InactiveSessionNeverReadsAndStartStopAnswerOnce) {
    ASSERT_EQ(Build(), S_OK);
    EXPECT_EQ(session->Stop(), S_FALSE);
    ASSERT_EQ(session->Start(), S_OK);
    EXPECT_EQ(session->Start(), S_FALSE);
    ASSERT_TRUE(capture->WaitForReads(1));
    ASSERT_EQ(session->Stop(), S_OK);
    EXPECT_EQ(session->Stop(), S_FALSE);
    std::lock_guard lock(capture->mutex);
    EXPECT_EQ(capture->starts, 1);
    EXPECT_EQ(render->starts, 1);
    EXPECT_EQ(capture->stops, 1);
}

TEST_F(StreamSessionTest, NeverStartedSessionEndsWithoutReading) {
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(traces.WaitForText(L"outbound [7] stream worker thread paused"));
    session.reset();
    EXPECT_EQ(capture->reads, 0);
    EXPECT_EQ(capture->destroys, 1);
    EXPECT_EQ(render->destroys, 1);
    EXPECT_EQ(traces.Count(L"Destroyed outbound session [7]"), 1u);
}

TEST_F(StreamSessionTest, RendererStartFailureStopsTheCapturerAgain) {
    const HRESULT refused = static_cast<HRESULT>(0x88890004u);
    render->startResult = refused;
    ASSERT_EQ(Build(), S_OK);
    EXPECT_EQ(session->Start(), refused);
    {
        std::lock_guard lock(capture->mutex);
        EXPECT_FALSE(capture->started);
    }
    render->startResult = S_OK;
    EXPECT_EQ(session->Start(), S_OK) << "the capturer was left started";
    Feed({Bytes(std::vector<float>(160, 0.1f))});
    EXPECT_EQ(RenderCalls(), 1u) << "suppression is off: one direct block";
}

// Each build failure returns its cause; the session still tears down what it built.
struct BuildCase {
    std::string name;
    void (*setup)(StreamSessionTest&);
    HRESULT result;
    std::wstring trace;
    int captureDestroys, renderDestroys;
};

void PrintTo(const BuildCase& c, std::ostream* out) {
    *out << c.name;
}

class BuildFailures : public StreamSessionTest, public testing::WithParamInterface<BuildCase> {};

TEST_P(BuildFailures, ReportTheirCause) {
    const BuildCase& c = GetParam();
    c.setup(*this);
    EXPECT_EQ(Build(), c.result);
    EXPECT_EQ(traces.Count(c.trace), 1u) << std::string(c.trace.begin(), c.trace.end());
    session.reset();
    EXPECT_EQ(capture->destroys, c.captureDestroys);
    EXPECT_EQ(render->destroys, c.renderDestroys);
}

constexpr HRESULT kDeviceGone = static_cast<HRESULT>(0x88890004u);

INSTANTIATE_TEST_SUITE_P(
    Failures,
    BuildFailures,
    testing::Values(
        BuildCase{"NoCapturer", [](StreamSessionTest& t) { t.noCapturer = true; }, E_FAIL,
                  L"Unable to create the capturer instance.", 0, 0},
        BuildCase{"CapturerInitFails",
                  [](StreamSessionTest& t) { t.capture->initResult = kDeviceGone; }, kDeviceGone,
                  L"Unable to initialize the capturer instance, hr: 0x88890004", 1, 0},
        BuildCase{"NoRenderer", [](StreamSessionTest& t) { t.noRenderer = true; }, E_FAIL,
                  L"Unable to create the renderer instance.", 1, 0},
        BuildCase{"RendererInitFails",
                  [](StreamSessionTest& t) { t.render->initResult = kDeviceGone; }, kDeviceGone,
                  L"Unable to initialize the renderer instance, hr: 0x88890004", 1, 1},
        BuildCase{"CaptureFormatMissing", [](StreamSessionTest& t) { t.capture->noFormat = true; },
                  Tarnwell::kMixFormatUnsupported, L"Unsupported capture format: no format", 1, 1},
        BuildCase{"CaptureFormatMalformed",
                  [](StreamSessionTest& t) { t.capture->format.Format.wFormatTag = 2; },
                  Tarnwell::kMixFormatUnsupported,
                  L"Unsupported capture format: unsupported format tag", 1, 1},
        BuildCase{"RenderFormatMalformed",
                  [](StreamSessionTest& t) { t.render->format.Format.nBlockAlign = 3; },
                  Tarnwell::kMixFormatUnsupported,
                  L"Unsupported render format: block align does not match the sample size", 1, 1},
        BuildCase{"NoLibrarySession", [](StreamSessionTest&) { Tarnwell::g_modelsManager.reset(); },
                  E_FAIL, L"Unable to create NC session", 1, 1},
        BuildCase{"EventFails",
                  [](StreamSessionTest&) { winshim::InjectFault("CreateEventExW", 8); },
                  HRESULT_FROM_WIN32(8), L"Unable to create capture event, hr: 0x80070008", 1, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(StreamSessionTest, RendererThatBlocksDoesNotHoldTheControlCalls) {
    {
        std::lock_guard lock(render->mutex);
        render->holdRenders = true;
    }
    Run(false);
    capture->Push(Bytes(std::vector<float>(160, 0.1f)));
    ASSERT_TRUE(render->WaitUntil([&] { return render->insideRender; }));
    session->SetNCState(1);
    EXPECT_EQ(session->Stop(), S_OK);
    EXPECT_EQ(session->Start(), S_OK);
    render->Release();
    ASSERT_TRUE(render->WaitUntil([&] { return render->calls.size() == 1; }));
    session->Finalize();
}

TEST_F(StreamSessionTest, WorkerWithoutSchedulerStillProcesses) {
    winshim::InjectFault("AvSetMmThreadCharacteristicsW", 1550);
    Run(false);
    Feed({Bytes(std::vector<float>(160, 0.1f))});
    EXPECT_EQ(RenderCalls(), 1u);
    EXPECT_EQ(traces.Count(L"Unable to enable MMCSS on StreamSession::ThreadWorker: 1550"), 1u);
}

TEST_F(StreamSessionTest, WorkerWithoutApartmentProcessesNothingAndEnds) {
    winshim::InjectFault("CoInitializeEx", 0x80004005u);
    Run(false);
    ASSERT_TRUE(traces.WaitForText(L"Fail to initilaize , hr: 0x80004005"));
    capture->Push(Bytes(std::vector<float>(160, 0.1f)));
    session.reset();
    EXPECT_EQ(capture->reads, 0);
}

TEST_F(StreamSessionTest, WorkerRunsInTheAudioClass) {
    winshim::ClearMmcssLog();
    Run(false);
    Feed({Bytes(std::vector<float>(160, 0.1f))});
    const auto log = winshim::MmcssLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].task, L"Audio");
    session.reset();
    EXPECT_TRUE(winshim::MmcssLog()[0].reverted);
}

}  // namespace

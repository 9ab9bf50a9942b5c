// The recording session over a scripted capturer and the real library with a passthrough model:
// the three files read back with libsndfile after every way a recording ends, and the failures of
// its build.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <qorin/qorin.h>

#include "manager_harness.h"
#include "modelsmanager.h"
#include "passthrough_library.h"
#include "recsession.h"
#include "sdksessionprovider.h"
#include "support/temp_dir.h"
#include "sync_helpers.h"
#include "trace_capture.h"
#include "twglobals.h"
#include "twmsg.h"
#include "wav_header.h"
#include "wave_formats.h"
#include "weight-writer/weight_writer.h"
#include "winshim/clock.h"

namespace {

using namespace std::chrono_literals;
using Tarnwell::EndpointDesc;
using Tarnwell::ICapturer;
using Tarnwell::RecSession;
using test_formats::Kind;

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Delivers its blocks one per read, then blocks until stopped. Every read after the last block
// opens `drained`: by then the worker has written everything it was given.
class ScriptedCapturer final : public ICapturer {
  public:
    ScriptedCapturer(const WAVEFORMATEXTENSIBLE& format, std::vector<std::vector<uint8_t>> blocks)
        : wanted_(format), blocks_(std::move(blocks)) {}

    HRESULT Initialize(uint32_t) override {
        if (FAILED(initHr))
            return initHr;
        auto* block = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(wanted_)));
        std::memcpy(block, &wanted_, sizeof(wanted_));
        format_ = std::make_unique<Tarnwell::TWWaveFormat>(&block->Format);
        return S_OK;
    }
    void Destroy() override { destroyed = true; }
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
        return S_OK;
    }
    HRESULT ReadBuffer(void* buffer, uint32_t bytes, uint32_t* framesRead) override {
        if (holdFirstRead)
            go.Wait();
        std::unique_lock lock(mutex_);
        ++reads;
        changed_.notify_all();
        if (FAILED(readHr))
            return readHr;
        if (next_ < blocks_.size()) {
            const std::vector<uint8_t>& block = blocks_[next_++];
            const uint32_t copied = std::min<uint32_t>(bytes, static_cast<uint32_t>(block.size()));
            std::memcpy(buffer, block.data(), copied);
            *framesRead = copied / wanted_.Format.nBlockAlign;
            return S_OK;
        }
        drained.Open();
        changed_.wait(lock, [&] { return stopped_; });
        return S_FALSE;
    }
    Tarnwell::TWWaveFormat* GetFormat() override { return format_.get(); }

    HRESULT initHr = S_OK;
    HRESULT readHr = S_OK;  // a failure: every read fails at once
    std::atomic<int> reads{0};
    bool WaitReads(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return reads.load() >= count; });
    }
    bool destroyed = false;
    Gate drained;
    bool holdFirstRead = false;  // set before Initialize: no read returns before `go` opens
    Gate go;

  private:
    const WAVEFORMATEXTENSIBLE wanted_;
    const std::vector<std::vector<uint8_t>> blocks_;
    std::unique_ptr<Tarnwell::TWWaveFormat> format_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;
    bool stopped_ = false;
};

// The session owns the endpoint it is given; this one forwards to a capturer the test keeps.
class SharedCapturer final : public ICapturer {
  public:
    explicit SharedCapturer(std::shared_ptr<ICapturer> target) : target_(std::move(target)) {}
    HRESULT Initialize(uint32_t sessionId) override { return target_->Initialize(sessionId); }
    void Destroy() override { target_->Destroy(); }
    HRESULT Start() override { return target_->Start(); }
    HRESULT Stop() override { return target_->Stop(); }
    HRESULT ReadBuffer(void* buffer, uint32_t bytes, uint32_t* framesRead) override {
        return target_->ReadBuffer(buffer, bytes, framesRead);
    }
    Tarnwell::TWWaveFormat* GetFormat() override { return target_->GetFormat(); }

  private:
    const std::shared_ptr<ICapturer> target_;
};

struct Wav {
    SF_INFO info{};
    std::vector<float> samples;
};

Wav ReadWav(const std::string& path) {
    Wav wav;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
    if (file == nullptr)
        return wav;
    wav.samples.resize(static_cast<size_t>(wav.info.frames * wav.info.channels));
    sf_read_float(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
    sf_close(file);
    return wav;
}

uint32_t HeaderDataBytes(const std::string& path) {
    return wav_header::ReadHeaderSizes(path).data;
}

// One test signal: a slow tone, as float values at the capture format's rate and channel count.
struct Signal {
    WAVEFORMATEXTENSIBLE format;
    std::vector<float> values;  // what the source file must hold, interleaved
    std::vector<std::vector<uint8_t>> blocks;
};

Signal MakeSignal(const WAVEFORMATEXTENSIBLE& format, uint32_t blockFrames, uint32_t blocks) {
    Signal s{format, {}, {}};
    const uint32_t channels = format.Format.nChannels;
    const bool isFloat = format.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    uint32_t t = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        std::vector<uint8_t> block(blockFrames * format.Format.nBlockAlign);
        for (uint32_t f = 0; f < blockFrames; ++f, ++t) {
            for (uint32_t c = 0; c < channels; ++c) {
                const double phase = 2 * M_PI * 440.0 * t / format.Format.nSamplesPerSec;
                const float value = static_cast<float>(0.5 * std::sin(phase + c));
                if (isFloat) {
                    std::memcpy(&block[(f * channels + c) * 4], &value, 4);
                    s.values.push_back(value);
                } else {  // 16-bit
                    const auto sample = static_cast<int16_t>(std::lround(value * 32767));
                    std::memcpy(&block[(f * channels + c) * 2], &sample, 2);
                    s.values.push_back(sample / 32768.0f);
                }
            }
        }
        s.blocks.push_back(std::move(block));
    }
    return s;
}

// The delay (in samples) at which `after` best matches `before`, and the largest difference
// there.
std::pair<size_t, float> BestDelay(const std::vector<float>& before,
                                   const std::vector<float>& after) {
    size_t best = 0;
    float bestError = 1e9f;
    for (size_t d = 0; d < std::min<size_t>(after.size(), 800); ++d) {
        float error = 0;
        for (size_t i = d; i < after.size(); ++i)
            error = std::max(error, std::fabs(after[i] - before[i - d]));
        if (error < bestError) {
            bestError = error;
            best = d;
        }
    }
    return {best, bestError};
}

// The library with its passthrough model, for the whole suite.
class RecordingFixture : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        library_ = new PassthroughLibrary();
        ASSERT_EQ(library_->result, S_OK);
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    std::string Path(const std::string& name) const { return dir.file(name); }

    // A source of one scripted capturer, kept for the test to look at.
    Tarnwell::EndpointSource SourceOf(std::shared_ptr<ScriptedCapturer> capturer) {
        return {[capturer, this](const EndpointDesc& desc, uint32_t) -> ICapturer* {
                    requested = desc;
                    return new SharedCapturer(capturer);
                },
                nullptr};
    }

    static PassthroughLibrary* library_;
    test_support::TempDir dir;
    EndpointDesc requested;
};

PassthroughLibrary* RecordingFixture::library_ = nullptr;

// Checks the three files of a recording of `signal` that has ended.
void ExpectRecording(const Signal& signal, const std::string& prefix) {
    const Wav source = ReadWav(prefix + "source.wav");
    EXPECT_EQ(source.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(source.info.samplerate, static_cast<int>(signal.format.Format.nSamplesPerSec));
    EXPECT_EQ(source.info.channels, signal.format.Format.nChannels);
    EXPECT_EQ(source.samples, signal.values);  // every block, each value exactly
    EXPECT_EQ(HeaderDataBytes(prefix + "source.wav"), signal.values.size() * sizeof(float));

    const Wav before = ReadWav(prefix + "before.wav");
    const Wav after = ReadWav(prefix + "after.wav");
    for (const Wav* w : {&before, &after}) {
        EXPECT_EQ(w->info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(w->info.samplerate, 16000);
        EXPECT_EQ(w->info.channels, 1);
        EXPECT_EQ(w->samples.size() % 160, 0u);  // whole frames only
    }
    EXPECT_EQ(HeaderDataBytes(prefix + "before.wav"), before.samples.size() * sizeof(float));
    EXPECT_EQ(after.samples.size(), before.samples.size());
    const uint32_t channels = signal.format.Format.nChannels;
    const size_t working =
        signal.values.size() / channels * 16000 / signal.format.Format.nSamplesPerSec;
    EXPECT_LE(before.samples.size(), working);
    EXPECT_GT(before.samples.size() + 160 + 64, working);  // at most a frame and the delay lost
    if (signal.format.Format.nSamplesPerSec == 16000 && channels == 1) {
        // No conversion: the frames are the signal itself.
        EXPECT_TRUE(
            std::equal(before.samples.begin(), before.samples.end(), signal.values.begin()));
    }
    const auto [delay, error] = BestDelay(before.samples, after.samples);
    EXPECT_LT(delay, 640u);  // the library's start delay, a few frames
    EXPECT_LT(error, 1e-3f) << "after is before delayed by " << delay;
}

struct FormatCase {
    const char* name;
    WAVEFORMATEXTENSIBLE format;
    uint32_t blockFrames;
    uint32_t blocks;
};

void PrintTo(const FormatCase& x, std::ostream* os) {
    *os << x.name;
}

class RecordingFormats : public RecordingFixture, public testing::WithParamInterface<FormatCase> {};

TEST_P(RecordingFormats, ThreeFilesHoldTheSignal) {
    const FormatCase& c = GetParam();
    const Signal signal = MakeSignal(c.format, c.blockFrames, c.blocks);
    auto capturer = std::make_shared<ScriptedCapturer>(c.format, signal.blocks);
    RunWithin(
        20s,
        [&] {
            RecSession session(10, 9, SourceOf(capturer));
            ASSERT_EQ(session.Initialize({L"mic-1", Tarnwell::EP_CAP_MEDIADEVICE_MIC}, 0,
                                         Wide(Path("source.wav")), Wide(Path("before.wav")),
                                         Wide(Path("after.wav"))),
                      S_OK);
            ASSERT_TRUE(capturer->drained.Wait());
            session.Finalize();
            EXPECT_TRUE(capturer->destroyed);
        },
        c.name);
    EXPECT_EQ(requested.deviceId, L"mic-1");
    ExpectRecording(signal, Path(""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RecordingFormats,
    testing::Values(
        FormatCase{"mono16kFloat", test_formats::MakeFormat(Kind::Float, 32, 1, 16000), 250, 9},
        FormatCase{"stereo48kInt16", test_formats::MakeFormat(Kind::Pcm, 16, 2, 48000), 480, 12},
        FormatCase{"stereo44kFloat", test_formats::MakeFormat(Kind::Float, 32, 2, 44100), 441, 10},
        FormatCase{"mono8kInt16", test_formats::MakeFormat(Kind::Pcm, 16, 1, 8000), 80, 20}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(RecordingFixture, CapturerThatFailsAtOnceIsReadOncePerPeriod) {
    const auto format = test_formats::MakeFormat(Kind::Float, 32, 1, 16000);
    auto capturer = std::make_shared<ScriptedCapturer>(format, std::vector<std::vector<uint8_t>>{});
    capturer->readHr = E_FAIL;
    winshim::SetClockMode(winshim::ClockMode::Manual);
    RunWithin(
        20s,
        [&] {
            RecSession session(10, 9, SourceOf(capturer));
            ASSERT_EQ(
                session.Initialize({L"mic", Tarnwell::EP_CAP_MEDIADEVICE_MIC}, 0,
                                   Wide(Path("s.wav")), Wide(Path("b.wav")), Wide(Path("a.wav"))),
                S_OK);
            for (int period = 1; period <= 5; ++period) {
                ASSERT_TRUE(capturer->WaitReads(period));
                ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience));
                EXPECT_EQ(capturer->reads.load(), period);
                winshim::AdvanceClock(10ms);
            }
            winshim::ResetClock();  // lets the last wait end, so the worker can be joined
            session.Finalize();
        },
        "failing capturer");
    winshim::ResetClock();
}

// A frame the library refuses goes to the after recording uncleaned: with the library shut down
// under the recording every frame is refused, so the before and after files hold the same frames.
TEST_F(RecordingFixture, AFrameTheLibraryRefusesIsRecordedUncleaned) {
    TraceCapture traces;
    const auto format = test_formats::MakeFormat(Kind::Float, 32, 1, 16000);
    const Signal signal = MakeSignal(format, 250, 9);
    auto capturer = std::make_shared<ScriptedCapturer>(format, signal.blocks);
    capturer->holdFirstRead = true;
    RunWithin(
        20s,
        [&] {
            RecSession session(10, 9, SourceOf(capturer));
            ASSERT_EQ(session.Initialize({L"mic-1", Tarnwell::EP_CAP_MEDIADEVICE_MIC}, 0,
                                         Wide(Path("source.wav")), Wide(Path("before.wav")),
                                         Wide(Path("after.wav"))),
                      S_OK);
            Qorin_Destroy();
            capturer->go.Open();
            ASSERT_TRUE(capturer->drained.Wait());
            session.Finalize();
        },
        "refused frames");
    // The suite's library again, for the cases after this one.
    delete library_;
    library_ = new PassthroughLibrary();
    const Wav before = ReadWav(Path("before.wav"));
    const Wav after = ReadWav(Path("after.wav"));
    EXPECT_EQ(before.samples.size(), 160u * 14);  // 2250 samples: 14 whole frames
    EXPECT_EQ(after.samples, before.samples);
    EXPECT_EQ(ReadWav(Path("source.wav")).samples, signal.values);
    // QORIN_LIBRARY_EXCEPTION: the library is not initialised; traced once, then rate-limited.
    EXPECT_EQ(traces.Count(L"Failed to clean noise of frame: fffffffd"), 1u);
}

// Every way a recording ends, through its manager: the files are complete afterwards.
struct EndCase {
    const char* name;
    std::function<void(Tarnwell::StreamManager&)> end;
};

void PrintTo(const EndCase& x, std::ostream* os) {
    *os << x.name;
}

class RecordingEnds : public RecordingFixture, public testing::WithParamInterface<EndCase> {};

TEST_P(RecordingEnds, ClosesTheThreeFiles) {
    const auto format = test_formats::MakeFormat(Kind::Pcm, 16, 2, 48000);
    const Signal signal = MakeSignal(format, 480, 8);
    auto capturer = std::make_shared<ScriptedCapturer>(format, signal.blocks);
    auto spare = std::make_shared<ScriptedCapturer>(format, std::vector<std::vector<uint8_t>>{});
    bool first = true;
    Tarnwell::StreamManagerParts parts;
    parts.buildRecording =
        Tarnwell::MakeRecordingBuilder({[&](const EndpointDesc&, uint32_t) -> ICapturer* {
                                            const bool was = first;
                                            first = false;
                                            return new SharedCapturer(was ? capturer : spare);
                                        },
                                        nullptr});
    parts.pollPeriodMs = 3600'000;
    RunWithin(
        20s,
        [&] {
            auto manager = std::make_unique<Tarnwell::OutboundStreamManager>(nullptr, parts);
            manager->RecordDevice(9, L"mic-1", Wide(Path("source.wav")), Wide(Path("before.wav")),
                                  Wide(Path("after.wav")));
            ASSERT_TRUE(capturer->drained.Wait());
            GetParam().end(*manager);
            if (!capturer->destroyed)  // the manager's destruction ends what is left
                manager.reset();
            EXPECT_TRUE(capturer->destroyed);
        },
        GetParam().name);
    ExpectRecording(signal, Path(""));
}

INSTANTIATE_TEST_SUITE_P(
    Ways,
    RecordingEnds,
    testing::Values(EndCase{"Release", [](Tarnwell::StreamManager& m) { m.Destroy(9); }},
                    EndCase{"Disconnect",
                            [](Tarnwell::StreamManager& m) {
                                m.Disconnecting(9, Tarnwell::NextNotificationSequence());
                            }},
                    EndCase{"FormatChange",
                            [](Tarnwell::StreamManager& m) {
                                m.Reload(9, Tarnwell::NextNotificationSequence());
                            }},
                    EndCase{"NewRecording",
                            [](Tarnwell::StreamManager& m) {
                                m.RecordDevice(10, L"mic-2", L"/nonexistent/s.wav",
                                               L"/nonexistent/b.wav", L"/nonexistent/a.wav");
                            }},
                    EndCase{"ShutdownThenManagerDestruction",
                            [](Tarnwell::StreamManager& m) { m.Destroy(0); }},
                    EndCase{"ManagerDestruction", [](Tarnwell::StreamManager&) {}}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Failures of the build, reported by the manager as kind 1 with the result.
struct FailureCase {
    const char* name;
    std::string source, before, after;  // relative to the test's folder
    HRESULT capturerInit;
    bool noCapturer;
    HRESULT expected;
    std::vector<std::string> closedFiles;  // files that must exist, complete, afterwards
};

void PrintTo(const FailureCase& x, std::ostream* os) {
    *os << x.name;
}

class RecordingFailures : public RecordingFixture,
                          public testing::WithParamInterface<FailureCase> {};

TEST_P(RecordingFailures, AreReportedAndLeaveNothingOpen) {
    const FailureCase& c = GetParam();
    manager_test::HostCallback::Instance().Clear();
    const auto format = test_formats::MakeFormat(Kind::Float, 32, 1, 16000);
    auto capturer = std::make_shared<ScriptedCapturer>(format, std::vector<std::vector<uint8_t>>{});
    capturer->initHr = c.capturerInit;
    Tarnwell::StreamManagerParts parts;
    parts.buildRecording = Tarnwell::MakeRecordingBuilder(
        {[&](const EndpointDesc&, uint32_t) -> ICapturer* {
             return c.noCapturer ? nullptr : new SharedCapturer(capturer);
         },
         nullptr});
    parts.pollPeriodMs = 3600'000;
    dir.mkdir("sub");
    RunWithin(
        20s,
        [&] {
            Tarnwell::OutboundStreamManager manager(&manager_test::HostCallback::Callback, parts);
            manager.RecordDevice(9, L"mic", Wide(Path(c.source)), Wide(Path(c.before)),
                                 Wide(Path(c.after)));
        },
        c.name);
    EXPECT_EQ(manager_test::HostCallback::Instance().Notes(),
              (std::vector<manager_test::Note>{
                  {9, 0x10000, c.expected, L"Recording Session create failure"}}));
    for (const std::string& name : c.closedFiles) {
        EXPECT_EQ(ReadWav(Path(name)).info.samplerate, 16000) << name;
        EXPECT_EQ(HeaderDataBytes(Path(name)), 0u) << name;
    }
    if (c.noCapturer || FAILED(c.capturerInit) || c.expected == E_INVALIDARG) {
        EXPECT_FALSE(std::filesystem::exists(Path(c.source)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RecordingFailures,
    testing::Values(
        FailureCase{"SamePathTwice", "s.wav", "b.wav", "s.wav", S_OK, false, E_INVALIDARG, {}},
        FailureCase{"SameFileByAnotherName",
                    "s.wav",
                    "sub/../b.wav",
                    "./b.wav",
                    S_OK,
                    false,
                    E_INVALIDARG,
                    {}},
        FailureCase{"NoCapturer", "s.wav", "b.wav", "a.wav", S_OK, true, E_FAIL, {}},
        FailureCase{"CapturerRefuses",
                    "s.wav",
                    "b.wav",
                    "a.wav",
                    static_cast<HRESULT>(0x88890004u),
                    false,
                    static_cast<HRESULT>(0x88890004u),
                    {}},
        FailureCase{"AfterFileInAMissingFolder",
                    "s.wav",
                    "b.wav",
                    "missing/a.wav",
                    S_OK,
                    false,
                    E_FAIL,
                    {"s.wav", "b.wav"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

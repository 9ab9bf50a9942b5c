// The engine end to end, through its nine exports over the stand-in's simulated devices and
// driver, as a host drives it. Each case asserts the exact sequence of host notifications.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "host_harness.h"
#include "support/path_swapper.h"
#include "tone_analysis.h"

namespace {

using namespace host_test;
using namespace std::chrono_literals;

constexpr TarnwellResult kFail = static_cast<TarnwellResult>(0x80004005u);

// ---- Device samples: every stream here runs at 48 kHz, two channels ----------------------------

constexpr double kRate = 48000;

std::vector<uint8_t> FloatStereo(const std::vector<float>& mono) {
    std::vector<uint8_t> bytes(mono.size() * 8);
    for (size_t i = 0; i < mono.size(); ++i) {
        std::memcpy(&bytes[i * 8], &mono[i], 4);
        std::memcpy(&bytes[i * 8 + 4], &mono[i], 4);
    }
    return bytes;
}
std::vector<uint8_t> Int16Stereo(const std::vector<float>& mono) {
    std::vector<uint8_t> bytes(mono.size() * 4);
    for (size_t i = 0; i < mono.size(); ++i) {
        const auto v = static_cast<int16_t>(std::lround(mono[i] * 32767.0f));
        std::memcpy(&bytes[i * 4], &v, 2);
        std::memcpy(&bytes[i * 4 + 2], &v, 2);
    }
    return bytes;
}
std::vector<float> FromFloatStereo(const std::vector<uint8_t>& bytes) {
    std::vector<float> mono(bytes.size() / 8);
    for (size_t i = 0; i < mono.size(); ++i) {
        float l, r;
        std::memcpy(&l, &bytes[i * 8], 4);
        std::memcpy(&r, &bytes[i * 8 + 4], 4);
        mono[i] = (l + r) / 2;
    }
    return mono;
}
std::vector<float> FromInt16Stereo(const std::vector<uint8_t>& bytes) {
    std::vector<float> mono(bytes.size() / 4);
    for (size_t i = 0; i < mono.size(); ++i) {
        int16_t l, r;
        std::memcpy(&l, &bytes[i * 4], 2);
        std::memcpy(&r, &bytes[i * 4 + 2], 2);
        mono[i] = (static_cast<float>(l) + static_cast<float>(r)) / 2 / 32768.0f;
    }
    return mono;
}

// 200 ms of silence, 600 ms of a 440 Hz tone of amplitude 0.3, 200 ms of silence.
constexpr size_t kLead = 9600;
constexpr double kAmplitude = 0.3;
std::vector<float> Burst() {
    std::vector<float> x(kLead, 0.0f);
    const auto tone = test_tones::Tone(28800, kRate, 440, kAmplitude);
    x.insert(x.end(), tone.begin(), tone.end());
    x.resize(x.size() + 9600, 0.0f);
    return x;
}

// ---- Initialisation and the exports without an engine ------------------------------------------

using HostExports = HostFixture;

TEST_F(HostExports, WithoutAnEngineRequestsArePendingAndDestroyIsHarmless) {
    Destroy();
    Destroy();
    EXPECT_EQ(SessionSetDevice(0, 7, kMic), TARNWELL_E_PENDING);
    EXPECT_EQ(RecordSession(0, 7, kMic, L"a", L"b", L"c"), TARNWELL_E_PENDING);
    EXPECT_EQ(SessionRelease(1, 7), TARNWELL_E_PENDING);
    EXPECT_EQ(SetActivityState(0, true), TARNWELL_E_PENDING);
    EXPECT_EQ(SetFeatureState(1, 1, true), TARNWELL_E_PENDING);
    for (int direction : {0, 1, 5})
        EXPECT_EQ(GetStreamActivityLevel(direction), 0) << direction;
    EXPECT_TRUE(Host::Get().Notes().empty());
}

TEST_F(HostExports, InitializeReportsTheOutcomeOfTheModelsOnTheCallback) {
    // Configurations that cannot be read: a FIFO (whose open would hold the dispatcher for good),
    // a directory, a valid document beyond the size cap; and one whose model the library refuses.
    ASSERT_EQ(mkfifo(dir_.file("fifo.json").c_str(), 0600), 0);
    dir_.mkdir("folder.json");
    std::string oversized;
    {
        std::ifstream good(dir_.file("models.json"));
        std::getline(good, oversized);
    }
    oversized.resize((1u << 20) + 1, ' ');
    weight_writer::writeTextFile(dir_.file("oversized.json"), oversized);
    weight_writer::writeTextFile(dir_.file("broken.ctl"), "WEIGHT missing.bin\n");
    const std::string broken =
        R"([{"name":"broken","config":"broken.ctl","default":true,"minRate":8000,)"
        R"("maxRate":96001}])";
    weight_writer::writeTextFile(dir_.file("refused.json"), R"({"models":{"inbound":)" + broken +
                                                                R"(,"outbound":)" + broken + "}}");
    constexpr TarnwellResult kInvalidArg = static_cast<TarnwellResult>(0x80070057u);
    const wchar_t* const kFailed = L"Unable to initialize the SDK sessions provider";

    struct Row {
        const char* name;
        std::wstring config;
        Note expected;
        uint32_t buildType;  // of the request right after Initialize
        const wchar_t* why;  // the traced reason a configuration was not read
    };
    const wchar_t* const kNotRegular = L"not a regular file";
    const Row rows[] = {
        {"good configuration", config_, {0, 2, 0, L"Initialized"}, 0x30000, nullptr},
        {"missing configuration",
         folder_ + L"/absent.json",
         {0, 1, kFail, kFailed},
         0x60000,
         L"no such file"},
        {"FIFO as configuration",
         folder_ + L"/fifo.json",
         {0, 1, kFail, kFailed},
         0x60000,
         kNotRegular},
        {"directory as configuration",
         folder_ + L"/folder.json",
         {0, 1, kFail, kFailed},
         0x60000,
         kNotRegular},
        {"oversized configuration",
         folder_ + L"/oversized.json",
         {0, 1, kFail, kFailed},
         0x60000,
         L"1048577 bytes, more than 1048576"},
        // Without the model in the library the manager's build fails.
        {"refused registration",
         folder_ + L"/refused.json",
         {0, 1, kInvalidArg, kFailed},
         0x60000,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host::Get().Clear();
        ASSERT_EQ(Initialize(row.config.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
        // A second Initialize is refused and its callback never used; a request right after
        // queues behind the initialisation.
        EXPECT_EQ(Initialize(config_.c_str(), folder_.c_str(), nullptr), TARNWELL_E_UNEXPECTED);
        EXPECT_EQ(SessionSetDevice(0, 7, kMic), TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitFor(2));
        const auto notes = Host::Get().Notes();
        EXPECT_EQ(notes[0], row.expected);
        EXPECT_EQ(notes[1].type, row.buildType) << notes[1];
        if (row.why != nullptr) {
            EXPECT_EQ(
                Traced(L"Unable to read models configuration " + row.config + L": " + row.why), 1u);
        }
        RunWithin(
            kPatience, [] { Destroy(); }, row.name);
    }
}

// The configuration swapped between its file and a FIFO (by rename) while the engine starts and
// stops again and again: every Initialize reports on the callback, with the models or the refusal
// of a FIFO, and every Destroy returns. A dispatcher that opened the FIFO would wait for good.
TEST_F(HostExports, InitializeEndsWhileItsConfigurationIsSwappedWithAFifo) {
    const std::string configPath(config_.begin(), config_.end());  // an ASCII path
    std::string content;
    {
        std::ifstream file(configPath, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const Note initialized{0, 2, 0, L"Initialized"};
    const Note refused{0, 1, kFail, L"Unable to initialize the SDK sessions provider"};
    // Each outcome must be seen this often (so the swap was really met) within the rounds' bound.
    constexpr int kEach = 100;
    constexpr int kMaxRounds = 5000;
    int started = 0, refusals = 0, round = 0;
    test_support::PathSwapper swapper(configPath, content);
    for (; round < kMaxRounds && (started < kEach || refusals < kEach); ++round) {
        Host::Get().Clear();
        ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitFor(1)) << "round " << round << ": no outcome";
        const Note note = Host::Get().Notes()[0];
        if (note == initialized)
            ++started;
        else if (note == refused)
            ++refusals;
        else
            ADD_FAILURE() << "round " << round << ": " << note;
        RunWithin(
            kPatience, [] { Destroy(); }, "Destroy after a swapped configuration");
    }
    EXPECT_GE(started, kEach) << round << " rounds";
    EXPECT_GE(refusals, kEach) << round << " rounds";
}

TEST_F(HostExports, NullStringsReadAsEmptyAndANullCallbackHearsNothing) {
    ASSERT_EQ(Initialize(nullptr, nullptr, nullptr), TARNWELL_S_OK);
    EXPECT_EQ(SessionSetDevice(0, 7, nullptr), TARNWELL_S_OK);
    EXPECT_EQ(RecordSession(1, 8, nullptr, nullptr, nullptr, nullptr), TARNWELL_S_OK);
    EXPECT_EQ(SetFeatureState(0, 99, true), TARNWELL_S_OK);
    EXPECT_TRUE(
        WaitUntil([&] { return Traced(L"Unable to set unknown outbound feature: 99 (1)"); }));
    Destroy();
    ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
    ASSERT_TRUE(Host::Get().WaitFor(1));
    EXPECT_EQ(Host::Get().Notes()[0], (Note{0, 2, 0, L"Initialized"}));
}

// ---- Audio through both directions -------------------------------------------------------------

struct AudioRow {
    const char* name;
    int direction;
    bool noiseSuppression;
};
std::ostream& operator<<(std::ostream& os, const AudioRow& r) {
    return os << r.name;
}

class HostAudio : public HostFixture, public ::testing::WithParamInterface<AudioRow> {};

TEST_P(HostAudio, TheBurstArrivesAtTheOtherEndWithItsLevelAndASmallDelay) {
    const AudioRow& row = GetParam();
    const bool inbound = row.direction == 1;
    Start();
    Open(row.direction, 7);
    ASSERT_EQ(SetFeatureState(row.direction, 1, row.noiseSuppression), TARNWELL_S_OK);
    const std::vector<float> burst = Burst();
    if (inbound)
        winshim::driver::QueueSpeakerAudio(Int16Stereo(burst));
    else
        winshim::QueueCaptureBytes(kMic, FloatStereo(burst));
    ASSERT_EQ(SetActivityState(row.direction, true), TARNWELL_S_OK);

    const auto received = [&] {
        return inbound ? FromFloatStereo(winshim::RenderedBytes(kSpeaker))
                       : FromInt16Stereo(winshim::driver::MicAudio());
    };
    ASSERT_TRUE(WaitUntil([&] { return GetStreamActivityLevel(row.direction) > 0; }))
        << "no activity while the tone plays";
    ASSERT_TRUE(WaitUntil([&] { return received().size() >= burst.size() + 4800; }));
    const std::vector<float> y = received();
    const auto onset =
        std::find_if(y.begin(), y.end(), [](float v) { return std::fabs(v) > 0.05f; }) - y.begin();
    // Measured from the first sample that reached the far end: blocks taken while the render
    // endpoint was still starting may be lost, which shortens the lead by a few blocks.
    const double delayMs = (static_cast<double>(onset) - kLead) * 1000.0 / kRate;
    EXPECT_GE(delayMs, -60.0);
    EXPECT_LE(delayMs, 80.0);
    const size_t from = static_cast<size_t>(onset) + 4800;
    const auto fit = test_tones::FitTone(y, from, from + 19200, kRate, 440);
    EXPECT_NEAR(fit.amplitude, kAmplitude, 0.15 * kAmplitude) << "delay " << delayMs << " ms";
    RecordProperty("delay_ms", std::to_string(delayMs));
    RecordProperty("amplitude", std::to_string(fit.amplitude));
    EXPECT_LT(fit.residual, 0.05);

    ASSERT_EQ(SetActivityState(row.direction, false), TARNWELL_S_OK);
    EXPECT_TRUE(WaitUntil([&] { return GetStreamActivityLevel(row.direction) == 0; }));
    ASSERT_EQ(SessionRelease(row.direction, 7), TARNWELL_S_OK);
    ASSERT_TRUE(Host::Get().WaitFor(3));
    const uint32_t kind = inbound ? kIn : kOut;
    EXPECT_EQ(Host::Get().Notes(), (std::vector<Note>{{0, 2, 0, L"Initialized"},
                                                      {7, 3 * kind, 0, L"Session created"},
                                                      {7, 4 * kind, 0, L"Session destroyed"}}));
}

INSTANTIATE_TEST_SUITE_P(Directions,
                         HostAudio,
                         ::testing::Values(AudioRow{"outbound_cleaned", 0, true},
                                           AudioRow{"outbound_converted", 0, false},
                                           AudioRow{"inbound_cleaned", 1, true},
                                           AudioRow{"inbound_converted", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostExports, ARecordingWritesItsThreeFilesUntilReleased) {
    Start();
    const std::wstring paths[] = {Wide(dir_.file("source.wav")), Wide(dir_.file("before.wav")),
                                  Wide(dir_.file("after.wav"))};
    ASSERT_EQ(RecordSession(0, 9, kMic, paths[0].c_str(), paths[1].c_str(), paths[2].c_str()),
              TARNWELL_S_OK);
    ASSERT_TRUE(Host::Get().WaitFor(2));
    winshim::QueueCaptureBytes(kMic, FloatStereo(Burst()));
    const auto size = [&](const std::wstring& p) {
        std::error_code ec;
        const auto n = std::filesystem::file_size(std::filesystem::path(p), ec);
        return ec ? 0u : n;
    };
    EXPECT_TRUE(WaitUntil([&] { return size(paths[2]) > 16000; }));
    ASSERT_EQ(SessionRelease(0, 9), TARNWELL_S_OK);
    ASSERT_TRUE(Host::Get().WaitFor(3));
    EXPECT_EQ(Host::Get().Notes(), (std::vector<Note>{{0, 2, 0, L"Initialized"},
                                                      {9, 0x30000, 0, L"Recording Session created"},
                                                      {9, 0x40000, 0, L"Rec session destroyed"}}));
    for (const auto& p : paths)
        EXPECT_GT(size(p), 16000u);
}

// A recording into files that the other direction's live recording writes is refused, as a
// recording that cannot be created is, however its paths name them; the first records on, its
// files untouched, and once it is released the same files can be recorded again.
TEST_F(HostExports, ARecordingIntoTheFilesOfAnotherLiveRecordingIsRefused) {
    namespace fs = std::filesystem;
    Start();
    const fs::path folder = dir_.path();
    fs::create_directory(folder / "sub");
    fs::create_directory_symlink(folder, folder / "link");
    const fs::path relative = fs::relative(folder, fs::current_path());
    const char* const names[] = {"source.wav", "before.wav", "after.wav"};
    struct Row {
        const char* what;
        fs::path second;  // the folder as the second recording names it
        bool hardLinks;   // the second's names are hard links made to the first's files
    };
    const Row rows[] = {
        {"the same paths", folder, false},
        {"the same files through '.' and '..'", folder / "sub" / ".." / ".", false},
        {"the same files through a linked folder", folder / "link", false},
        {"the same files by a relative path", relative, false},
        {"the same files by hard links", folder / "sub", true},
    };
    const auto size = [](const fs::path& p) {
        std::error_code ec;
        const auto n = fs::file_size(p, ec);
        return ec ? 0u : n;
    };
    constexpr auto kInvalidArg = static_cast<TarnwellResult>(0x80070057u);
    uint32_t first = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::wstring paths[3], again[3];
        for (int i = 0; i < 3; ++i) {
            paths[i] = (folder / names[i]).wstring();
            again[i] = (row.second / names[i]).wstring();
        }
        Host::Get().Clear();
        ASSERT_EQ(
            RecordSession(0, first, kMic, paths[0].c_str(), paths[1].c_str(), paths[2].c_str()),
            TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitFor(1));
        for (int i = 0; row.hardLinks && i < 3; ++i) {
            fs::remove(again[i]);
            fs::create_hard_link(paths[i], again[i]);
        }
        winshim::QueueCaptureBytes(kMic, FloatStereo(Burst()));
        ASSERT_TRUE(WaitUntil([&] { return size(paths[2]) > 16000; }));
        ASSERT_EQ(
            RecordSession(1, first + 1, kMic, again[0].c_str(), again[1].c_str(), again[2].c_str()),
            TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitFor(2));
        const auto refusedAt = size(paths[2]);
        winshim::QueueCaptureBytes(kMic, FloatStereo(Burst()));
        EXPECT_TRUE(WaitUntil([&] { return size(paths[2]) > refusedAt + 16000; }))
            << "the first recording stopped";
        ASSERT_EQ(SessionRelease(0, first), TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitFor(3));
        EXPECT_EQ(
            Host::Get().Notes(),
            (std::vector<Note>{{first, 3 * kOut, 0, L"Recording Session created"},
                               {first + 1, kIn, kInvalidArg, L"Recording Session create failure"},
                               {first, 4 * kOut, 0, L"Rec session destroyed"}}));
        EXPECT_TRUE(Traced(L"Recording file written by another recording: " + again[0]))
            << "traced: the file that is written already";
        first += 2;
    }
    // Given back: the files can be recorded again, from either direction.
    Host::Get().Clear();
    const std::wstring source = (folder / "source.wav").wstring(),
                       before = (folder / "before.wav").wstring(),
                       after = (folder / "after.wav").wstring();
    ASSERT_EQ(RecordSession(1, 40, kMic, source.c_str(), before.c_str(), after.c_str()),
              TARNWELL_S_OK);
    ASSERT_TRUE(Host::Get().WaitFor(1));
    EXPECT_EQ(Host::Get().Notes()[0], (Note{40, 3 * kIn, 0, L"Recording Session created"}));
}

// ---- Device events -----------------------------------------------------------------------------

// Every request before this one has been handled once its trace is there.
void Barrier(HostFixture& f, const std::function<size_t(const std::wstring&)>& traced) {
    const std::wstring text = L"Unable to set unknown outbound feature: 99 (1)";
    const size_t before = traced(text);
    ASSERT_EQ(SetFeatureState(0, 99, true), TARNWELL_S_OK);
    ASSERT_TRUE(WaitUntil([&] { return traced(text) > before; }));
    (void)f;
}

TEST_F(HostExports, ALostMicrophoneSessionIsRebuiltSilentlyOrReported) {
    const auto traced = [this](const std::wstring& t) { return Traced(t); };
    Start();
    Open(0, 7);
    ASSERT_EQ(SetActivityState(0, true), TARNWELL_S_OK);
    const auto opened = [] {
        size_t n = 0;
        for (const auto& r : winshim::InitializeLog())
            n += r.deviceId == kMic && r.result == 0;
        return n;
    };
    ASSERT_EQ(opened(), 1u);
    // The device stays: one rebuild, nothing told.
    ASSERT_TRUE(winshim::DisconnectDevice(kMic, DisconnectReasonSessionDisconnected));
    ASSERT_TRUE(WaitUntil([&] { return opened() == 2; }));
    Barrier(*this, traced);
    EXPECT_EQ(Host::Get().Notes().size(), 2u);
    // The device goes: the rebuild fails and the session is forgotten.
    ASSERT_TRUE(winshim::RemoveDevice(kMic));
    ASSERT_TRUE(Host::Get().WaitFor(3));
    const Note lost = Host::Get().Notes()[2];
    EXPECT_EQ(lost.sessionId, 7u);
    EXPECT_EQ(lost.type, 0x20000u);
    EXPECT_EQ(lost.text, L"Session disconnected");
    EXPECT_LT(lost.hr, 0);
    EXPECT_EQ(SessionRelease(0, 7), TARNWELL_S_OK);
    ASSERT_TRUE(Host::Get().WaitFor(4));
    EXPECT_EQ(Host::Get().Notes()[3], (Note{7, 0x50000, kFail, L"Invalid session id on destroy"}));
}

TEST_F(HostExports, AFormatChangeIsRetriedUntilTheDeviceIsUsableOrAboutASecondPassed) {
    const auto unusable = winshim::MakeWaveFormat(true, 0, 48000, 32, true);
    for (const bool recovers : {true, false}) {
        SCOPED_TRACE(recovers ? "recovers" : "gives up");
        Host::Get().Clear();
        winshim::AddDevice({kMic, winshim::DataFlow::Capture});
        Start();
        Open(0, 7);
        ASSERT_TRUE(winshim::ChangeMixFormat(kMic, unusable));
        ASSERT_TRUE(Host::Get().WaitForNote(0x70000, L"Session reload failure"));
        const auto failedAt = std::chrono::steady_clock::now();
        if (recovers) {
            ASSERT_TRUE(winshim::ChangeMixFormat(
                kMic, winshim::MakeWaveFormat(false, 1, 44100, 16, false)));
        }
        ASSERT_TRUE(Host::Get().WaitFor(4));
        const auto notes = Host::Get().Notes();
        EXPECT_EQ(notes[2].sessionId, 7u);
        EXPECT_LT(notes[2].hr, 0);
        if (recovers) {
            EXPECT_EQ(notes[3], (Note{7, 0x30000, 0, L"Session created"}));
        } else {
            EXPECT_EQ(notes[3].type, 0x20000u);
            EXPECT_EQ(notes[3].text, L"Recovering failed");
            const auto after = Host::Get().Times()[3] - failedAt;
            EXPECT_GE(after, 900ms);
            EXPECT_LE(after, 2500ms);
        }
        Destroy();
    }
}

TEST_F(HostExports, WithoutTheDriverTheBuildFailsThenRecoveryGivesUpAfterAboutASecond) {
    winshim::driver::Uninstall();
    Start();
    ASSERT_EQ(SessionSetDevice(0, 7, kMic), TARNWELL_S_OK);
    ASSERT_TRUE(Host::Get().WaitFor(3, 5s));
    const auto notes = Host::Get().Notes();
    EXPECT_EQ(notes[1].sessionId, 7u);
    EXPECT_EQ(notes[1].type, 0x60000u);
    EXPECT_EQ(notes[1].text, L"Session create failure");
    EXPECT_LT(notes[1].hr, 0);
    EXPECT_EQ(notes[2], (Note{7, 0x10000, notes[1].hr, L"Recovering failed"}));
    const auto times = Host::Get().Times();
    EXPECT_GE(times[2] - times[1], 900ms);
    EXPECT_LE(times[2] - times[1], 2500ms);
}

TEST_F(HostExports, ADuckOfTheSpeakerIsToldAsKindEight) {
    Start();
    Open(1, 5);
    ASSERT_EQ(SetActivityState(1, true), TARNWELL_S_OK);
    ASSERT_FALSE(winshim::OpenCommunicationsStream(kSpeaker).empty());
    ASSERT_TRUE(Host::Get().WaitFor(3));
    EXPECT_EQ(Host::Get().Notes()[2], (Note{5, 0x800, 0, L"Audio render session ducked"}));
}

}  // namespace

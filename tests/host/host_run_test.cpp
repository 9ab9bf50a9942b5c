// Whole runs of the example host (tarnwell-host) on a short noisy clip, in both directions and
// with simulated devices of two formats, compared with the library's own cleaning of the same clip
// (qorin-clean-wav) after alignment; the recording files; and the runs that must fail.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <sndfile.h>

#include "host_audio.h"
#include "support/temp_dir.h"

namespace {

using host::SampleType;

struct Ran {
    int status = -1;  // the exit code, -1 when it did not exit normally
    std::string output;
};

// Runs a shell command line, its standard error joined to its output.
Ran RunCommand(const std::string& command) {
    Ran ran;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return ran;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        ran.output.append(buf, n);
    const int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

host::Audio Read(const std::string& path) {
    host::Audio a;
    std::string error;
    EXPECT_TRUE(host::ReadWav(path, a, error)) << error;
    return a;
}

std::vector<float> Channel(const host::Audio& a, int c) {
    std::vector<float> x(a.Frames());
    for (std::size_t f = 0; f < x.size(); ++f)
        x[f] = a.samples[f * static_cast<std::size_t>(a.channels) + static_cast<std::size_t>(c)];
    return x;
}

// The lag (output sample index minus reference index) within +-maxLag that best matches a
// loud window of the reference.
long BestLag(const std::vector<float>& ref, const std::vector<float>& out, long maxLag) {
    const long window = std::min<long>(static_cast<long>(ref.size()) / 3, 12000);
    const long from = static_cast<long>(ref.size()) / 3;
    long best = 0;
    double bestScore = -1e300;
    for (long lag = -maxLag; lag <= maxLag; ++lag) {
        if (from + lag < 0 || from + window + lag > static_cast<long>(out.size()))
            continue;
        double dot = 0, energy = 0;
        for (long i = from; i < from + window; ++i) {
            dot += static_cast<double>(ref[static_cast<std::size_t>(i)]) *
                   out[static_cast<std::size_t>(i + lag)];
            energy += static_cast<double>(out[static_cast<std::size_t>(i + lag)]) *
                      out[static_cast<std::size_t>(i + lag)];
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : -1e300;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

struct Match {
    long lag = 0;
    double maxDiff = 0;  // largest absolute difference over the overlap
    double siSdr = 0;    // dB, the output against the reference
    std::size_t overlap = 0;
};

Match Compare(const std::vector<float>& ref, const std::vector<float>& out, long maxLag) {
    Match m;
    m.lag = BestLag(ref, out, maxLag);
    double rr = 0, ro = 0, oo = 0;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        const long j = static_cast<long>(i) + m.lag;
        if (j < 0 || j >= static_cast<long>(out.size()))
            continue;
        const double r = ref[i], o = out[static_cast<std::size_t>(j)];
        m.maxDiff = std::max(m.maxDiff, std::abs(r - o));
        rr += r * r;
        ro += r * o;
        oo += o * o;
        ++m.overlap;
    }
    const double alpha = ro / rr;
    const double target = alpha * alpha * rr;
    const double noise = oo - 2 * alpha * ro + target;
    m.siSdr = 10 * std::log10(target / std::max(noise, 1e-30));
    return m;
}

// The fixture: a 2 s noisy clip cut from the bundled sample, and the library's own cleaning of it
// at 16 kHz and 48 kHz (float output).
class HostRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir;
        host::Audio sample = Read(SAMPLE_WAV);
        ASSERT_EQ(sample.rate, 16000);
        ASSERT_EQ(sample.channels, 1);
        sample.samples.erase(sample.samples.begin(), sample.samples.begin() + 16000);
        sample.samples.resize(32000);
        std::string error;
        ASSERT_TRUE(host::WriteWav(Clip(), host::Encode(sample, SampleType::Int16), 16000, 1,
                                   SampleType::Int16, error))
            << error;
        host::Audio slow;
        slow.rate = 7;
        slow.channels = 1;
        slow.samples.assign(70, 0.25f);
        ASSERT_TRUE(host::WriteWav(Rate7(), host::Encode(slow, SampleType::Int16), 7, 1,
                                   SampleType::Int16, error))
            << error;
        host::Audio wide;
        wide.rate = 16000;
        wide.channels = 1000;
        wide.samples.assign(160 * 1000, 0.25f);
        ASSERT_TRUE(host::WriteWav(dir_->file("channels1000.wav"),
                                   host::Encode(wide, SampleType::Int16), 16000, 1000,
                                   SampleType::Int16, error))
            << error;
        for (const int rate : {16000, 48000}) {
            const Ran ran = RunCommand(
                std::string(CLEAN_WAV_EXE) + " " + MODELS_DIR + " nuvel_v005.ctl " + Quote(Clip()) +
                " " + Quote(Reference(rate)) + " --float --out-rate " + std::to_string(rate));
            ASSERT_EQ(ran.status, 0) << ran.output;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Clip() { return dir_->file("clip.wav"); }
    static std::string Reference(int rate) {
        return dir_->file("reference" + std::to_string(rate) + ".wav");
    }
    // A file at 7 Hz, a rate no device has (and channels1000.wav: a channel count none has).
    static std::string Rate7() { return dir_->file("rate7.wav"); }
    static std::string Host(const std::string& args,
                            const std::string& out,
                            const std::string& in = "") {
        return std::string(HOST_EXE) + " " + Quote(in.empty() ? Clip() : in) + " " + Quote(out) +
               " --speed " HOST_TEST_SPEED " " + args;
    }

    static test_support::TempDir* dir_;
};
test_support::TempDir* HostRun::dir_ = nullptr;

struct DirectionCase {
    const char* name;
    const char* args;
    int outRate;
    int outChannels;
    double maxDiff;   // bound on the largest difference; 0: not checked
    double minSiSdr;  // dB
};
void PrintTo(const DirectionCase& c, std::ostream* os) {
    *os << c.name;
}

class HostDirections : public HostRun, public ::testing::WithParamInterface<DirectionCase> {};

// What reaches the virtual microphone (outbound) or the simulated speaker (inbound) is the
// library's cleaning of the clip: to the driver's 16-bit resolution where the device format is
// the working format (16 kHz mono float, outbound), within an SI-SDR bound where the signal also
// passes the engine's conversions or the driver's fixed 48 kHz 16-bit stereo format.
TEST_P(HostDirections, MatchesTheLibrarysCleaning) {
    const DirectionCase& c = GetParam();
    const std::string out = dir_->file(std::string(c.name) + ".wav");
    const Ran ran = RunCommand(Host(c.args, out));
    ASSERT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("notification: session 0, type 0x2, hr 0x00000000: Initialized"),
              std::string::npos)
        << ran.output;
    EXPECT_NE(ran.output.find("x real time"), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("warning"), std::string::npos) << ran.output;

    const host::Audio got = Read(out);
    ASSERT_EQ(got.rate, c.outRate);
    ASSERT_EQ(got.channels, c.outChannels);
    // The whole clip came through: 2 s and the delays, nothing cut at the end.
    EXPECT_GE(got.Frames(), static_cast<std::size_t>(2.05 * c.outRate));
    for (int ch = 1; ch < got.channels; ++ch)
        EXPECT_EQ(Channel(got, ch), Channel(got, 0));

    const std::vector<float> ref = Channel(Read(Reference(c.outRate)), 0);
    const Match m = Compare(ref, Channel(got, 0), c.outRate / 5);
    RecordProperty("si_sdr_db", std::to_string(m.siSdr));
    RecordProperty("max_diff", std::to_string(m.maxDiff));
    std::printf("%s: lag %ld, largest difference %.3g, SI-SDR %.1f dB over %zu samples\n", c.name,
                m.lag, m.maxDiff, m.siSdr, m.overlap);
    EXPECT_GE(m.overlap, ref.size() * 95 / 100);
    EXPECT_GE(m.siSdr, c.minSiSdr);
    if (c.maxDiff > 0) {
        EXPECT_LE(m.maxDiff, c.maxDiff);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    HostDirections,
    ::testing::Values(
        DirectionCase{"OutboundMono16kFloat", "--device-rate 16000 --device-channels 1", 48000, 2,
                      1.5 / 32768, 60},
        DirectionCase{"OutboundStereo48k16",
                      "--device-rate 48000 --device-channels 2 --device-format 16", 48000, 2, 0,
                      15},
        DirectionCase{"InboundMono16kFloat", "--inbound --device-rate 16000 --device-channels 1",
                      16000, 1, 0, 15},
        DirectionCase{"InboundStereo48k16",
                      "--inbound --device-rate 48000 --device-channels 2 --device-format 16", 48000,
                      2, 0, 15}),
    [](const ::testing::TestParamInfo<DirectionCase>& info) {
        return std::string(info.param.name);
    });

struct RecordCase {
    const char* name;
    const char* device;
    int sourceRate;
    int sourceChannels;
    bool working;  // the microphone is in the working format (16 kHz mono float)
};
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class HostRecording : public HostRun, public ::testing::WithParamInterface<RecordCase> {};

// --record writes the microphone as captured (its own rate and channels) and the 16 kHz signal
// before and after noise suppression, each a float WAV file holding the whole clip. From a
// microphone in the working format, before.wav is the clip exactly; after.wav is the library's
// cleaning within a bound only, as the recording's own suppression ran on silence until the
// session's stream started too.
TEST_P(HostRecording, WritesTheThreeFiles) {
    const RecordCase& c = GetParam();
    const std::string rec = dir_->file(std::string("rec-") + c.name);
    const Ran ran = RunCommand(Host(std::string(c.device) + " --record " + Quote(rec),
                                    dir_->file(std::string("recorded-") + c.name + ".wav")));
    ASSERT_EQ(ran.status, 0) << ran.output;
    struct Expected {
        const char* file;
        int rate;
        int channels;
    };
    for (const Expected& e : {Expected{"source.wav", c.sourceRate, c.sourceChannels},
                              Expected{"before.wav", 16000, 1}, Expected{"after.wav", 16000, 1}}) {
        SCOPED_TRACE(e.file);
        const std::string path = rec + "/" + e.file;
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_close(f);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(info.samplerate, e.rate);
        EXPECT_EQ(info.channels, e.channels);
        // The clip (2 s) and the tail, with some start-up: not less, and not far more.
        EXPECT_GE(info.frames, 2 * e.rate);
        EXPECT_LE(info.frames, 4 * e.rate);
    }
    if (!c.working)
        return;
    const std::vector<float> clip = Channel(Read(Clip()), 0);
    const Match before = Compare(clip, Channel(Read(rec + "/before.wav"), 0), 16000);
    EXPECT_EQ(before.maxDiff, 0.0) << "lag " << before.lag;
    EXPECT_EQ(before.overlap, clip.size());
    const std::vector<float> library = Channel(Read(Reference(16000)), 0);
    const Match after = Compare(library, Channel(Read(rec + "/after.wav"), 0), 16000);
    std::printf("%s: after.wav against the library: lag %ld, SI-SDR %.1f dB\n", c.name, after.lag,
                after.siSdr);
    EXPECT_GE(after.siSdr, 12.0) << "lag " << after.lag;
    EXPECT_GE(after.overlap, library.size() * 95 / 100);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    HostRecording,
    ::testing::Values(
        RecordCase{"Mono16kFloat", "--device-rate 16000 --device-channels 1", 16000, 1, true},
        RecordCase{"Stereo48k16", "--device-rate 48000 --device-channels 2 --device-format 16",
                   48000, 2, false}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    const char* args;
    int status;
    const char* reason;
    const char* input = "";  // the input file's name in the suite's folder; "": the clip
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class HostFailures : public HostRun, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HostFailures, ExitWithTheReason) {
    const FailureCase& c = GetParam();
    const Ran ran =
        RunCommand(Host(c.args, dir_->file("failed.wav"), *c.input ? dir_->file(c.input) : ""));
    EXPECT_EQ(ran.status, c.status) << ran.output;
    EXPECT_NE(ran.output.find(c.reason), std::string::npos) << ran.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    HostFailures,
    ::testing::Values(FailureCase{"BadOption", "--loud", 2, "unknown option --loud"},
                      FailureCase{"NoEngine", "--engine /nonexistent/libtarnwell.so", 1,
                                  "cannot load the engine library"},
                      FailureCase{"ModelsMissing", "--models-config /nonexistent/models.json", 1,
                                  "initialisation failed"},
                      FailureCase{"TraceUnwritable", "--trace /nonexistent/dir/trace.txt", 1,
                                  "cannot open the trace file"},
                      FailureCase{"InputRateNoDeviceHas", "", 1,
                                  "rate7.wav is at 7 Hz: a simulated device takes 8000 to 192000 "
                                  "Hz (--device-rate gives another)",
                                  "rate7.wav"},
                      FailureCase{"InputChannelsNoDeviceHas", "", 1,
                                  "channels1000.wav has 1000 channels: a simulated device takes "
                                  "1 to 8 (--device-channels gives another)",
                                  "channels1000.wav"},
                      FailureCase{"Help", "--help", 0,
                                  "usage: tarnwell-host IN.wav OUT.wav [--inbound]"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace

// The example host as a user runs it, on 2.5 s of the bundled noisy sample, in both directions,
// on a clock slowed to a quarter (the devices' 50 ms buffers then ride out 200 ms of a busy
// machine without losing a packet). Its outputs are compared with the library's own cleaning of the
// same audio (qorin-clean-wav): exactly where no conversion happens (a 16 kHz mono float
// microphone, whose recording holds the frames before and after cleaning), after alignment and
// within a stated scale-invariant SDR elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "host_audio.h"
#include "support/temp_dir.h"

namespace {

// Runs a command line; true when it exits with 0.
bool RunCommand(const std::string& command) {
    return std::system((command + " > /dev/null").c_str()) == 0;
}

std::vector<float> Mono(const host::Audio& a) {
    return host::Conform(a, a.rate, 1).samples;
}

// The lag (-maxLag to maxLag) at which `y` best matches `ref`: y[i + lag] ~ ref[i]. The
// correlation is taken over the second half of `ref` (the clip's speech; its cleaned noise is
// too faint to align on): first on every 16th sample for every lag, then on every sample near
// the best of those.
long BestLag(const std::vector<float>& ref, const std::vector<float>& y, long maxLag, long rate) {
    const long n = static_cast<long>(ref.size());
    const long from = std::max(n / 2, n - 2 * rate);
    const auto correlation = [&](long lag, long step) {
        double c = 0;
        for (long i = std::max(from, -lag); i < n && i + lag < static_cast<long>(y.size());
             i += step)
            c += static_cast<double>(ref[i]) * y[i + lag];
        return c;
    };
    const auto best = [&](long from, long to, long step) {
        long found = from;
        double value = -1e300;
        for (long lag = from; lag <= to; ++lag) {
            const double c = correlation(lag, step);
            if (c > value)
                value = c, found = lag;
        }
        return found;
    };
    const long coarse = best(-maxLag, maxLag, 16);
    return best(coarse - 64, coarse + 64, 1);
}

// Scale-invariant SDR (dB) of `y` shifted by `lag` against `ref`, over the samples both hold.
double SiSdr(const std::vector<float>& ref, const std::vector<float>& y, long lag) {
    double ry = 0, rr = 0;
    std::vector<std::pair<double, double>> pairs;
    for (long i = std::max(0L, -lag);
         i < static_cast<long>(ref.size()) && i + lag < static_cast<long>(y.size()); ++i)
        pairs.emplace_back(ref[i], y[i + lag]);
    for (const auto& [r, v] : pairs)
        ry += r * v, rr += r * r;
    const double a = ry / rr;
    double target = 0, error = 0;
    for (const auto& [r, v] : pairs)
        target += a * r * a * r, error += (v - a * r) * (v - a * r);
    return 10 * std::log10(target / error);
}

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // 2.5 s: the last 0.5 s of the sample's noise alone, then speech.
        host::Audio sample = host::ReadWav(NOISY_SAMPLE);
        sample.samples =
            std::vector<float>(sample.samples.begin() + 24000, sample.samples.begin() + 64000);
        clip_ = sample;
        host::WriteWav(dir_.file("clip_f32.wav"), sample, true);
        host::Audio wide = host::Conform(sample, 48000, 2);
        host::WriteWav(dir_.file("clip_48k_s16.wav"), wide, false);
    }
    // Runs the host; `args` before IN and OUT.
    void Host(const std::string& args, const std::string& in, const std::string& out) {
        ASSERT_TRUE(RunCommand(std::string(HOST_EXE) + " --speed 0.25 " + args + " " +
                               dir_.file(in) + " " + dir_.file(out)))
            << args;
    }
    // The library's own cleaning of `in`.
    host::Audio Clean(const std::string& in, const std::string& extra = "") {
        const std::string out = dir_.file("library_" + in);
        EXPECT_TRUE(RunCommand(std::string(CLEAN_WAV_EXE) + " --quiet --float " + extra + " " +
                               MODELS_DIR + " nuvel_v005.ctl " + dir_.file(in) + " " + out));
        return host::ReadWav(out);
    }

    test_support::TempDir dir_;
    host::Audio clip_;
};

TEST_F(HostTest, A16kMonoFloatMicrophoneIsCleanedExactlyAsTheLibraryCleans) {
    Host("--record " + dir_.file("rec"), "clip_f32.wav", "out.wav");
    const host::Audio source = host::ReadWav(dir_.file("rec/source.wav"));
    const host::Audio before = host::ReadWav(dir_.file("rec/before.wav"));
    const host::Audio after = host::ReadWav(dir_.file("rec/after.wav"));
    for (const host::Audio* a : {&source, &before, &after}) {
        EXPECT_TRUE(a->isFloat);
        EXPECT_EQ(a->rate, 16000);
        EXPECT_EQ(a->channels, 1);
        // The whole clip came through, and at most 2 s of what followed before the end.
        EXPECT_GE(a->Frames(), clip_.Frames());
        EXPECT_LE(a->Frames(), clip_.Frames() + 32000);
    }
    // Before cleaning: the clip itself, from where the microphone began to play it.
    const auto start = static_cast<size_t>(
        std::find_if(before.samples.begin(), before.samples.end(), [](float v) { return v != 0; }) -
        before.samples.begin());
    const auto clipStart = static_cast<size_t>(
        std::find_if(clip_.samples.begin(), clip_.samples.end(), [](float v) { return v != 0; }) -
        clip_.samples.begin());
    ASSERT_GE(start, clipStart);
    const size_t offset = start - clipStart;
    ASSERT_LE(offset + clip_.Frames(), before.Frames());
    for (size_t i = 0; i < clip_.Frames(); ++i)
        ASSERT_EQ(before.samples[offset + i], clip_.samples[i]) << "sample " << i;
    EXPECT_EQ(source.samples, before.samples);
    // After cleaning: what the library makes of those frames, sample for sample.
    host::WriteWav(dir_.file("before.wav"), before, true);
    const host::Audio library = Clean("before.wav");
    ASSERT_EQ(after.Frames(), before.Frames());
    const long lag = BestLag(after.samples, library.samples, 1600, 16000);
    RecordProperty("library_lag_samples", std::to_string(lag));
    ASSERT_GE(library.Frames() - static_cast<size_t>(std::max(0L, lag)), after.Frames() - 1600);
    size_t compared = 0;
    for (long i = std::max(0L, -lag);
         i < static_cast<long>(after.Frames()) && i + lag < static_cast<long>(library.Frames());
         ++i, ++compared)
        ASSERT_EQ(after.samples[i], library.samples[i + lag]) << "sample " << i << ", lag " << lag;
    EXPECT_GE(compared, after.Frames() - 1600);
}

struct SimilarityRow {
    const char* name;
    const char* args;
    const char* input;
    int libraryRate;  // the rate at which the library's cleaning is compared
    double minSiSdr;
};

std::ostream& operator<<(std::ostream& os, const SimilarityRow& r) {
    return os << r.name;
}

class HostSimilarity : public HostTest, public ::testing::WithParamInterface<SimilarityRow> {};

TEST_P(HostSimilarity, TheOutputMatchesTheLibrarysCleaningAfterAlignment) {
    const SimilarityRow& row = GetParam();
    Host(row.args, row.input, "out.wav");
    const host::Audio out = host::ReadWav(dir_.file("out.wav"));
    const std::vector<float> y = Mono(host::Conform(out, row.libraryRate, 1));
    const std::string extra = "--first-channel --out-rate " + std::to_string(row.libraryRate);
    const std::vector<float> ref = Mono(Clean(row.input, extra));
    ASSERT_GT(y.size(), ref.size());
    // The whole clip, once, and at most 2 s of what followed before the end.
    EXPECT_LE(y.size(), ref.size() + 2 * static_cast<size_t>(row.libraryRate));
    const long lag = BestLag(ref, y, row.libraryRate / 10, row.libraryRate);
    const double sdr = SiSdr(ref, y, lag);
    RecordProperty("si_sdr_db", std::to_string(sdr));
    RecordProperty("lag_ms", std::to_string(1000.0 * lag / row.libraryRate));
    EXPECT_GE(sdr, row.minSiSdr) << "lag " << lag;
}

INSTANTIATE_TEST_SUITE_P(
    Directions,
    HostSimilarity,
    ::testing::Values(SimilarityRow{"outbound_48k_stereo_s16", "", "clip_48k_s16.wav", 48000, 20.0},
                      SimilarityRow{"inbound_to_16k_mono_float", "--inbound --speaker 16000,1,f32",
                                    "clip_f32.wav", 16000, 12.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

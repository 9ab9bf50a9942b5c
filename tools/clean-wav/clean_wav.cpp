// qorin-clean-wav: cleans a WAV file with a Qorin model, through the library's C interface only.
//
//   qorin-clean-wav [options] MODELS_DIR CONTROL_FILE IN.wav OUT.wav
//
// The control file (relative to MODELS_DIR, or absolute) is registered as one model; a session
// at the input's rate (and the output rate asked for) cleans the file frame by frame, and the
// real-time factor of the run (time spent cleaning / duration of the audio) is printed. OUT.wav
// appears only once it is complete; an input without samples is refused.
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qorin/qorin.h"
#include "wav_output.h"

namespace {

struct Options {
    std::string modelsDir, control, input, output;
    unsigned frameMs = 10;
    unsigned outRate = 0;  // 0: the input's rate
    bool firstChannel = false;
    bool floatOutput = false;
    bool quiet = false;
};

void usage() {
    std::fprintf(stderr,
                 "usage: qorin-clean-wav [options] MODELS_DIR CONTROL_FILE IN.wav OUT.wav\n"
                 "  --frame-ms N      frame duration: 10, 20, 30 or 40 (default 10)\n"
                 "  --out-rate HZ     output sample rate (default: the input's rate)\n"
                 "  --first-channel   clean the first channel of a multi-channel input\n"
                 "  --float           write 32-bit float samples (default 16-bit PCM)\n"
                 "  --quiet           print only the real-time factor line\n"
                 "Supported rates: 8000, 12000, 16000, 24000, 32000, 44100, 48000, 88200, "
                 "96000 Hz.\n"
                 "The output carries the model's latency (about 30 ms at its start) and ends "
                 "with that much of the input's tail.\n");
}

bool parse(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](unsigned& target) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || v > 1000000)
                return false;
            target = static_cast<unsigned>(v);
            return true;
        };
        if (a == "--frame-ms") {
            if (!number(o.frameMs))
                return false;
        } else if (a == "--out-rate") {
            if (!number(o.outRate))
                return false;
        } else if (a == "--first-channel") {
            o.firstChannel = true;
        } else if (a == "--float") {
            o.floatOutput = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "-h" || a == "--help") {
            return false;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 4)
        return false;
    o.modelsDir = positional[0];
    o.control = positional[1];
    o.input = positional[2];
    o.output = positional[3];
    return true;
}

// Reads the whole input as mono floats in [-1, 1); false with a message on failure.
bool readInput(const Options& o, std::vector<float>& samples, int& rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(o.input.c_str(), SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "cannot read %s: %s\n", o.input.c_str(), sf_strerror(nullptr));
        return false;
    }
    if (info.channels != 1 && !o.firstChannel) {
        std::fprintf(stderr,
                     "%s has %d channels: the cleaner takes one. Give --first-channel to clean "
                     "its first channel, or convert it to mono first.\n",
                     o.input.c_str(), info.channels);
        sf_close(file);
        return false;
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) *
                                   static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    samples.resize(static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i)
        samples[static_cast<size_t>(i)] =
            interleaved[static_cast<size_t>(i) * static_cast<size_t>(info.channels)];
    rate = info.samplerate;
    if (samples.empty()) {
        std::fprintf(stderr, "%s holds no samples\n", o.input.c_str());
        return false;
    }
    if (info.channels != 1 && !o.quiet)
        std::printf("using the first of %d channels\n", info.channels);
    return true;
}

// Writes the output whole or not at all (wav_output.h): a failed write never leaves a truncated
// OUT.wav behind (nor replaces an old one). False, with the system's reason, on failure.
bool writeOutput(const Options& o, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (o.floatOutput ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    const std::string problem = wav_output::WriteWhole(o.output, info, [&](SNDFILE* file) {
        const sf_count_t n = static_cast<sf_count_t>(samples.size());
        return sf_writef_float(file, samples.data(), n) == n;
    });
    if (problem.empty())
        return true;
    std::fprintf(stderr, "cannot write %s: %s\n", o.output.c_str(), problem.c_str());
    return false;
}

int run(const Options& o) {
    std::vector<float> input;
    int inRate = 0;
    if (!readInput(o, input, inRate))
        return 1;
    const int outRate = o.outRate ? static_cast<int>(o.outRate) : inRate;

    if (Qorin_Init(o.modelsDir.c_str()) != QORIN_OK) {
        std::fprintf(stderr, "cannot initialise the library with %s\n", o.modelsDir.c_str());
        return 1;
    }
    int status = 1;
    QorinSessionT* session = nullptr;
    if (Qorin_SetWeight(o.control.c_str(), "clean-wav") != QORIN_OK) {
        std::fprintf(stderr, "cannot register the model of %s (models folder %s)\n",
                     o.control.c_str(), o.modelsDir.c_str());
    } else if (!(session =
                     Qorin_CreateSession(static_cast<uint32_t>(inRate),
                                         static_cast<uint32_t>(outRate), o.frameMs, "clean-wav"))) {
        std::fprintf(stderr, "cannot open a session: %d Hz in, %d Hz out, %u ms frames\n", inRate,
                     outRate, o.frameMs);
    } else {
        const size_t inFrame = static_cast<size_t>(inRate) * o.frameMs / 1000;
        const size_t outFrame = static_cast<size_t>(outRate) * o.frameMs / 1000;
        // Whole frames; the last one padded with zeros, then a tail that lets the model's
        // latency out.
        const size_t tail = (50 * static_cast<size_t>(inRate) / 1000 + inFrame - 1) / inFrame;
        const size_t frames = (input.size() + inFrame - 1) / inFrame + tail;
        input.resize(frames * inFrame, 0.0f);
        std::vector<float> output(frames * outFrame, 0.0f);
        size_t failed = 0;
        std::chrono::steady_clock::duration busy{};
        for (size_t f = 0; f < frames; ++f) {
            const float* in = input.data() + f * inFrame;
            float* out = output.data() + f * outFrame;
            const auto start = std::chrono::steady_clock::now();
            const QorinResult r = Qorin_CleanNoise(session, in, static_cast<uint32_t>(inFrame), out,
                                                   static_cast<uint32_t>(outFrame));
            busy += std::chrono::steady_clock::now() - start;
            if (r != QORIN_OK) {
                // The frame was not cleaned: pass it on unchanged when the rates allow it.
                ++failed;
                if (inFrame == outFrame)
                    std::memcpy(out, in, inFrame * sizeof(float));
            }
        }
        const double seconds = std::chrono::duration<double>(busy).count();
        const double audio = static_cast<double>(frames) * o.frameMs / 1000.0;
        if (!o.quiet)
            std::printf("%s: %zu frames of %u ms, %d Hz in, %d Hz out%s\n", o.input.c_str(), frames,
                        o.frameMs, inRate, outRate, failed ? " (some frames not cleaned)" : "");
        std::printf("real-time factor %.4f (%.1f us per %u ms frame, %.2f s of audio in %.3f s)\n",
                    seconds / audio, 1e6 * seconds / static_cast<double>(frames), o.frameMs, audio,
                    seconds);
        if (failed)
            std::fprintf(stderr, "%zu frames were not cleaned and were passed on raw\n", failed);
        if (writeOutput(o, output, outRate)) {
            status = 0;
            if (!o.quiet)
                std::printf("wrote %s\n", o.output.c_str());
        }
        Qorin_CloseSession(session);
    }
    Qorin_Destroy();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    return run(o);
}

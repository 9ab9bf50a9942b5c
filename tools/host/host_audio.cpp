#include "host_audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "utils/resampler.h"
#include "wav_output.h"

namespace host {

namespace {

struct SndFileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

std::vector<float> Resample(const std::vector<float>& in, int inRate, int outRate) {
    const double factor = static_cast<double>(outRate) / inRate;
    const auto wanted =
        static_cast<std::size_t>(std::llround(static_cast<double>(in.size()) * factor));
    // The converter keeps its look-ahead back: zeros after the end push the last samples out.
    std::vector<float> padded(in);
    padded.resize(in.size() + static_cast<std::size_t>(inRate / 5) + 64, 0.0f);
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(padded.size()) * factor) +
                           4096);
    Resampler resampler(static_cast<std::uint64_t>(inRate), static_cast<std::uint64_t>(outRate));
    std::size_t done = 0;
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < padded.size(); at += kBlock) {
        const auto n = static_cast<std::uint32_t>(std::min(kBlock, padded.size() - at));
        const int got = resampler.process(padded.data() + at, n, out.data() + done,
                                          static_cast<std::uint32_t>(out.size() - done));
        done += static_cast<std::size_t>(std::max(got, 0));
    }
    out.resize(std::min(done, wanted));
    out.resize(wanted, 0.0f);
    return out;
}

template <typename T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T v, std::size_t size = sizeof(T)) {
    std::memcpy(bytes.data() + at, &v, size);  // little-endian machine
}

}  // namespace

bool ReadWav(const std::string& path, Audio& audio, std::string& error) {
    SF_INFO info{};
    SndFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        error = path + " holds no samples";
        return false;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.samples.assign(
        static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels), 0.0f);
    const sf_count_t got = sf_readf_float(file.get(), audio.samples.data(), info.frames);
    if (got <= 0) {
        error = "cannot read the samples of " + path;
        return false;
    }
    audio.samples.resize(static_cast<std::size_t>(got) * static_cast<std::size_t>(info.channels));
    return true;
}

Audio Convert(const Audio& in, int rate, int channels) {
    const std::size_t frames = in.Frames();
    std::vector<std::vector<float>> planes;  // one per output channel (or one shared mono plane)
    if (in.channels == channels) {
        planes.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
        for (std::size_t f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                planes[static_cast<std::size_t>(c)][f] =
                    in.samples[f * static_cast<std::size_t>(in.channels) +
                               static_cast<std::size_t>(c)];
    } else {
        std::vector<float> mono(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            double sum = 0;
            for (int c = 0; c < in.channels; ++c)
                sum += in.samples[f * static_cast<std::size_t>(in.channels) +
                                  static_cast<std::size_t>(c)];
            mono[f] = static_cast<float>(sum / in.channels);
        }
        planes.push_back(std::move(mono));
    }
    if (rate != in.rate)
        for (auto& plane : planes)
            plane = Resample(plane, in.rate, rate);
    Audio out;
    out.rate = rate;
    out.channels = channels;
    const std::size_t outFrames = planes.front().size();
    out.samples.resize(outFrames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < outFrames; ++f)
        for (int c = 0; c < channels; ++c)
            out.samples[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                planes[planes.size() == 1 ? 0 : static_cast<std::size_t>(c)][f];
    return out;
}

std::vector<std::uint8_t> Encode(const Audio& audio, SampleType type) {
    const std::size_t width = static_cast<std::size_t>(BitsOf(type) / 8);
    std::vector<std::uint8_t> bytes(audio.samples.size() * width);
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        const float s = audio.samples[i];
        const double clamped = std::clamp(static_cast<double>(s), -1.0, 1.0);
        switch (type) {
            case SampleType::Float32:
                Put(bytes, i * width, s);
                break;
            case SampleType::Int16:
                Put(bytes, i * width, static_cast<std::int16_t>(std::lround(clamped * 32767.0)));
                break;
            case SampleType::Int24:
                Put(bytes, i * width, static_cast<std::int32_t>(std::lround(clamped * 8388607.0)),
                    3);
                break;
            case SampleType::Int32:
                Put(bytes, i * width,
                    static_cast<std::int32_t>(std::llround(clamped * 2147483647.0)));
                break;
        }
    }
    return bytes;
}

bool WriteWav(const std::string& path,
              const std::vector<std::uint8_t>& bytes,
              int rate,
              int channels,
              SampleType type,
              std::string& error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    int subtype = SF_FORMAT_FLOAT;
    if (type == SampleType::Int16)
        subtype = SF_FORMAT_PCM_16;
    else if (type == SampleType::Int24)
        subtype = SF_FORMAT_PCM_24;
    else if (type == SampleType::Int32)
        subtype = SF_FORMAT_PCM_32;
    info.format = SF_FORMAT_WAV | subtype;
    // Written whole or not at all: a failed write leaves an existing file of that name as it was,
    // or nothing.
    const std::size_t whole = bytes.size() - bytes.size() % FrameBytes(channels, type);
    const std::string problem = wav_output::WriteWhole(path, info, [&](SNDFILE* file) {
        return sf_write_raw(file, bytes.data(), static_cast<sf_count_t>(whole)) ==
               static_cast<sf_count_t>(whole);
    });
    if (!problem.empty()) {
        error = "cannot write " + path + ": " + problem;
        return false;
    }
    return true;
}

}  // namespace host

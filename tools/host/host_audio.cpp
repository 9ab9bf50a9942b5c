#include "host_audio.h"

#include <libresample.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace host {

Audio ReadWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    Audio audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    audio.isFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    audio.bits = subtype == SF_FORMAT_PCM_24 ? 24 : subtype == SF_FORMAT_PCM_32 ? 32 : 16;
    if (audio.isFloat)
        audio.bits = 32;
    audio.samples.resize(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    if (read <= 0 || info.channels <= 0)
        throw std::runtime_error(path + " holds no samples");
    audio.samples.resize(static_cast<std::size_t>(read) * info.channels);
    return audio;
}

void WriteWav(const std::string& path, const Audio& audio, bool asFloat) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | (asFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    const auto frames = static_cast<sf_count_t>(audio.Frames());
    const sf_count_t written = sf_writef_float(file, audio.samples.data(), frames);
    sf_close(file);
    if (written != frames)
        throw std::runtime_error("cannot write all of " + path);
}

std::vector<float> FromInt16(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        int16_t v;
        std::memcpy(&v, &bytes[i * 2], 2);
        samples[i] = static_cast<float>(v) / 32768.0f;
    }
    return samples;
}

std::vector<std::uint8_t> ToInt16(const std::vector<float>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = std::clamp(samples[i], -1.0f, 32767.0f / 32768.0f);
        const auto v = static_cast<int16_t>(std::lround(x * 32768.0f));
        std::memcpy(&bytes[i * 2], &v, 2);
    }
    return bytes;
}

std::vector<float> FromFloat32(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> samples(bytes.size() / 4);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

Audio Conform(const Audio& audio, int rate, int channels) {
    const std::size_t frames = audio.Frames();
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < audio.channels; ++c)
            sum += audio.samples[f * audio.channels + c];
        mono[f] = sum / static_cast<float>(audio.channels);
    }
    if (rate != audio.rate) {
        const double factor = static_cast<double>(rate) / audio.rate;
        void* resampler = resample_open(1, factor, factor);
        if (resampler == nullptr)
            throw std::runtime_error("cannot open the resampler");
        std::vector<float> out(static_cast<std::size_t>(std::ceil(frames * factor)) + 64);
        std::size_t produced = 0;
        int used = 0;
        std::size_t consumed = 0;
        while (produced < out.size()) {
            const int last = consumed >= frames ? 1 : 0;
            const int n = resample_process(
                resampler, factor, mono.data() + consumed, static_cast<int>(frames - consumed),
                last, &used, out.data() + produced, static_cast<int>(out.size() - produced));
            consumed += static_cast<std::size_t>(used);
            if (n > 0)
                produced += static_cast<std::size_t>(n);
            else if (last)
                break;
            else if (used == 0)
                consumed = frames;  // nothing taken: flush what is held
        }
        resample_close(resampler);
        out.resize(produced);
        mono.swap(out);
    }
    Audio result;
    result.rate = rate;
    result.channels = channels;
    result.isFloat = true;
    result.bits = 32;
    result.samples.resize(mono.size() * channels);
    for (std::size_t f = 0; f < mono.size(); ++f)
        for (int c = 0; c < channels; ++c)
            result.samples[f * channels + c] = mono[f];
    return result;
}

}  // namespace host

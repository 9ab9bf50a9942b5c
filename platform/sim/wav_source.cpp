// A WAV file as a device's capture source: read whole through libsndfile (which parses the file
// defensively) and queued as the device's capture bytes in its own sample type.
#include <sndfile.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_world.h"

namespace winshim {
namespace {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The file's samples in the sample type of `format`; empty for a type the stand-in cannot write.
std::vector<std::uint8_t> ReadAs(SNDFILE* file, const sim::FormatInfo& format, sf_count_t frames) {
    const std::size_t samples = static_cast<std::size_t>(frames) * format.channels;
    std::vector<std::uint8_t> bytes;
    if (format.isFloat && format.bitsPerSample == 32) {
        std::vector<float> data(samples);
        data.resize(static_cast<std::size_t>(sf_readf_float(file, data.data(), frames)) *
                    format.channels);
        bytes.resize(data.size() * sizeof(float));
        std::memcpy(bytes.data(), data.data(), bytes.size());
    } else if (!format.isFloat && format.bitsPerSample == 16) {
        std::vector<short> data(samples);
        data.resize(static_cast<std::size_t>(sf_readf_short(file, data.data(), frames)) *
                    format.channels);
        bytes.resize(data.size() * sizeof(short));
        std::memcpy(bytes.data(), data.data(), bytes.size());
    } else if (!format.isFloat && (format.bitsPerSample == 32 || format.bitsPerSample == 24)) {
        std::vector<int> data(samples);
        data.resize(static_cast<std::size_t>(sf_readf_int(file, data.data(), frames)) *
                    format.channels);
        const std::size_t width = format.bitsPerSample / 8u;
        bytes.resize(data.size() * width);
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto value = static_cast<std::uint32_t>(data[i]);
            for (std::size_t b = 0; b < width; ++b)  // little endian, top bytes of the sample
                bytes[i * width + b] = static_cast<std::uint8_t>(value >> (8 * (b + 4 - width)));
        }
    }
    return bytes;
}

}  // namespace

bool SetCaptureWavFile(const std::wstring& id, const std::string& path) {
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file || info.frames <= 0)
        return false;
    std::vector<std::uint8_t> mix;
    {
        sim::World& world = sim::GetWorld();
        std::lock_guard lock(world.lock);
        auto it = world.devices.find(id);
        if (it == world.devices.end())
            return false;
        mix = it->second->config.mixFormat;
    }
    const sim::FormatInfo format = sim::ReadFormat(mix);
    if (format.channels == 0 || static_cast<int>(format.channels) != info.channels ||
        static_cast<int>(format.sampleRate) != info.samplerate ||
        format.blockAlign != format.channels * (format.bitsPerSample / 8))
        return false;
    const std::vector<std::uint8_t> bytes = ReadAs(file.get(), format, info.frames);
    if (bytes.empty())
        return false;
    QueueCaptureBytes(id, bytes);
    return true;
}

}  // namespace winshim

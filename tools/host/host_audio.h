// Audio files and device samples for the example host: WAV files read and written through
// libsndfile, and the conversions to and from the sample layouts of the simulated devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// A WAV file's samples as float, interleaved.
struct Audio {
    int rate = 0;
    int channels = 0;
    bool isFloat = false;  // stored as float (else integer PCM)
    int bits = 16;         // of the stored samples
    std::vector<float> samples;

    std::size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
    double Seconds() const { return rate > 0 ? static_cast<double>(Frames()) / rate : 0; }
};

// Throws std::runtime_error with libsndfile's reason.
Audio ReadWav(const std::string& path);
// Writes 16-bit PCM, or 32-bit float when `asFloat`.
void WriteWav(const std::string& path, const Audio& audio, bool asFloat);

// Interleaved 16-bit PCM bytes as float, and float as 16-bit PCM bytes.
std::vector<float> FromInt16(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ToInt16(const std::vector<float>& samples);
// Interleaved 32-bit float bytes as float.
std::vector<float> FromFloat32(const std::vector<std::uint8_t>& bytes);

// `audio` as `channels` channels at `rate` (channels averaged to mono, then copied to each
// output channel; resampled with libresample when the rate differs).
Audio Conform(const Audio& audio, int rate, int channels);

}  // namespace host

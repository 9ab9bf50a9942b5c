// The example host's audio at its edges: reading a WAV file of any rate, sample format and channel
// count, converting it to a simulated device's rate and channel count, encoding it in the device's
// sample type, and writing device bytes back to a WAV file.
//
// Threads: used on the host's main thread only. Nothing here runs on an audio path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_options.h"

namespace host {

// Interleaved float samples (nominally -1 to 1).
struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
    std::size_t Frames() const {
        return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    }
};

// Reads any file libsndfile reads; false with the reason when it cannot, or when it holds no
// samples.
bool ReadWav(const std::string& path, Audio& audio, std::string& error);

// The same signal at `rate` with `channels`: equal counts are kept, mono is copied to every
// channel, anything else is mixed to mono first. A rate change keeps the duration
// (round(frames * rate / in.rate) frames).
Audio Convert(const Audio& in, int rate, int channels);

// Samples as device bytes (little endian); integers are clamped and rounded.
std::vector<std::uint8_t> Encode(const Audio& audio, SampleType type);

// Writes device bytes (whole frames) as a WAV file of that format, under a temporary name beside
// `path` that is renamed to `path` once the file is complete; false with the reason, and then an
// existing file at `path` is left as it was and no temporary file remains.
bool WriteWav(const std::string& path,
              const std::vector<std::uint8_t>& bytes,
              int rate,
              int channels,
              SampleType type,
              std::string& error);

// Bytes per frame of a device format.
inline std::size_t FrameBytes(int channels, SampleType type) {
    return static_cast<std::size_t>(channels) * static_cast<std::size_t>(BitsOf(type) / 8);
}

}  // namespace host

// Sample-format and channel-layout conversion of interleaved PCM at one sample rate, between the
// formats audio endpoints use, and the checks that tell a usable wave-format block from a
// malformed one.
//
// Sample formats: unsigned 8-bit, signed 16-bit, packed signed 24-bit, signed 32-bit (also with 24
// valid bits in a 32-bit container, the valid bits at the top) and 32-bit IEEE float, each as a
// plain WAVEFORMATEX (WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT) or a WAVEFORMATEXTENSIBLE with the
// PCM or IEEE float sub-format; 1 to 8 channels; 1000 to 384000 Hz.
//
// Channel layout: a channel mask of 0 (or a plain WAVEFORMATEX) means the standard layout for the
// channel count, StandardChannelMask below; the channels of a frame follow their speakers in
// ascending mask-bit order. The mixing rule:
//   - N to 1 channel: the average of the N channels;
//   - 1 to N channels: the one channel copied to each;
//   - M to N channels (both above 1): an output channel whose speaker position the input has
//     copies that input channel; every other output channel receives the average of the input
//     channels whose positions the output lacks, or of all input channels when the output has
//     every input position (input channels without a place in the output are then dropped).
//
// Sample rule: integer to float divides by 2^(bits-1), bits being the container size (unsigned
// 8-bit is centred on 128 first); float to integer scales by 2^(bits-1) (2^23 for 24 valid bits
// in 32, whose low byte is then 0), rounds half away from zero, saturates to the integer's range
// and maps NaN to 0; float to float copies.
//
// Threads: a converter is immutable after construction; any thread may use it. No allocation.
#pragma once

#include <array>
#include <cstdint>

#include "twplatform.h"

namespace Tarnwell {

// The sample format codes the stream transformers log.
enum class SampleFormat : uint32_t {
    Unknown = 0,
    U8 = 1,
    S16 = 2,
    S24 = 3,
    S32 = 4,
    F32 = 5,
};

inline constexpr uint32_t kMaxChannels = 8;

// What a checked wave-format block describes.
struct PcmFormat {
    SampleFormat format = SampleFormat::Unknown;
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bytesPerSample = 0;  // container size: 1, 2, 3 or 4
    uint32_t validBits = 0;       // 8, 16, 24 or 32
    uint32_t channelMask = 0;     // never 0 once checked

    uint32_t FrameBytes() const { return channels * bytesPerSample; }
    bool IsMonoFloat() const { return format == SampleFormat::F32 && channels == 1; }
};

// The standard speaker mask for 1 to 8 channels: mono (front centre), stereo, 3.0 (front left,
// right, centre), quad (front and back pairs), 5.0, 5.1, 6.1 (5.1 and back centre), 7.1 (5.1 and
// the side pair); 0 for any other count.
uint32_t StandardChannelMask(uint32_t channels);

// Checks `wf` (a WAVEFORMATEX, and its extension when the tag is WAVE_FORMAT_EXTENSIBLE and
// cbSize announces one) and fills `out`. Returns null when the format is usable, else the reason
// as a text for traces. The checks: a known tag and sub-format, 1 to 8 channels, a rate in range,
// a supported sample size and valid bits, nBlockAlign = channels x bytes per sample,
// nAvgBytesPerSec = rate x nBlockAlign, and a channel mask of 0 or one with exactly `channels`
// known speaker bits.
const wchar_t* CheckWaveFormat(const WAVEFORMATEX* wf, PcmFormat& out);

// One conversion between two checked formats of the same rate (the rates are not looked at).
class SampleConverter {
  public:
    SampleConverter(const PcmFormat& in, const PcmFormat& out);

    // Converts `frames` frames from `in` into `out`. Returns `frames`, or 0 when frames is 0,
    // when frames x input frame size exceeds inBytes or frames x output frame size exceeds
    // outBytes (nothing is written then).
    uint32_t Convert(uint32_t frames,
                     const void* in,
                     uint32_t inBytes,
                     void* out,
                     uint32_t outBytes) const;

    const PcmFormat& Input() const { return in_; }
    const PcmFormat& Output() const { return out_; }

  private:
    PcmFormat in_;
    PcmFormat out_;
    // weights_[o][i]: share of input channel i in output channel o.
    std::array<std::array<float, kMaxChannels>, kMaxChannels> weights_{};
    bool sameLayout_ = false;
};

}  // namespace Tarnwell

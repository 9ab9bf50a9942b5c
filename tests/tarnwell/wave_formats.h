// Test helper: wave-format blocks of any kind, built the way endpoints describe their formats.
#pragma once

#include <cstdint>

#include "twplatform.h"

namespace test_formats {

enum class Kind { Pcm, Float, ExtPcm, ExtFloat };

// A WAVEFORMATEXTENSIBLE whose head is the format; cbSize is 22 for the extensible kinds, 0 for
// the plain ones. validBits and mask apply to the extensible kinds (0: not given).
inline WAVEFORMATEXTENSIBLE MakeFormat(Kind kind,
                                       uint16_t bits,
                                       uint16_t channels,
                                       uint32_t rate,
                                       uint16_t validBits = 0,
                                       uint32_t mask = 0) {
    WAVEFORMATEXTENSIBLE f{};
    const bool ext = kind == Kind::ExtPcm || kind == Kind::ExtFloat;
    f.Format.wFormatTag = ext ? WAVE_FORMAT_EXTENSIBLE
                              : (kind == Kind::Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    f.Format.wBitsPerSample = bits;
    f.Format.cbSize = ext ? 22 : 0;
    if (ext) {
        f.Samples.wValidBitsPerSample = validBits;
        f.dwChannelMask = mask;
        f.SubFormat =
            kind == Kind::ExtFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    }
    return f;
}

}  // namespace test_formats

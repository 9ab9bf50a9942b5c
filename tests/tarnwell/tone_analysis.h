// Test helper: generating a tone in any device format and measuring a tone in a signal.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "twsampleconverter.h"

namespace test_tones {

inline std::vector<float> Tone(size_t count, double rate, double freq, double amplitude) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    return x;
}

// The least-squares fit of a sine of `freq` (any phase) to y[begin, end): its amplitude, and the
// energy of what the fit leaves, relative to the signal's (a tone of another frequency or
// distortion leaves much).
struct ToneFit {
    double amplitude = 0;
    double residual = 1;
};

inline ToneFit FitTone(const std::vector<float>& y,
                       size_t begin,
                       size_t end,
                       double rate,
                       double freq) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0, yy = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w), v = y[i];
        ss += s * s, sc += s * c, cc += c * c, ys += v * s, yc += v * c, yy += v * v;
    }
    const double det = ss * cc - sc * sc;
    if (yy == 0 || det == 0)
        return {};
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double rr = 0;
    for (size_t i = begin; i < end; ++i) {
        const double w = 2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate;
        const double e = y[i] - a * std::sin(w) - b * std::cos(w);
        rr += e * e;
    }
    return {std::hypot(a, b), rr / yy};
}

// Mono float samples as interleaved frames of `format` (every channel the same signal).
inline std::vector<uint8_t> ToDevice(const std::vector<float>& x,
                                     const Tarnwell::PcmFormat& format) {
    Tarnwell::PcmFormat mono = format;
    mono.format = Tarnwell::SampleFormat::F32;
    mono.channels = 1;
    mono.bytesPerSample = 4;
    mono.validBits = 32;
    mono.channelMask = SPEAKER_FRONT_CENTER;
    std::vector<uint8_t> out(x.size() * format.FrameBytes());
    Tarnwell::SampleConverter(mono, format)
        .Convert(static_cast<uint32_t>(x.size()), x.data(), static_cast<uint32_t>(x.size() * 4),
                 out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

// Interleaved frames of `format` as mono float (the channels averaged).
inline std::vector<float> FromDevice(const uint8_t* bytes,
                                     size_t frames,
                                     const Tarnwell::PcmFormat& format) {
    Tarnwell::PcmFormat mono = format;
    mono.format = Tarnwell::SampleFormat::F32;
    mono.channels = 1;
    mono.bytesPerSample = 4;
    mono.validBits = 32;
    mono.channelMask = SPEAKER_FRONT_CENTER;
    std::vector<float> out(frames);
    Tarnwell::SampleConverter(format, mono)
        .Convert(static_cast<uint32_t>(frames), bytes,
                 static_cast<uint32_t>(frames * format.FrameBytes()), out.data(),
                 static_cast<uint32_t>(frames * 4));
    return out;
}

}  // namespace test_tones

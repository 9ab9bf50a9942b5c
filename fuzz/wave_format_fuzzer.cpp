// Wave-format blocks as an endpoint could hand them out, and audio in them: the first 40 bytes are
// the capture format (a WAVEFORMATEXTENSIBLE; only what cbSize announces is read past the head),
// the next 40 the render format, the rest the captured frames. Formats the checks accept go
// through the stream transformers with the rooms a session gives them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "twglobals.h"
#include "twsampleconverter.h"
#include "twstreamtransformer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kFormat = sizeof(WAVEFORMATEXTENSIBLE);
    if (size < 2 * kFormat)
        return 0;
    WAVEFORMATEXTENSIBLE capture, render;
    std::memcpy(&capture, data, kFormat);
    std::memcpy(&render, data + kFormat, kFormat);
    Tarnwell::PcmFormat cap, ren;
    if (Tarnwell::CheckWaveFormat(&capture.Format, cap) != nullptr ||
        Tarnwell::CheckWaveFormat(&render.Format, ren) != nullptr)
        return 0;
    // Keep the buffers small enough for many runs a second.
    if (cap.rate > 96000 || ren.rate > 96000)
        return 0;

    std::vector<uint8_t> in(capture.Format.nAvgBytesPerSec);
    const size_t payload = std::min(size - 2 * kFormat, in.size());
    std::memcpy(in.data(), data + 2 * kFormat, payload);
    const auto frames = static_cast<uint32_t>(payload / cap.FrameBytes());
    const auto inBytes = static_cast<uint32_t>(in.size());

    const WAVEFORMATEX* working = Tarnwell::kNCWaveFormat->format;
    TWStreamTransformerImpl t(&capture.Format, &render.Format, working);
    std::vector<uint8_t> nc(TWTransformer::OutputRoomBytes(working));
    std::vector<uint8_t> out(TWTransformer::OutputRoomBytes(&render.Format));
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t n = t.TransformCaptureToNC(frames, in.data(), inBytes, nc.data(),
                                                  static_cast<uint32_t>(nc.size()));
        if (n > nc.size() / 4)
            __builtin_trap();
        t.TransformNCToRender(std::min<uint32_t>(n, 160), nc.data(), 640, out.data(),
                              static_cast<uint32_t>(out.size()));
        const uint32_t m = t.TransformCaptureToRender(frames, in.data(), inBytes, out.data(),
                                                      static_cast<uint32_t>(out.size()));
        if (size_t{m} * ren.FrameBytes() > out.size())
            __builtin_trap();
    }
    return 0;
}

#include "utils/resampler.h"

#include <libresample.h>

#include <algorithm>
#include <cmath>
#include <limits>

Resampler::Resampler(std::uint64_t in, std::uint64_t out)
    : factor(static_cast<double>(out) / static_cast<double>(in)),
      inputSize(static_cast<double>(in)),
      outputSize(static_cast<double>(out)) {
    // libresample accepts NaN and infinite factors and then misbehaves; such a converter is
    // never opened.
    if (std::isfinite(factor) && factor > 0.0) {
        converter = resample_open(1, factor, factor);
    }
}

Resampler::~Resampler() {
    if (converter != nullptr) {
        resample_close(converter);
    }
}

int Resampler::feed(const float* in, int inCount, float* out, int room) {
    if (converter == nullptr) {
        return 0;
    }
    int consumed = 0;
    int produced = 0;
    // libresample hands out what it holds before it takes new input, so with the room used up it
    // returns 0 and takes nothing: the loop must stop there, or it never ends.
    while (produced < room) {
        int used = 0;
        // The converter copies from the input and never writes to it.
        const int result =
            resample_process(converter, factor, const_cast<float*>(in + consumed),
                             inCount - consumed, 0, &used, out + produced, room - produced);
        consumed += std::max(used, 0);
        if (result < 0) {
            break;
        }
        produced += result;
        if (result == 0 && (used <= 0 || consumed >= inCount)) {
            break;
        }
    }
    return produced;
}

int Resampler::process(const float* in,
                       std::uint32_t inCount,
                       float* out,
                       std::uint32_t outCapacity) {
    constexpr std::uint32_t limit = std::numeric_limits<int>::max();
    return feed(in, static_cast<int>(std::min(inCount, limit)), out,
                static_cast<int>(std::min(outCapacity, limit)));
}

int Resampler::process(const std::vector<float>& in, std::vector<float>& out) {
    if (factor == 1.0) {
        out = in;
        return static_cast<int>(in.size());
    }
    // Without an open converter (a factor that is not a positive finite number) no frame size
    // is defined: the output is empty.
    const double size = static_cast<double>(in.size()) * factor;
    const int frame = converter != nullptr && size < std::numeric_limits<int>::max() / 2
                          ? static_cast<int>(size)
                          : 0;
    holdover.resize(static_cast<size_t>(spare) + static_cast<size_t>(std::max(frame, 0)));
    out.resize(static_cast<size_t>(std::max(frame, 0)));

    const int produced = feed(in.data(), static_cast<int>(in.size()), holdover.data() + held,
                              static_cast<int>(holdover.size()) - held);

    if (first) {
        first = false;
        // The output stream starts with frame - produced + 1 zeros: with 1 <= produced <= frame
        // the first frame is those zeros and the first produced - 1 converted samples, and the
        // last converted sample is held for the next frame.
        const int zeros = std::max(frame - produced + 1, 0);
        std::copy_backward(holdover.begin(), holdover.begin() + produced,
                           holdover.begin() + produced + zeros);
        std::fill(holdover.begin(), holdover.begin() + zeros, 0.0f);
        held = zeros + produced;
    } else {
        held += produced;
    }

    // Hand out one frame. Should the converter ever deliver less than a frame, the frame is
    // completed with zeros.
    const int taken = std::min(held, frame);
    std::copy(holdover.begin(), holdover.begin() + taken, out.begin());
    std::fill(out.begin() + taken, out.end(), 0.0f);
    std::copy(holdover.begin() + taken, holdover.begin() + held, holdover.begin());
    held -= taken;
    return produced;
}

#include "noise_canceller/noise_average.h"

namespace NUVEL::NOISE_CANCELLER {

NoiseAverage::NoiseAverage(std::size_t frameCount, std::size_t width)
    : count(frameCount), running(width, 0.0f), frames(frameCount * width, 0.0f) {}

void NoiseAverage::update(const float* frame) noexcept {
    const std::size_t w = running.size();
    float* slot = frames.data() + oldest * w;
    const auto divisor = static_cast<float>(count);
    for (std::size_t i = 0; i < w; ++i)
        running[i] -= slot[i];
    for (std::size_t i = 0; i < w; ++i)
        slot[i] = frame[i];
    for (std::size_t i = 0; i < w; ++i) {
        slot[i] = slot[i] / divisor;
        running[i] += slot[i];
    }
    oldest = (oldest + 1) % count;
}

const float* NoiseAverage::newest() const noexcept {
    const std::size_t slot = (oldest + count - 1) % count;
    return frames.data() + slot * running.size();
}

}  // namespace NUVEL::NOISE_CANCELLER

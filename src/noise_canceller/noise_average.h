// The noise average of models 0.0.1 and 0.0.2: the mean of the last frameCount residual
// feature frames (what the mask removed), kept as a running sum of frames that have each been
// divided by the frame count.
//
// The frames live in one block allocated at construction, used as a ring (the newest frame
// replaces the oldest), so updates allocate nothing.
//
// Threads: owned by one cleaner, used on the session's cleaning thread.
#pragma once

#include <cstddef>
#include <vector>

namespace NUVEL::NOISE_CANCELLER {

class NoiseAverage {
  public:
    // frameCount >= 1 frames of width values, all zero; a zero sum.
    NoiseAverage(std::size_t frameCount, std::size_t width);

    // Takes the residual of one frame (width values): subtracts the oldest stored frame from the
    // sum, stores frame / frameCount as the newest frame and adds it to the sum, value by value
    // in single precision.
    void update(const float* frame) noexcept;

    const std::vector<float>& sum() const noexcept { return running; }
    // The newest stored frame (already divided by the frame count).
    const float* newest() const noexcept;
    std::size_t frameCount() const noexcept { return count; }
    std::size_t width() const noexcept { return running.size(); }

  private:
    std::size_t count;
    std::vector<float> running;
    std::vector<float> frames;  // count frames of width values; frame `oldest` is the oldest
    std::size_t oldest = 0;
};

}  // namespace NUVEL::NOISE_CANCELLER

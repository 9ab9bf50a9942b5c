#include "noise_canceller/mask_chain.h"

#include <algorithm>

#include "utils/mask_shaping.h"
#include "utils/vector_math.h"

namespace NUVEL::NOISE_CANCELLER {

void shapeMask(std::vector<float>& mask,
               std::vector<float>& previous,
               const MaskShaping& s,
               const NUVEL::UTILS::EnThreshold* gate) {
    if (s.softSquareModification)
        NUVEL::UTILS::softSquare(1, 3, 0.05, mask);
    else
        NUVEL::UTILS::squareFrom(mask, 0);
    if (s.highFrequencySmoothing)
        NUVEL::UTILS::squareFrom(mask, mask.size() / 2);
    const float c = s.smoothingCoefficient;
    if (c != 1.0f) {
        const std::size_t n = std::min(mask.size(), previous.size());
        for (std::size_t i = 0; i < n; ++i)
            mask[i] = (1.0f - c) * previous[i] + c * mask[i];
    }
    previous.swap(mask);
    if (s.rmThresholdOn) {
        const float t = s.rmThreshold;
        if (s.rmForm == RmForm::InverseProduct) {
            const float inverse = 1.0f / t;
            for (float& v : previous) {
                if (v < t)
                    v = v * inverse * v;
            }
        } else {
            for (float& v : previous) {
                if (v < t)
                    v = v * v / t;
            }
        }
    }
    if (gate != nullptr)
        gate->apply(previous);
}

void clipFix(std::vector<float>& frame, float clipPoint) noexcept {
    if (frame.empty())
        return;
    const float peak = *std::max_element(frame.begin(), frame.end());
    if (peak > clipPoint)
        NUVEL::UTILS::scaleBuffer(frame.data(), frame.size(), clipPoint / peak, frame.data());
}

}  // namespace NUVEL::NOISE_CANCELLER

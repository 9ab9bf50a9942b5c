// The mask chain that every model version runs on the network's output, once it is embedded in
// a mask of CoefficientNumber bins (zeros outside the filter range):
//   1. square every value (or the soft square with a = 1, b = 3, c = 0.05);
//   2. with high-frequency smoothing, square the upper half (from size / 2 on) once more;
//   3. with a smoothing coefficient c other than 1, blend with the previous frame's mask:
//      m = (1 - c) * previous + c * m;
//   4. the mask becomes the previous mask, and the last two steps change it in place, so the
//      mask kept for the next frame is the final one;
//   5. with the RM threshold t, every value below t becomes v^2 / t (versions 0.0.3 to 0.0.5
//      compute it as ((1 / t) * v) * v, versions 0.0.1 and 0.0.2 as v * v / t);
//   6. the energy gate's gain, when the version has a gate.
// and the clip fix on the synthesised frame: when its largest (signed) sample exceeds the clip
// point, the frame is scaled by clipPoint / largest.
//
// Pure functions of their arguments: the session's cleaning thread, on the cleaner's vectors.
// They allocate nothing once the vectors have their capacity (the mask's size).
#pragma once

#include <vector>

#include "utils/energy_gates.h"

namespace NUVEL::NOISE_CANCELLER {

enum class RmForm {
    InverseProduct,  // ((1 / t) * v) * v
    SquareOverT,     // v * v / t
};

struct MaskShaping {
    float smoothingCoefficient = 1.0f;
    bool highFrequencySmoothing = false;
    bool softSquareModification = false;
    bool rmThresholdOn = false;
    float rmThreshold = 0.5f;
    RmForm rmForm = RmForm::InverseProduct;
};

// mask: the embedded network output (CoefficientNumber values). previous: the previous frame's
// mask (as many values, or empty while the smoothing coefficient is 1). On return previous
// holds this frame's final mask and mask the old previous mask (scratch for the next frame).
void shapeMask(std::vector<float>& mask,
               std::vector<float>& previous,
               const MaskShaping& shaping,
               const NUVEL::UTILS::EnThreshold* gate);

// The clip fix: scales frame by clipPoint / peak when its largest sample peak exceeds clipPoint.
// Negative peaks are not considered.
void clipFix(std::vector<float>& frame, float clipPoint) noexcept;

}  // namespace NUVEL::NOISE_CANCELLER

#include "noise_canceller/cleaner_framing.h"

#include <numeric>

#include "utils/nuvel_exception.h"

namespace NUVEL::NOISE_CANCELLER {

std::size_t startDelayMs(std::size_t modelMs, std::size_t sessionMs) {
    struct Cell {
        std::size_t session, delay32, delay30;
    };
    static constexpr Cell kTable[] = {{10, 31, 25}, {15, 28, 15}, {20, 28, 25},
                                      {30, 30, 15}, {32, 16, 29}, {40, 28, 25}};
    for (const Cell& c : kTable) {
        if (c.session == sessionMs)
            return modelMs == 32 ? c.delay32 : modelMs == 30 ? c.delay30 : 0;
    }
    return 0;
}

void checkFraming(const FrameGeometry& g, const std::string& version) {
    const auto refuse = [&](const std::string& why) {
        NUVEL_THROW("model " + version + ": " + why);
    };
    const auto str = [](std::int64_t v) { return std::to_string(v); };
    if (g.sampleRate <= 0)
        refuse("SampleRate " + str(g.sampleRate) + " is not positive");
    if (g.step <= 0)
        refuse("Step " + str(g.step) + " is not positive");
    if (g.frameLength != 2 * g.step)
        refuse("FrameLength " + str(g.frameLength) + " is not twice Step " + str(g.step));
    if (g.frameLength * 1000 != 30 * g.sampleRate && g.frameLength * 1000 != 32 * g.sampleRate)
        refuse("FrameLength " + str(g.frameLength) + " at " + str(g.sampleRate) +
               " Hz is not a frame of exactly 30 or 32 ms");
    if (g.coefficientNumber != g.frameLength / 2 + 1)
        refuse("CoefficientNumber " + str(g.coefficientNumber) + " is not FrameLength/2+1");
    if (g.filterBegin < 0 || g.filterBegin >= g.filterEnd || g.filterEnd > g.coefficientNumber)
        refuse("the filter range [" + str(g.filterBegin) + ", " + str(g.filterEnd) +
               ") does not lie within the " + str(g.coefficientNumber) + " bins");
    if (g.previewFrames < 1)
        refuse("PreviewFrames " + str(g.previewFrames) + " is below 1");
}

CleanerFraming::CleanerFraming(const FrameGeometry& g, std::size_t sessionFrameMs)
    : step(static_cast<std::size_t>(g.step)),
      frameLength(static_cast<std::size_t>(g.frameLength)),
      sessionSize(sessionFrameMs <= 1000
                      ? sessionFrameMs * static_cast<std::size_t>(g.sampleRate) / 1000
                      : 0),
      delay(startDelayMs(static_cast<std::size_t>(g.frameLength * 1000 / g.sampleRate),
                         sessionFrameMs) *
            static_cast<std::size_t>(g.sampleRate) / 1000),
      inputFIFO(10 * step + 1),
      outputFIFO(10 * step + 1),
      frameOut(frameLength, 0.0f) {
    // The overlap-add must never reach back before the output read position: a session frame of
    // S samples needs a start delay of at least 2 * Step - gcd(S, Step) for that.
    usable = sessionSize > 0 && delay + 1 <= outputFIFO.capacity() &&
             delay + std::gcd(sessionSize, step) >= 2 * step && sessionSize <= 4 * step;
    outputFIFO.pushZeros(delay <= outputFIFO.capacity() ? delay : 0);
    inputFIFO.pushZeros(step);
}

}  // namespace NUVEL::NOISE_CANCELLER

// Models 0.0.2 and 0.0.1: the frame pipeline.
#include <algorithm>
#include <cmath>

#include "noise_canceller/noise_cleaner_v0_0_2.h"
#include "utils/vector_math.h"

namespace NUVEL::NOISE_CANCELLER {

void NoiseCleaner_v0_0_2::runNetwork(std::vector<float>& x,
                                     const Parameters& p,
                                     NetworkScratch& scratch) {
    runFeedForwardNetwork(x, p.network(), scratch);
}

int NoiseCleaner_v0_0_2::cleanNoise(std::vector<float>& frame) {
    return framing.run(
        frame, [this](const float* in, std::vector<float>& out) { return processFrame(in, out); });
}

int NoiseCleaner_v0_0_2::processFrame(const float* in, std::vector<float>& out) {
    const Parameters& p = parameters;
    const auto N = static_cast<std::size_t>(p.frameLength);
    const auto begin = static_cast<std::size_t>(p.filterBegin);
    const auto end = static_cast<std::size_t>(p.filterEnd);
    const auto bins = static_cast<std::size_t>(p.coefficientNumber);
    const std::size_t W = p.bandWidth;

    // Analysis.
    windowed.resize(N);
    NUVEL::UTILS::vsMul(static_cast<int>(N), in, p.analysisWindow->data(), windowed.data());
    if (energyGate)
        energyGate->update(windowed);
    if (!p.fft->forward(windowed, spectrum))
        return -1;

    // Features: this frame's log magnitudes into the history, then the history and the noise
    // average of the previous frames, normalised index by index.
    features.resize(W);
    for (std::size_t k = begin; k < end; ++k)
        features[k - begin] = std::log(std::abs(spectrum[k]) + 1.0f);
    featureFIFO.advance(W);
    featureFIFO.push(features.data(), W);
    const std::size_t stacked = featureFIFO.unreadCount();
    const float* history = featureFIFO.unread();
    const std::vector<float>& average = noiseAverage.sum();
    const std::vector<float>& mu = *p.MU;
    const std::vector<float>& sd = *p.SD;
    features.resize(p.inputWidth);
    for (std::size_t i = 0; i < p.inputWidth; ++i) {
        const float s = i < stacked ? history[i] : average[i - stacked];
        features[i] = (s - mu[i]) / sd[i];
    }

    // Mask.
    runNetwork(features, p, scratch);
    mask.assign(bins, 0.0f);
    std::copy_n(features.begin(), std::min(features.size(), bins - begin), mask.begin() + begin);
    shapeMask(mask, previousMask, p.shaping, energyGate.get());
    const std::vector<float>& m = previousMask;

    // What the mask removes feeds the noise average.
    for (std::size_t k = begin; k < end; ++k) {
        const float keep = 1.0f - m[k];
        const std::complex<float> removed(spectrum[k].real() * keep, spectrum[k].imag() * keep);
        residual[k - begin] = std::log(std::abs(removed) + 1.0f);
    }
    noiseAverage.update(residual.data());

    // Synthesis.
    if (p.synthesis == Synthesis::WindowAfter &&
        !p.fft->computeForward(in, N, spectrum.data(), spectrum.size()))
        return -1;
    for (std::size_t k = 0; k < bins; ++k)
        spectrum[k] *= m[k];
    if (!p.fft->backward(spectrum, synthesis))
        return -1;
    out.resize(N);
    if (p.synthesisWindow)
        NUVEL::UTILS::vsMul(static_cast<int>(N), synthesis.data(), p.synthesisWindow->data(),
                            out.data());
    else
        std::copy(synthesis.begin(), synthesis.end(), out.begin());
    if (p.clipFix)
        clipFix(out, p.clipPoint);
    return 1;
}

}  // namespace NUVEL::NOISE_CANCELLER

// Model 0.0.5: the frame pipeline (framing, analysis, network, mask shaping, synthesis).
#include <algorithm>
#include <cmath>

#include "noise_canceller/mask_chain.h"
#include "noise_canceller/noise_cleaner_v0_0_5.h"
#include "utils/bands.h"
#include "utils/vector_math.h"

namespace NUVEL::NOISE_CANCELLER {

void NoiseCleaner_v0_0_5::runNetwork(std::vector<float>& hidden,
                                     std::vector<float>& x,
                                     const Parameters& p,
                                     NetworkScratch& scratch) {
    runGatedNetwork(hidden, x, p.network(), scratch);
}

int NoiseCleaner_v0_0_5::cleanNoise(std::vector<float>& frame) {
    const Parameters& p = parameters;
    if (p.skipFrame && !frame.empty()) {
        const auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
        const float peak = std::max(std::fabs(*lo), std::fabs(*hi));
        skip = p.skipThreshold >= peak;
    }
    return framing.run(
        frame, [this](const float* in, std::vector<float>& out) { return processFrame(in, out); });
}

int NoiseCleaner_v0_0_5::processFrame(const float* in, std::vector<float>& out) {
    const Parameters& p = parameters;
    const auto N = static_cast<std::size_t>(p.frameLength);
    const auto begin = static_cast<std::size_t>(p.filterBegin);
    const auto end = static_cast<std::size_t>(p.filterEnd);
    const auto bins = static_cast<std::size_t>(p.coefficientNumber);
    const auto rate = static_cast<std::uint32_t>(p.compressRate);
    const std::vector<float>& window = *p.window;

    // Analysis.
    windowed.resize(N);
    NUVEL::UTILS::vsMul(static_cast<int>(N), in, window.data(), windowed.data());
    if (energyGate)
        energyGate->update(windowed);
    if (!p.fft->forward(windowed, spectrum))
        return -1;

    // Features: log band powers of the rescaled spectrum.
    float gain = 1.0f;
    if (energyTracker) {
        const float energy = energyTracker->update(in, N);
        if (energy > 1e-6f)
            gain = p.rescaleReferenceAmplitude / std::sqrt(energy);
    }
    // The band powers |X[k] gain|^2 as re^2 + im^2 of the scaled bin: no square root.
    features.resize(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
        const float re = spectrum[k].real() * gain;
        const float im = spectrum[k].imag() * gain;
        features[k - begin] = re * re + im * im;
    }
    NUVEL::UTILS::compressBands(features, rate);
    for (float& v : features)
        v = std::log(v + 1000.0f);

    // History of the last preview frames, normalised.
    featureFIFO.advance(p.bandWidth);
    featureFIFO.push(features.data(), p.bandWidth);
    const std::size_t count = featureFIFO.unreadCount();
    const float* history = featureFIFO.unread();
    const std::vector<float>& mu = *p.MU;
    const std::vector<float>& sd = *p.SD;
    features.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        features[i] = (history[i] - mu[i % mu.size()]) / sd[i % sd.size()];

    // Band mask.
    if (p.skipFrame && skip)
        features.assign(p.bandWidth, 1.0f);
    else
        runNetwork(hidden, features, p, scratch);
    NUVEL::UTILS::expandBands(features, rate);

    mask.assign(bins, 0.0f);
    std::copy_n(features.begin(), std::min(features.size(), bins - begin), mask.begin() + begin);
    shapeMask(mask, previousMask, p.shaping(), energyGate.get());

    // Synthesis.
    for (std::size_t k = 0; k < bins; ++k)
        spectrum[k] *= previousMask[k];
    if (!p.fft->backward(spectrum, synthesis))
        return -1;
    if (p.volumeUp) {
        const float factor = p.volumeUpPercent / 100.0f + 1.0f;
        for (float& v : synthesis)
            v *= factor;
    }
    out.resize(N);
    NUVEL::UTILS::vsMul(static_cast<int>(N), synthesis.data(), window.data(), out.data());
    if (p.clipFix)
        clipFix(out, p.clipPoint);
    return 1;
}

}  // namespace NUVEL::NOISE_CANCELLER

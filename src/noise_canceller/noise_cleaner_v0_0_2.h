// Model versions 0.0.2 and 0.0.1: per-bin log magnitudes with a noise average, a feed-forward
// mask network, mask shaping and an optional energy gate.
//
// Each analysis frame (FrameLength = 2 * Step samples, hop Step) is windowed (0.0.2: the Vorbis
// window; 0.0.1: the symmetric Hamming window) and transformed; its features ln(|X[k]| + 1) over
// the bins [FiltrBegin, FiltrEnd) (W values) are stacked over PreviewFrames frames, followed by
// the noise average (the mean of the last NATFrameCount residuals ln(|X[k] (1 - m[k])| + 1)),
// normalised with MU and SD ((PreviewFrames + 1) * W values each, taken index by index) and fed
// to the network. Its mask values go through the shared mask chain. Re-synthesis:
//   0.0.2: the masked spectrum, transformed back and weighted with the Vorbis window;
//   0.0.1 with window-after (default): the mask applied to the spectrum of the unwindowed
//          frame, transformed back and weighted with the triangle window (default, unity
//          overlap-add) or the Hamming window (an overlap-add gain of about 1.08);
//   0.0.1 without window-after: the masked Hamming-windowed spectrum transformed back, with no
//          synthesis window (the same gain of about 1.08).
// Then the optional clip fix and the shared overlap-add.
//
// Construction reads every weight value with getReference, so a missing or mistyped record
// refuses the model, and checks the shared framing rule, NATFrameCount >= 1 (with at most 2^24
// values of noise average), |MU| = (PreviewFrames + 1) * W with SD as long and free of zeros, and
// the network shapes (input |MU|, output no wider than CoefficientNumber - FiltrBegin); it throws
// NUVEL_Exception otherwise.
// checkModel() runs the same reading and checks without building a cleaner.
//
// Threads: built under the library mutex (it reads the shared weight and creates the model's
// cached windows and FFT object if absent); cleanNoise() runs on the session's cleaning thread,
// one call at a time, and allocates nothing.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "containers/matrix.h"
#include "noise_canceller/cleaner_framing.h"
#include "noise_canceller/mask_chain.h"
#include "noise_canceller/mask_networks.h"
#include "noise_canceller/noise_average.h"
#include "noise_canceller/noise_cleaner.h"
#include "utils/energy_gates.h"
#include "utils/fft.h"
#include "utils/sample_buffer.h"

namespace NUVEL::NOISE_CANCELLER {

class NoiseCleaner_v0_0_2 : public NoiseCleaner {
  public:
    enum class Synthesis {
        Vorbis,         // 0.0.2
        WindowAfter,    // 0.0.1, window-after on (triangle or Hamming)
        NoWindowAfter,  // 0.0.1, window-after off
    };

    struct Parameters {
        // version1: read as version 0.0.1 (Hamming analysis, window-after settings). Reads the
        // weight values and the settings (printing the settings warnings on the standard output
        // stream), fetches or creates the cached windows and FFT object, and checks the model.
        // Throws NUVEL_Exception. checkOnly: the same reading and checks, printing nothing and
        // leaving the model's cache as it is (no windows, no FFT object).
        Parameters(const ModelPtr& model,
                   std::size_t frameMs,
                   bool version1,
                   bool checkOnly = false);

        std::int64_t frameLength = 0;
        std::int64_t step = 0;
        std::int64_t previewFrames = 0;
        std::int64_t natFrameCount = 0;
        std::int64_t coefficientNumber = 0;
        std::int64_t filterBegin = 0;
        std::int64_t filterEnd = 0;
        std::int64_t sampleRate = 0;
        const std::vector<float>* MU = nullptr;
        const std::vector<float>* SD = nullptr;
        const std::vector<NUVEL::CONTAINERS::Matrix>* WeightLinear = nullptr;
        const std::vector<NUVEL::CONTAINERS::Matrix>* WeightNonLinear = nullptr;
        const std::vector<std::vector<float>>* BaesLinear = nullptr;
        const std::vector<std::vector<float>>* BaesNonLinear = nullptr;
        const std::vector<std::vector<float>>* HeadenMultiplier = nullptr;
        const std::vector<std::vector<float>>* HeadenReducer = nullptr;

        MaskShaping shaping;
        bool windowAfter = true;  // 0.0.1 only
        int windowAfterKind = 0;  // 0.0.1 only: 0 triangle, 1 Hamming
        bool clipFix = false;
        float clipPoint = 25000.0f;
        bool threshCut = false;
        float threshCutReferenceEnergy = 100.0f;
        bool version1 = false;
        Synthesis synthesis = Synthesis::Vorbis;

        std::shared_ptr<std::vector<float>> analysisWindow;   // Vorbis (0.0.2) or Hamming (0.0.1)
        std::shared_ptr<std::vector<float>> synthesisWindow;  // Vorbis, triangle, Hamming or none
        std::shared_ptr<NUVEL::UTILS::FFT> fft;               // cached "GEN_FFTCalculator"
        std::size_t modelFrameMs = 0;
        std::size_t sessionFrameMs = 0;

        std::size_t bandWidth = 0;    // W
        std::size_t inputWidth = 0;   // |MU| = (PreviewFrames + 1) * W
        std::size_t outputWidth = 0;  // the network's mask values

        FrameGeometry geometry() const;
        NetworkWeights network() const;

      private:
        void readWeights(const NUVEL::WEIGHTS::Weight& weight);
        void readSettings(const NUVEL::CONTAINERS::AnyMap& settings, bool warn);
        void readWindows(NUVEL::CONTAINERS::AnyMap& settings);
        void checkModel();
    };

    // model: a registered model whose weight has the version "0.0.2"; frameMs: the session's
    // frame duration (one the framing cannot serve gives a cleaner that refuses every frame).
    NoiseCleaner_v0_0_2(ModelPtr model, std::size_t frameMs);
    ~NoiseCleaner_v0_0_2() override = default;

    // Every check of a cleaner's construction on model, without building one, printing or
    // touching the model's cache. Throws NUVEL_Exception with the reason.
    static void checkModel(const ModelPtr& model);

    // frame: one session frame. Returns 1, or -1 (a frame of another size, an unusable session
    // duration or a failed transform).
    int cleanNoise(std::vector<float>& frame) override;

    // One analysis frame: N samples from in, N output samples into out. Returns 1, or -1 when a
    // transform failed.
    int processFrame(const float* in, std::vector<float>& out);

    // The feed-forward network: x holds the normalised input on entry, the mask values on return.
    static void runNetwork(std::vector<float>& x, const Parameters& p, NetworkScratch& scratch);

    const Parameters& getParameters() const noexcept { return parameters; }
    const std::vector<float>& getPreviousMask() const noexcept { return previousMask; }
    const NoiseAverage& getNoiseAverage() const noexcept { return noiseAverage; }
    std::size_t startDelay() const noexcept { return framing.startDelay(); }
    std::size_t pendingOutput() const noexcept { return framing.pendingOutput(); }
    std::size_t pendingInput() const noexcept { return framing.pendingInput(); }

  protected:
    NoiseCleaner_v0_0_2(ModelPtr model, std::size_t frameMs, bool version1);

  private:
    Parameters parameters;
    CleanerFraming framing;
    std::vector<float> previousMask;  // empty until the first frame when smoothing is off
    NUVEL::UTILS::SampleBuffer featureFIFO;
    NoiseAverage noiseAverage;
    std::shared_ptr<NUVEL::UTILS::EnThreshold> energyGate;

    // Per-frame work buffers, sized when the cleaner is built.
    NetworkScratch scratch;
    std::vector<float> windowed;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> features;
    std::vector<float> residual;
    std::vector<float> mask;
    std::vector<float> synthesis;
};

// Version 0.0.1: the 0.0.2 pipeline with the Hamming analysis window and the window-after
// re-synthesis (see above).
class NoiseCleaner_v0_0_1 : public NoiseCleaner_v0_0_2 {
  public:
    NoiseCleaner_v0_0_1(ModelPtr model, std::size_t frameMs);
    static void checkModel(const ModelPtr& model);
};

}  // namespace NUVEL::NOISE_CANCELLER

// Model versions 0.0.3 and 0.0.4: log spectral features, a recurrent mask network, mask shaping,
// an optional energy gate and rescaling.
//
// Each analysis frame (FrameLength = 2 * Step samples, hop Step) is windowed with the model's
// Vorbis window and transformed; its features over the bins [FiltrBegin, FiltrEnd) are
//   0.0.3: ln(|X[k]| * g + 1) per bin (W = FiltrEnd - FiltrBegin values),
//   0.0.4: ln(p + 1000) of the powers p = (|X[k]| * g)^2 grouped into octave bands with the
//          compress rate r (W = n (r + 2) / 2^(r+1) values; r read from the key
//          "NUVEL_COMPRESS_RATE_v0_0_5", default 1: stored control files of 0.0.4 models set it
//          under that name),
// g being the rescale gain. The last PreviewFrames feature frames are stacked, normalised with
// MU and SD (indices taken modulo their sizes) and fed with the hidden state to the recurrent
// network, whose mask values (expanded back to bins in 0.0.4) go through the shared mask chain
// onto the spectrum; the inverse transform is windowed again, optionally clipped and
// overlap-added. The latency is the start delay of the shared framing.
//
// Construction checks every value the pipeline relies on and throws NUVEL_Exception for a
// weight that breaks one: the shared framing rule (cleaner_framing.h), the band layout of the
// compress rate (0.0.4), MU and SD not empty and no zero in SD, and the network shapes (input
// H + P * W, last hidden layer H wide, output W wide). checkModel() runs the same reading and
// checks without building a cleaner.
//
// Threads: built under the library mutex (it reads the shared weight and creates the model's
// cached window and FFT object if absent); cleanNoise() runs on the session's cleaning thread,
// one call at a time, and allocates nothing. The weight, window and FFT object are shared
// read-only with the model's other sessions.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "containers/matrix.h"
#include "noise_canceller/cleaner_framing.h"
#include "noise_canceller/mask_chain.h"
#include "noise_canceller/mask_networks.h"
#include "noise_canceller/noise_cleaner.h"
#include "utils/energy_gates.h"
#include "utils/fft.h"
#include "utils/sample_buffer.h"

namespace NUVEL::NOISE_CANCELLER {

class NoiseCleaner_v0_0_3 : public NoiseCleaner {
  public:
    enum class Features {
        LogMagnitudes,  // 0.0.3
        LogBandPowers,  // 0.0.4
    };

    struct Parameters {
        // Reads the weight values and the settings (printing the settings warnings on the
        // standard output stream), fetches or creates the cached window and FFT object, and
        // checks the model. Throws NUVEL_Exception. checkOnly: the same reading and checks,
        // printing nothing and leaving the model's cache as it is (no window, no FFT object).
        Parameters(const ModelPtr& model,
                   std::size_t frameMs,
                   Features features,
                   bool checkOnly = false);

        std::int64_t frameLength = 0;
        std::int64_t step = 0;
        std::int64_t previewFrames = 0;
        std::int64_t hiddenWidth = 0;  // rows of the last "WeightNonLinear" matrix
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

        MaskShaping shaping;
        bool clipFix = false;
        float clipPoint = 25000.0f;
        bool threshCut = false;
        float threshCutReferenceEnergy = 100.0f;
        bool rescale = true;
        float rescaleReferenceEnergy = 100.0f;
        float rescaleReferenceAmplitude = 2000.0f;
        std::int64_t compressRate = 1;  // 0.0.4 only
        Features features = Features::LogMagnitudes;

        std::shared_ptr<std::vector<float>> window;  // cached "GEN_VorbisWindow"
        std::shared_ptr<NUVEL::UTILS::FFT> fft;      // cached "GEN_FFTCalculator"
        std::size_t modelFrameMs = 0;
        std::size_t sessionFrameMs = 0;

        std::size_t bandWidth = 0;     // W: features per analysis frame
        std::size_t featureWidth = 0;  // W * preview frames

        FrameGeometry geometry() const;
        NetworkWeights network() const;

      private:
        void readWeights(const NUVEL::WEIGHTS::Weight& weight);
        void readSettings(const NUVEL::CONTAINERS::AnyMap& settings, bool warn);
        void checkModel();
    };

    // model: a registered model whose weight has the version "0.0.3"; frameMs: the session's
    // frame duration (one the framing cannot serve gives a cleaner that refuses every frame).
    NoiseCleaner_v0_0_3(ModelPtr model, std::size_t frameMs);
    ~NoiseCleaner_v0_0_3() override = default;

    // Every check of a cleaner's construction on model, without building one, printing or
    // touching the model's cache. Throws NUVEL_Exception with the reason.
    static void checkModel(const ModelPtr& model);

    // frame: one session frame. Returns 1, or -1 (a frame of another size, an unusable session
    // duration or a failed transform).
    int cleanNoise(std::vector<float>& frame) override;

    // One analysis frame: N samples from in, N output samples into out. Returns 1, or -1 when a
    // transform failed.
    int processFrame(const float* in, std::vector<float>& out);

    // The recurrent network: x holds the normalised features on entry and the mask values on
    // return; hidden the state.
    static void runNetwork(std::vector<float>& hidden,
                           std::vector<float>& x,
                           const Parameters& p,
                           NetworkScratch& scratch);

    const Parameters& getParameters() const noexcept { return parameters; }
    const std::vector<float>& getHiddenState() const noexcept { return hidden; }
    const std::vector<float>& getPreviousMask() const noexcept { return previousMask; }
    std::size_t startDelay() const noexcept { return framing.startDelay(); }
    std::size_t pendingOutput() const noexcept { return framing.pendingOutput(); }
    std::size_t pendingInput() const noexcept { return framing.pendingInput(); }

  protected:
    NoiseCleaner_v0_0_3(ModelPtr model, std::size_t frameMs, Features features);

  private:
    Parameters parameters;
    CleanerFraming framing;
    std::vector<float> previousMask;
    NUVEL::UTILS::SampleBuffer featureFIFO;
    std::vector<float> hidden;
    std::shared_ptr<NUVEL::UTILS::EnThreshold> energyGate;
    std::shared_ptr<NUVEL::UTILS::MeanEnergy> energyTracker;

    // Per-frame work buffers, sized when the cleaner is built.
    NetworkScratch scratch;
    std::vector<float> windowed;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> features;
    std::vector<float> mask;
    std::vector<float> synthesis;
};

// Version 0.0.4: the 0.0.3 pipeline on log band powers (see above).
class NoiseCleaner_v0_0_4 : public NoiseCleaner_v0_0_3 {
  public:
    NoiseCleaner_v0_0_4(ModelPtr model, std::size_t frameMs);
    static void checkModel(const ModelPtr& model);
};

}  // namespace NUVEL::NOISE_CANCELLER

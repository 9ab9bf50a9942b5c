// Model version 0.0.5: band-compressed log-power features, a gated recurrent mask network, mask
// shaping, an optional energy gate, rescaling, skip-frame and volume-up.
//
// Each analysis frame of FrameLength = 2 * Step samples (hop Step) is windowed with the model's
// Vorbis window, transformed, reduced to log band powers over the bins [FiltrBegin, FiltrEnd),
// stacked over PreviewFrames frames, normalised with MU and SD and fed to the network, whose band
// mask is expanded back to bins, shaped, applied to the spectrum and transformed back; the
// windowed output frames are overlap-added. The cleaner's latency is its start delay.
//
// Construction checks every value the pipeline relies on and throws NUVEL_Exception for a weight
// that breaks one (so a session is refused instead of reading or writing outside its buffers):
// Step > 0, FrameLength = 2 * Step, a model frame of exactly 30 or 32 ms, CoefficientNumber =
// FrameLength / 2 + 1, 0 <= FiltrBegin < FiltrEnd <= CoefficientNumber, PreviewFrames >= 1, a
// compress rate whose band layout fits the filter range and whose band count is the network's
// output width, MU and SD not empty, no zero in SD, and the network shapes (hidden width, input
// width, chaining, biases).
//
// Threads: built under the library mutex (it reads the shared weight and creates the model's
// cached window and FFT object if absent); cleanNoise() runs on the session's cleaning thread,
// one call at a time. The weight, window and FFT object are shared read-only with the model's
// other sessions, which may clean at the same time on other threads.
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
#include "noise_canceller/noise_cleaner.h"
#include "utils/energy_gates.h"
#include "utils/fft.h"
#include "utils/sample_buffer.h"

namespace NUVEL::NOISE_CANCELLER {

class NoiseCleaner_v0_0_5 : public NoiseCleaner {
  public:
    struct Parameters {
        // Reads the weight values and the settings (printing the settings warnings on the
        // standard output stream), fetches or creates the cached window and FFT object, and
        // checks the model. Throws NUVEL_Exception. With checkOnly (registration's check of a
        // model), prints nothing and leaves the model's cache alone: window and fft stay null.
        Parameters(const ModelPtr& model, std::size_t frameMs, bool checkOnly = false);

        std::int64_t frameLength = 0;        // N
        std::int64_t step = 0;               // hop, N / 2
        std::int64_t previewFrames = 0;      // feature frames stacked into one network input
        std::int64_t hiddenWidth = 0;        // rows of the last "WeightNonLinear" matrix
        std::int64_t coefficientNumber = 0;  // N / 2 + 1 mask values
        std::int64_t filterBegin = 0;        // first bin fed to the network
        std::int64_t filterEnd = 0;          // one past the last
        std::int64_t sampleRate = 0;
        const std::vector<float>* MU = nullptr;
        const std::vector<float>* SD = nullptr;
        const std::vector<NUVEL::CONTAINERS::Matrix>* WeightLinear = nullptr;
        const std::vector<NUVEL::CONTAINERS::Matrix>* WeightNonLinear = nullptr;
        const std::vector<std::vector<float>>* BaesLinear = nullptr;
        const std::vector<std::vector<float>>* BaesNonLinear = nullptr;
        const NUVEL::CONTAINERS::Matrix* WeightGRU = nullptr;
        const std::vector<float>* BaesGRU = nullptr;

        float smoothingCoefficient = 1.0f;
        bool highFrequencySmoothing = false;
        bool softSquareModification = false;
        bool clipFix = false;
        float clipPoint = 25000.0f;
        bool threshCut = false;
        float threshCutReferenceEnergy = 100.0f;
        bool rmThresholdOn = false;
        float rmThreshold = 0.5f;
        bool rescale = true;
        float rescaleReferenceEnergy = 100.0f;
        float rescaleReferenceAmplitude = 2000.0f;
        std::int64_t compressRate = 2;
        bool volumeUp = false;
        float volumeUpPercent = 0.0f;
        bool skipFrame = false;
        float skipThreshold = 0.0f;

        std::shared_ptr<std::vector<float>> window;  // cached "GEN_VorbisWindow"
        std::shared_ptr<NUVEL::UTILS::FFT> fft;      // cached "GEN_FFTCalculator"
        std::size_t modelFrameMs = 0;                // N * 1000 / sample rate
        std::size_t sessionFrameMs = 0;              // the constructor's frame duration

        // Derived sizes.
        std::size_t bandWidth = 0;         // W: band values per analysis frame
        std::size_t featureWidth = 0;      // W * preview frames: the network's feature input
        std::size_t sessionFrameSize = 0;  // session frame ms * sample rate / 1000
        std::size_t startDelay = 0;        // zeros in front of the output, in samples

        // The network's weights, as the evaluators take them.
        NetworkWeights network() const;
        // The mask chain's settings.
        MaskShaping shaping() const;

      private:
        void readWeights(const NUVEL::WEIGHTS::Weight& weight);
        void checkFraming() const;
        void readSettings(const NUVEL::CONTAINERS::AnyMap& settings, bool warn);
        void checkModel();
    };

    // model: a registered model whose weight has the version "0.0.5"; frameMs: the session's
    // frame duration. A duration the pipeline cannot run with (one the library's sessions refuse)
    // gives a cleaner whose cleanNoise() refuses every frame.
    NoiseCleaner_v0_0_5(ModelPtr model, std::size_t frameMs);
    ~NoiseCleaner_v0_0_5() override = default;

    // Everything the constructor checks of model, without building a cleaner, printing or
    // touching the model's cache: throws NUVEL_Exception with the reason a cleaner of model
    // could never be built. Registration calls it under the library mutex.
    static void checkModel(const ModelPtr& model);

    // frame: one session frame (sessionFrameSize samples). Returns 1, or -1 (frame of another
    // size, a session duration the pipeline cannot run with, or a failed transform).
    int cleanNoise(std::vector<float>& frame) override;

    // One analysis frame: reads N samples from in, writes N windowed output samples to out.
    // Returns 1, or -1 when a transform failed.
    int processFrame(const float* in, std::vector<float>& out);

    // The gated network: x holds the features on entry and the band mask on return; scratch is
    // the cleaner's (sized for p's network).
    static void runNetwork(std::vector<float>& hidden,
                           std::vector<float>& x,
                           const Parameters& p,
                           NetworkScratch& scratch);

    const Parameters& getParameters() const noexcept { return parameters; }
    const std::vector<float>& getHiddenState() const noexcept { return hidden; }
    const std::vector<float>& getPreviousMask() const noexcept { return previousMask; }
    // Unread samples of the output FIFO (the start delay before the first frame).
    std::size_t pendingOutput() const noexcept { return framing.pendingOutput(); }
    std::size_t pendingInput() const noexcept { return framing.pendingInput(); }

  private:
    Parameters parameters;
    bool skip = false;
    CleanerFraming framing;
    std::vector<float> previousMask;
    NUVEL::UTILS::SampleBuffer featureFIFO;
    std::vector<float> hidden;
    std::shared_ptr<NUVEL::UTILS::EnThreshold> energyGate;
    std::shared_ptr<NUVEL::UTILS::MeanEnergy> energyTracker;

    // Per-frame work buffers, sized when the cleaner is built, so that frames allocate nothing.
    NetworkScratch scratch;
    std::vector<float> windowed;
    std::vector<std::complex<float>> spectrum;
    std::vector<float> features;
    std::vector<float> mask;
    std::vector<float> synthesis;
};

}  // namespace NUVEL::NOISE_CANCELLER

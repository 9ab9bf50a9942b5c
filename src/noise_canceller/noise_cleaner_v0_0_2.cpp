// Models 0.0.2 and 0.0.1: reading the weight and the settings, checking the model, building the
// state.
#include "noise_canceller/noise_cleaner_v0_0_2.h"

#include <algorithm>
#include <string>

#include "noise_canceller/mask_settings.h"
#include "noise_canceller/network_shapes.h"
#include "utils/model_cache.h"
#include "utils/nuvel_exception.h"

namespace NUVEL::NOISE_CANCELLER {

namespace {

using NUVEL::CONTAINERS::Matrix;
using Vectors = std::vector<std::vector<float>>;

// 64 MiB of frames: over 65000 frames (more than 8 minutes at 16 kHz) of a 256-bin band.
constexpr std::uint64_t kMaxNoiseAverageValues = std::uint64_t{1} << 24;

}  // namespace

FrameGeometry NoiseCleaner_v0_0_2::Parameters::geometry() const {
    return FrameGeometry{sampleRate,  step,      frameLength,  coefficientNumber,
                         filterBegin, filterEnd, previewFrames};
}

NetworkWeights NoiseCleaner_v0_0_2::Parameters::network() const {
    NetworkWeights w;
    w.weightLinear = WeightLinear;
    w.weightNonLinear = WeightNonLinear;
    w.biasLinear = BaesLinear;
    w.biasNonLinear = BaesNonLinear;
    w.hiddenMultiplier = HeadenMultiplier;
    w.hiddenReducer = HeadenReducer;
    return w;
}

void NoiseCleaner_v0_0_2::Parameters::readWeights(const NUVEL::WEIGHTS::Weight& weight) {
    MU = &weight.getReference<std::vector<float>>("MU");
    SD = &weight.getReference<std::vector<float>>("SD");
    WeightLinear = &weight.getReference<std::vector<Matrix>>("WeightLinear");
    WeightNonLinear = &weight.getReference<std::vector<Matrix>>("WeightNonLinear");
    BaesLinear = &weight.getReference<Vectors>("BaesLinear");
    BaesNonLinear = &weight.getReference<Vectors>("BaesNonLinear");
    HeadenMultiplier = &weight.getReference<Vectors>("HeadenMultiplier");
    HeadenReducer = &weight.getReference<Vectors>("HeadenReducer");
    sampleRate = weight.getReference<int>("SampleRate");
    step = weight.getReference<int>("Step");
    filterBegin = weight.getReference<int>("FiltrBegin");
    filterEnd = weight.getReference<int>("FiltrEnd");
    frameLength = weight.getReference<int>("FrameLength");
    previewFrames = weight.getReference<int>("PreviewFrames");
    coefficientNumber = weight.getReference<int>("CoefficientNumber");
    natFrameCount = weight.getReference<int>("NATFrameCount");
}

void NoiseCleaner_v0_0_2::Parameters::readSettings(const NUVEL::CONTAINERS::AnyMap& map,
                                                   bool warn) {
    const VersionSettings s(map, version1 ? "_v0_0_1" : "_v0_0_2", NumberForm::CLibrary, warn);
    shaping.rmForm = RmForm::SquareOverT;
    s.readSmoothing(shaping.smoothingCoefficient);
    s.readFlag("SMOOT_RM_MODIFY", shaping.softSquareModification);
    s.readFlag("HIGH_FREQ_SMOOT", shaping.highFrequencySmoothing);
    if (version1) {
        s.readFlag("ENABLE_WINDOW_AFTER", windowAfter);
        if (windowAfter) {
            const auto kind = s.raw().text(s.key("WINDOW_AFTER"));
            if (kind && *kind == "HAMMING")
                windowAfterKind = 1;
            else if (kind && *kind == "TRIANGL")
                windowAfterKind = 0;
        }
    }
    s.readFlag("ENABLE_CLIP_FIX", clipFix);
    if (clipFix)
        s.readClipPoint(clipPoint);
    s.readFlag("ENABLE_THRESH_CUT", threshCut);
    if (threshCut)
        s.readThreshCutRef(threshCutReferenceEnergy);
    s.readFlag("ENABLE_RM_THRESHOLD", shaping.rmThresholdOn);
    if (shaping.rmThresholdOn)
        s.readRmThreshold(shaping.rmThreshold);
}

void NoiseCleaner_v0_0_2::Parameters::readWindows(NUVEL::CONTAINERS::AnyMap& map) {
    const auto n = static_cast<std::size_t>(frameLength);
    if (!version1) {
        synthesis = Synthesis::Vorbis;
        analysisWindow = NUVEL::UTILS::fetchOrCreateVorbisWindow(map, n);
        synthesisWindow = analysisWindow;
    } else {
        synthesis = windowAfter ? Synthesis::WindowAfter : Synthesis::NoWindowAfter;
        if (windowAfter && windowAfterKind == 0)
            synthesisWindow = NUVEL::UTILS::fetchOrCreateTriangleWindow(map, n);
        analysisWindow = NUVEL::UTILS::fetchOrCreateHammingWindow(map, n);
        if (windowAfter && windowAfterKind == 1)
            synthesisWindow = analysisWindow;
    }
    fft = NUVEL::UTILS::fetchOrCreateFFT(map, n);
}

void NoiseCleaner_v0_0_2::Parameters::checkModel() {
    const std::string version = version1 ? "0.0.1" : "0.0.2";
    const auto refuse = [&](const std::string& why) {
        NUVEL_THROW("model " + version + ": " + why);
    };
    if (natFrameCount < 1)
        refuse("NATFrameCount " + std::to_string(natFrameCount) + " is below 1");
    bandWidth = static_cast<std::size_t>(filterEnd - filterBegin);
    // The noise average keeps NATFrameCount frames of the band: a count that no weight of the
    // file bounds must not make a session allocate without limit.
    if (static_cast<std::uint64_t>(natFrameCount) * bandWidth > kMaxNoiseAverageValues)
        refuse("NATFrameCount " + std::to_string(natFrameCount) + " frames of " +
               std::to_string(bandWidth) + " bins exceed the noise average's " +
               std::to_string(kMaxNoiseAverageValues) + " values");
    inputWidth = bandWidth * static_cast<std::size_t>(previewFrames + 1);
    if (MU->size() != inputWidth)
        refuse("MU has " + std::to_string(MU->size()) + " values, not (PreviewFrames + 1) * " +
               std::to_string(bandWidth) + " = " + std::to_string(inputWidth));
    if (SD->size() < inputWidth)
        refuse("SD has " + std::to_string(SD->size()) + " values, fewer than MU");
    if (std::find(SD->begin(), SD->begin() + static_cast<std::ptrdiff_t>(inputWidth), 0.0f) !=
        SD->begin() + static_cast<std::ptrdiff_t>(inputWidth))
        refuse("SD holds a zero");
    outputWidth = checkFeedForwardNetwork(network(), inputWidth);
    const auto room = static_cast<std::size_t>(coefficientNumber - filterBegin);
    if (outputWidth > room)
        refuse("the network gives " + std::to_string(outputWidth) + " mask values, more than the " +
               std::to_string(room) + " bins from FiltrBegin on");
    const auto n = static_cast<std::size_t>(frameLength);
    if (!analysisWindow || !fft)
        return;  // a check only
    if (analysisWindow->size() != n || (synthesisWindow && synthesisWindow->size() != n))
        refuse("a cached window does not have " + std::to_string(n) + " values");
    if (fft->getLength() != n)
        refuse("the cached FFT object has another length");
}

NoiseCleaner_v0_0_2::Parameters::Parameters(const ModelPtr& model,
                                            std::size_t frameMs,
                                            bool asVersion1,
                                            bool checkOnly)
    : version1(asVersion1) {
    readWeights(*model->first);
    checkFraming(geometry(), version1 ? "0.0.1" : "0.0.2");
    readSettings(model->second, !checkOnly);
    if (!checkOnly)
        readWindows(model->second);
    modelFrameMs = static_cast<std::size_t>(frameLength * 1000 / sampleRate);
    sessionFrameMs = frameMs;
    checkModel();
}

NoiseCleaner_v0_0_2::NoiseCleaner_v0_0_2(ModelPtr model, std::size_t frameMs)
    : NoiseCleaner_v0_0_2(std::move(model), frameMs, false) {}

NoiseCleaner_v0_0_2::NoiseCleaner_v0_0_2(ModelPtr model, std::size_t frameMs, bool version1)
    : NoiseCleaner(std::move(model)),
      parameters(this->model, frameMs, version1),
      framing(parameters.geometry(), frameMs),
      featureFIFO(5 * parameters.inputWidth + 1),
      noiseAverage(static_cast<std::size_t>(parameters.natFrameCount), parameters.bandWidth),
      scratch(parameters.network(), parameters.inputWidth, 0) {
    const Parameters& p = parameters;
    const auto bins = static_cast<std::size_t>(p.coefficientNumber);
    const auto N = static_cast<std::size_t>(p.frameLength);
    if (p.shaping.smoothingCoefficient != 1.0f)
        previousMask.assign(bins, 0.0f);
    previousMask.reserve(bins);
    mask.reserve(bins);
    features.reserve(std::max(scratch.width(), p.inputWidth));
    residual.assign(p.bandWidth, 0.0f);
    windowed.reserve(N);
    synthesis.reserve(N);
    spectrum.reserve(bins);
    for (std::int64_t f = 0; f < p.previewFrames; ++f)
        featureFIFO.pushZeros(p.bandWidth);
    if (p.threshCut)
        energyGate = std::make_shared<NUVEL::UTILS::EnThreshold>(
            10, static_cast<std::size_t>(p.sampleRate * 4 / p.frameLength),
            p.threshCutReferenceEnergy);
}

void NoiseCleaner_v0_0_2::checkModel(const ModelPtr& model) {
    const Parameters checked(model, 10, false, true);
}

NoiseCleaner_v0_0_1::NoiseCleaner_v0_0_1(ModelPtr model, std::size_t frameMs)
    : NoiseCleaner_v0_0_2(std::move(model), frameMs, true) {}

void NoiseCleaner_v0_0_1::checkModel(const ModelPtr& model) {
    const Parameters checked(model, 10, true, true);
}

}  // namespace NUVEL::NOISE_CANCELLER

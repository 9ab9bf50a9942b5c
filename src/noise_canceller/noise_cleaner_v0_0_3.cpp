// Models 0.0.3 and 0.0.4: reading the weight and the settings, checking the model, building the
// state.
#include "noise_canceller/noise_cleaner_v0_0_3.h"

#include <algorithm>
#include <string>

#include "noise_canceller/mask_settings.h"
#include "noise_canceller/network_shapes.h"
#include "utils/bands.h"
#include "utils/model_cache.h"
#include "utils/nuvel_exception.h"

namespace NUVEL::NOISE_CANCELLER {

namespace {

using NUVEL::CONTAINERS::Matrix;
using Features = NoiseCleaner_v0_0_3::Features;

const char* versionOf(Features f) {
    return f == Features::LogBandPowers ? "0.0.4" : "0.0.3";
}

}  // namespace

FrameGeometry NoiseCleaner_v0_0_3::Parameters::geometry() const {
    return FrameGeometry{sampleRate,  step,      frameLength,  coefficientNumber,
                         filterBegin, filterEnd, previewFrames};
}

NetworkWeights NoiseCleaner_v0_0_3::Parameters::network() const {
    NetworkWeights w;
    w.weightLinear = WeightLinear;
    w.weightNonLinear = WeightNonLinear;
    w.biasLinear = BaesLinear;
    w.biasNonLinear = BaesNonLinear;
    return w;
}

void NoiseCleaner_v0_0_3::Parameters::readWeights(const NUVEL::WEIGHTS::Weight& weight) {
    MU = &weight.getReference<std::vector<float>>("MU");
    SD = &weight.getReference<std::vector<float>>("SD");
    WeightLinear = &weight.getReference<std::vector<Matrix>>("WeightLinear");
    WeightNonLinear = &weight.getReference<std::vector<Matrix>>("WeightNonLinear");
    BaesLinear = &weight.getReference<std::vector<std::vector<float>>>("BaesLinear");
    BaesNonLinear = &weight.getReference<std::vector<std::vector<float>>>("BaesNonLinear");
    sampleRate = weight.getReference<int>("SampleRate");
    step = weight.getReference<int>("Step");
    filterBegin = weight.getReference<int>("FiltrBegin");
    filterEnd = weight.getReference<int>("FiltrEnd");
    frameLength = weight.getReference<int>("FrameLength");
    previewFrames = weight.getReference<int>("PreviewFrames");
    coefficientNumber = weight.getReference<int>("CoefficientNumber");
}

void NoiseCleaner_v0_0_3::Parameters::readSettings(const NUVEL::CONTAINERS::AnyMap& map,
                                                   bool warn) {
    const bool v4 = features == Features::LogBandPowers;
    const VersionSettings s(map, v4 ? "_v0_0_4" : "_v0_0_3", NumberForm::Decimal, warn);
    s.readSmoothing(shaping.smoothingCoefficient);
    s.readFlag("SMOOT_RM_MODIFY", shaping.softSquareModification);
    s.readFlag("HIGH_FREQ_SMOOT", shaping.highFrequencySmoothing);
    s.readFlag("ENABLE_CLIP_FIX", clipFix);
    if (clipFix)
        s.readClipPoint(clipPoint);
    s.readFlag("ENABLE_THRESH_CUT", threshCut);
    if (threshCut)
        s.readThreshCutRef(threshCutReferenceEnergy);
    s.readFlag("ENABLE_RM_THRESHOLD", shaping.rmThresholdOn);
    if (shaping.rmThresholdOn)
        s.readRmThreshold(shaping.rmThreshold);
    s.readFlag("ENABLE_RESCALE", rescale);
    if (rescale)
        s.readRescaleLevels(rescaleReferenceAmplitude, rescaleReferenceEnergy);
}

void NoiseCleaner_v0_0_3::Parameters::checkModel() {
    const std::string version = versionOf(features);
    const auto refuse = [&](const std::string& why) {
        NUVEL_THROW("model " + version + ": " + why);
    };
    const auto bins = static_cast<std::size_t>(filterEnd - filterBegin);
    if (features == Features::LogBandPowers) {
        if (!NUVEL::UTILS::isValidBandLayout(bins, compressRate))
            refuse("the compress rate " + std::to_string(compressRate) + " does not fit the " +
                   std::to_string(bins) + " bins of the filter range");
        bandWidth = NUVEL::UTILS::compressedBandCount(bins, compressRate);
    } else {
        bandWidth = bins;
    }
    featureWidth = bandWidth * static_cast<std::size_t>(previewFrames);

    if (MU->empty() || SD->empty())
        refuse("MU or SD is empty");
    if (std::find(SD->begin(), SD->end(), 0.0f) != SD->end())
        refuse("SD holds a zero");

    const NetworkWeights w = network();
    const std::size_t hiddenRows = lastLayerInputWidth(w);
    hiddenWidth = static_cast<std::int64_t>(hiddenRows);
    const std::size_t outputWidth = checkRecurrentNetwork(w, featureWidth, hiddenRows);
    if (outputWidth != bandWidth)
        refuse("the network gives " + std::to_string(outputWidth) + " mask values where the " +
               "features have " + std::to_string(bandWidth));
    if (!window || !fft)
        return;  // a check only
    if (window->size() != static_cast<std::size_t>(frameLength))
        refuse("the cached window has " + std::to_string(window->size()) + " values, not " +
               std::to_string(frameLength));
    if (fft->getLength() != static_cast<std::size_t>(frameLength))
        refuse("the cached FFT object has another length");
}

NoiseCleaner_v0_0_3::Parameters::Parameters(const ModelPtr& model,
                                            std::size_t frameMs,
                                            Features kind,
                                            bool checkOnly)
    : features(kind) {
    readWeights(*model->first);
    checkFraming(geometry(), versionOf(kind));
    readSettings(model->second, !checkOnly);
    const auto n = static_cast<std::size_t>(frameLength);
    if (!checkOnly) {
        window = NUVEL::UTILS::fetchOrCreateVorbisWindow(model->second, n);
        fft = NUVEL::UTILS::fetchOrCreateFFT(model->second, n);
    }
    if (kind == Features::LogBandPowers) {
        // Read under the 0.0.5 name, as the control files of 0.0.4 models set it.
        if (const auto rate = ModelSettings(model->second).readInt("NUVEL_COMPRESS_RATE_v0_0_5"))
            compressRate = *rate;
    }
    modelFrameMs = static_cast<std::size_t>(frameLength * 1000 / sampleRate);
    sessionFrameMs = frameMs;
    checkModel();
}

NoiseCleaner_v0_0_3::NoiseCleaner_v0_0_3(ModelPtr model, std::size_t frameMs)
    : NoiseCleaner_v0_0_3(std::move(model), frameMs, Features::LogMagnitudes) {}

NoiseCleaner_v0_0_3::NoiseCleaner_v0_0_3(ModelPtr model, std::size_t frameMs, Features kind)
    : NoiseCleaner(std::move(model)),
      parameters(this->model, frameMs, kind),
      framing(parameters.geometry(), frameMs),
      featureFIFO(static_cast<std::size_t>(parameters.filterEnd - parameters.filterBegin) *
                      static_cast<std::size_t>(parameters.previewFrames + 1) * 5 +
                  1),
      hidden(static_cast<std::size_t>(parameters.hiddenWidth), 0.0f),
      scratch(parameters.network(), parameters.featureWidth, hidden.size()) {
    const Parameters& p = parameters;
    const auto bins = static_cast<std::size_t>(p.coefficientNumber);
    const auto n = static_cast<std::size_t>(p.filterEnd - p.filterBegin);
    previousMask.assign(bins, 0.0f);
    mask.reserve(bins);
    scratch.reserve(hidden);
    // The features vector carries the filter range's bins, then the stacked features through
    // the network, then the (expanded) mask values.
    features.reserve(std::max({scratch.width(), n, p.featureWidth}));
    windowed.reserve(static_cast<std::size_t>(p.frameLength));
    synthesis.reserve(static_cast<std::size_t>(p.frameLength));
    spectrum.reserve(bins);
    featureFIFO.pushZeros(p.featureWidth);
    if (p.threshCut)
        energyGate = std::make_shared<NUVEL::UTILS::EnThreshold>(
            10, static_cast<std::size_t>(p.sampleRate * 4 / p.frameLength),
            p.threshCutReferenceEnergy);
    if (p.rescale)
        energyTracker = std::make_shared<NUVEL::UTILS::MeanEnergy>(
            10, static_cast<std::size_t>(p.sampleRate * 4 / p.step), p.rescaleReferenceEnergy,
            p.rescaleReferenceAmplitude * p.rescaleReferenceAmplitude);
}

void NoiseCleaner_v0_0_3::checkModel(const ModelPtr& model) {
    const Parameters checked(model, 10, Features::LogMagnitudes, true);
}

NoiseCleaner_v0_0_4::NoiseCleaner_v0_0_4(ModelPtr model, std::size_t frameMs)
    : NoiseCleaner_v0_0_3(std::move(model), frameMs, Features::LogBandPowers) {}

void NoiseCleaner_v0_0_4::checkModel(const ModelPtr& model) {
    const Parameters checked(model, 10, Features::LogBandPowers, true);
}

}  // namespace NUVEL::NOISE_CANCELLER

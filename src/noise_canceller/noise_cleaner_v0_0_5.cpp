// Model 0.0.5: reading the weight and the settings, checking the model, building the state.
#include "noise_canceller/noise_cleaner_v0_0_5.h"

#include <algorithm>
#include <ostream>
#include <string>

#include "noise_canceller/cleaner_framing.h"
#include "noise_canceller/mask_settings.h"
#include "noise_canceller/model_settings.h"
#include "noise_canceller/network_shapes.h"
#include "utils/bands.h"
#include "utils/model_cache.h"
#include "utils/nuvel_exception.h"

namespace NUVEL::NOISE_CANCELLER {

namespace {

using NUVEL::CONTAINERS::Matrix;

constexpr const char* kSuffix = "_v0_0_5";  // a literal: nothing to destroy at exit

std::string key(const char* name) {
    return std::string("NUVEL_") + name + kSuffix;
}

[[noreturn]] void refuse(const std::string& why) {
    NUVEL_THROW("model 0.0.5: " + why);
}

}  // namespace

NetworkWeights NoiseCleaner_v0_0_5::Parameters::network() const {
    NetworkWeights w;
    w.weightLinear = WeightLinear;
    w.weightNonLinear = WeightNonLinear;
    w.biasLinear = BaesLinear;
    w.biasNonLinear = BaesNonLinear;
    w.weightGRU = WeightGRU;
    w.biasGRU = BaesGRU;
    return w;
}

MaskShaping NoiseCleaner_v0_0_5::Parameters::shaping() const {
    MaskShaping s;
    s.smoothingCoefficient = smoothingCoefficient;
    s.highFrequencySmoothing = highFrequencySmoothing;
    s.softSquareModification = softSquareModification;
    s.rmThresholdOn = rmThresholdOn;
    s.rmThreshold = rmThreshold;
    s.rmForm = RmForm::InverseProduct;
    return s;
}

void NoiseCleaner_v0_0_5::Parameters::readWeights(const NUVEL::WEIGHTS::Weight& weight) {
    MU = &weight.getReference<std::vector<float>>("MU");
    SD = &weight.getReference<std::vector<float>>("SD");
    WeightLinear = &weight.getReference<std::vector<Matrix>>("WeightLinear");
    WeightNonLinear = &weight.getReference<std::vector<Matrix>>("WeightNonLinear");
    BaesLinear = &weight.getReference<std::vector<std::vector<float>>>("BaesLinear");
    BaesNonLinear = &weight.getReference<std::vector<std::vector<float>>>("BaesNonLinear");
    WeightGRU = &weight.getReference<Matrix>("WeightGRU");
    BaesGRU = &weight.getReference<std::vector<float>>("BaesGRU");
    sampleRate = weight.getReference<int>("SampleRate");
    step = weight.getReference<int>("Step");
    filterBegin = weight.getReference<int>("FiltrBegin");
    filterEnd = weight.getReference<int>("FiltrEnd");
    frameLength = weight.getReference<int>("FrameLength");
    previewFrames = weight.getReference<int>("PreviewFrames");
    coefficientNumber = weight.getReference<int>("CoefficientNumber");
}

void NoiseCleaner_v0_0_5::Parameters::checkFraming() const {
    NOISE_CANCELLER::checkFraming(FrameGeometry{sampleRate, step, frameLength, coefficientNumber,
                                                filterBegin, filterEnd, previewFrames},
                                  "0.0.5");
}

void NoiseCleaner_v0_0_5::Parameters::readSettings(const NUVEL::CONTAINERS::AnyMap& map,
                                                   bool warn) {
    const VersionSettings s(map, kSuffix, NumberForm::CLibrary, warn);
    s.readSmoothing(smoothingCoefficient);
    s.readFlag("SMOOT_RM_MODIFY", softSquareModification);
    s.readFlag("HIGH_FREQ_SMOOT", highFrequencySmoothing);
    s.readFlag("ENABLE_CLIP_FIX", clipFix);
    if (clipFix)
        s.readClipPoint(clipPoint);
    if (s.raw().isTrue(key("SKIP_FRAME"))) {
        skipFrame = true;
        skipThreshold = 0.0f;
    }
    if (s.raw().isTrue(key("VOLUME_UP"))) {
        const ModelSettings::Real percent = s.readReal(key("VOLUME_UP_PERCENT"));
        if (percent.present && percent.finite && percent.value > 0.0f && percent.value < 200.0f) {
            volumeUp = true;
            volumeUpPercent = percent.value;
            if (!clipFix) {
                s.warnings() << "WARNING: Enabled Clip fix, because VolumeUp is Enabled"
                             << std::endl;
                clipFix = true;
            }
        }
    }
    s.readFlag("ENABLE_THRESH_CUT", threshCut);
    if (threshCut)
        s.readThreshCutRef(threshCutReferenceEnergy);
    s.readFlag("ENABLE_RM_THRESHOLD", rmThresholdOn);
    if (rmThresholdOn)
        s.readRmThreshold(rmThreshold);
    s.readFlag("ENABLE_RESCALE", rescale);
    if (rescale)
        s.readRescaleLevels(rescaleReferenceAmplitude, rescaleReferenceEnergy);
}

void NoiseCleaner_v0_0_5::Parameters::checkModel() {
    const std::size_t bins = static_cast<std::size_t>(filterEnd - filterBegin);
    if (!NUVEL::UTILS::isValidBandLayout(bins, compressRate))
        refuse("the compress rate " + std::to_string(compressRate) + " does not fit the " +
               std::to_string(bins) + " bins of the filter range");
    bandWidth = NUVEL::UTILS::compressedBandCount(bins, compressRate);
    featureWidth = bandWidth * static_cast<std::size_t>(previewFrames);

    if (MU->empty() || SD->empty())
        refuse("MU or SD is empty");
    for (float sd : *SD) {
        if (sd == 0.0f)
            refuse("SD holds a zero");
    }

    const NetworkWeights w = network();
    const std::size_t hiddenRows = lastLayerInputWidth(w);
    hiddenWidth = static_cast<std::int64_t>(hiddenRows);
    const std::size_t outputWidth = checkGatedNetwork(w, featureWidth, hiddenRows);
    if (outputWidth != bandWidth)
        refuse("the network gives " + std::to_string(outputWidth) + " band values where the " +
               "compress rate " + std::to_string(compressRate) + " makes " +
               std::to_string(bandWidth));
    if (BaesNonLinear->back().size() < bandWidth)
        refuse("the last BaesNonLinear vector is shorter than the network's output");

    if (!window || !fft)
        return;  // a registration check: the session's cache is not built
    if (window->size() != static_cast<std::size_t>(frameLength))
        refuse("the cached window has " + std::to_string(window->size()) + " values, not " +
               std::to_string(frameLength));
    if (fft->getLength() != static_cast<std::size_t>(frameLength))
        refuse("the cached FFT object has another length");
}

NoiseCleaner_v0_0_5::Parameters::Parameters(const ModelPtr& model,
                                            std::size_t frameMs,
                                            bool checkOnly) {
    readWeights(*model->first);
    checkFraming();
    readSettings(model->second, !checkOnly);
    if (!checkOnly) {
        window = NUVEL::UTILS::fetchOrCreateVorbisWindow(model->second,
                                                         static_cast<std::size_t>(frameLength));
        fft = NUVEL::UTILS::fetchOrCreateFFT(model->second, static_cast<std::size_t>(frameLength));
    }
    if (const auto rate = ModelSettings(model->second).readInt(key("COMPRESS_RATE")))
        compressRate = *rate;
    modelFrameMs = static_cast<std::size_t>(frameLength * 1000 / sampleRate);
    sessionFrameMs = frameMs;
    checkModel();

    const auto rate = static_cast<std::size_t>(sampleRate);
    sessionFrameSize = frameMs <= 1000 ? frameMs * rate / 1000 : 0;
    startDelay = startDelayMs(modelFrameMs, frameMs) * rate / 1000;
}

void NoiseCleaner_v0_0_5::checkModel(const ModelPtr& model) {
    const Parameters checked(model, 10, true);
}

NoiseCleaner_v0_0_5::NoiseCleaner_v0_0_5(ModelPtr model, std::size_t frameMs)
    : NoiseCleaner(std::move(model)),
      parameters(this->model, frameMs),
      framing(FrameGeometry{parameters.sampleRate, parameters.step, parameters.frameLength,
                            parameters.coefficientNumber, parameters.filterBegin,
                            parameters.filterEnd, parameters.previewFrames},
              frameMs),
      previousMask(static_cast<std::size_t>(parameters.coefficientNumber), 0.0f),
      featureFIFO(static_cast<std::size_t>(parameters.filterEnd - parameters.filterBegin) *
                      static_cast<std::size_t>(parameters.previewFrames + 1) * 5 +
                  1),
      hidden(static_cast<std::size_t>(parameters.hiddenWidth), 0.0f),
      scratch(parameters.network(), parameters.featureWidth, hidden.size()) {
    const Parameters& p = parameters;
    scratch.reserve(hidden);
    // The features vector carries the filter range's bins, then the stacked bands through the
    // network, then the expanded mask.
    features.reserve(
        std::max(scratch.width(), static_cast<std::size_t>(p.filterEnd - p.filterBegin)));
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

}  // namespace NUVEL::NOISE_CANCELLER

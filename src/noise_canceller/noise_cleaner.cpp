#include "noise_canceller/noise_cleaner.h"

#include <limits>
#include <string>

#include "noise_canceller/noise_cleaner_v0_0_2.h"
#include "noise_canceller/noise_cleaner_v0_0_3.h"
#include "noise_canceller/noise_cleaner_v0_0_5.h"
#include "qorin-sdk/instance.h"
#include "utils/nuvel_exception.h"

namespace NUVEL::NOISE_CANCELLER {

namespace {

using Builder = std::unique_ptr<NoiseCleaner> (*)(ModelPtr, std::uint32_t);
using Checker = void (*)(const ModelPtr&);

template <typename Cleaner>
std::unique_ptr<NoiseCleaner> makeCleaner(ModelPtr model, std::uint32_t frameMs) {
    return std::make_unique<Cleaner>(std::move(model), frameMs);
}

struct Version {
    const char* text;
    Builder build;
    // What building checks, without building or printing.
    Checker check;
};

constexpr Version kVersions[] = {
    {"0.0.1", makeCleaner<NoiseCleaner_v0_0_1>, NoiseCleaner_v0_0_1::checkModel},
    {"0.0.2", makeCleaner<NoiseCleaner_v0_0_2>, NoiseCleaner_v0_0_2::checkModel},
    {"0.0.3", makeCleaner<NoiseCleaner_v0_0_3>, NoiseCleaner_v0_0_3::checkModel},
    {"0.0.4", makeCleaner<NoiseCleaner_v0_0_4>, NoiseCleaner_v0_0_4::checkModel},
    {"0.0.5", makeCleaner<NoiseCleaner_v0_0_5>, NoiseCleaner_v0_0_5::checkModel},
};

const Version& versionOf(const ModelPtr& model) {
    const std::string version = model->first->getWeightVersion();
    for (const Version& v : kVersions) {
        if (version == v.text && v.build != nullptr)
            return v;
    }
    // Reported as the factory's own refusal, whichever entry point was used.
    throw NUVEL::UTILS::NUVEL_Exception("Unsupported weight version", __FILE__, 95, "create");
}

}  // namespace

ModelPtr findWeightForSampleRate(const std::vector<ModelPtr>& models, std::int32_t rate) {
    if (models.empty())
        return {};
    ModelPtr best;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (const ModelPtr& model : models) {
        const std::int64_t sampleRate = model->first->getWeightInfo().second;
        if (sampleRate > rate)
            continue;
        const std::int64_t distance = rate - sampleRate;
        if (distance < bestDistance) {
            best = model;
            bestDistance = distance;
        }
        if (distance == 0)
            break;
    }
    return best ? best : models.front();
}

std::unique_ptr<NoiseCleaner> create(std::uint32_t inputRate,
                                     std::uint32_t frameMs,
                                     const char* modelName) {
    QorinInstanceT* instance = Instance(0);
    ModelPtr model;
    if (modelName == nullptr) {
        const std::int32_t rate =
            inputRate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                ? std::numeric_limits<std::int32_t>::max()
                : static_cast<std::int32_t>(inputRate);
        model = findWeightForSampleRate(instance->registeredModels(), rate);
    } else {
        const auto& index = instance->modelPositions();
        const auto found = index.find(modelName);
        if (found == index.end())
            NUVEL_THROW_AT("Weight with this name isn't found", 74);
        model = instance->registeredModels().at(found->second);
    }
    if (!model)
        NUVEL_THROW_AT("Weight not found ", 79);
    return buildCleaner(std::move(model), frameMs);
}

std::vector<std::string> supportedVersions() {
    std::vector<std::string> versions;
    for (const Version& v : kVersions) {
        if (v.build != nullptr)
            versions.emplace_back(v.text);
    }
    return versions;
}

std::unique_ptr<NoiseCleaner> buildCleaner(ModelPtr model, std::uint32_t frameMs) {
    return versionOf(model).build(std::move(model), frameMs);
}

void checkModel(const ModelPtr& model) {
    model->first->getWeightInfo();  // the framing every session and the choice by rate read
    const Version& v = versionOf(model);
    if (v.check != nullptr)
        v.check(model);
    else
        v.build(model, 10);
}

}  // namespace NUVEL::NOISE_CANCELLER

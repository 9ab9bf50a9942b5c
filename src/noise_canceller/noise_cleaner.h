// The noise cleaner: the abstract per-frame cleaner that every model version derives from, and
// the factory that picks a registered model for a new library session and builds the cleaner of
// its version.
//
// Threads: create() runs on the thread that opens a library session, under the library mutex (so
// the registry cannot change during the choice). cleanNoise() runs on the thread that cleans the
// session's frames, outside that mutex; a cleaner has no lock, so one cleaner is called from one
// thread at a time while different cleaners run concurrently.
//
// Ownership: a cleaner shares its model (weight and settings map) with the registry and with the
// other cleaners of that model; the library session owns its cleaner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "containers/any_map.h"
#include "utils/non_copyable.h"
#include "weights/weight.h"

namespace NUVEL::NOISE_CANCELLER {

using ModelPair = std::pair<std::shared_ptr<NUVEL::WEIGHTS::Weight>, NUVEL::CONTAINERS::AnyMap>;
using ModelPtr = std::shared_ptr<ModelPair>;

class NoiseCleaner : public NUVEL::UTILS::NonCopyMovable {
  public:
    explicit NoiseCleaner(ModelPtr model) : model(std::move(model)) {}
    virtual ~NoiseCleaner() = default;

    // Cleans one session frame in place: on entry the frame's samples at the model's rate in
    // 16-bit scale, on return the same number of cleaned samples. Returns 1 when the frame was
    // cleaned, -1 when a step of the model's pipeline failed (the frame's content is then
    // undefined and the caller passes the raw frame on). Frames must come in stream order.
    virtual int cleanNoise(std::vector<float>& frame) = 0;

    ModelPtr model;
};

// Builds the cleaner for a new session: the model registered under modelName, or, for a null
// name, the one findWeightForSampleRate() chooses for inputRate; frameMs is the session's frame
// duration, handed to the version's constructor unchanged (neither is checked here). Throws
// NUVEL_Exception on every failure ("Weight with this name isn't found", "Weight not found ",
// "Unsupported weight version", and whatever the weight and the version's constructor raise);
// never returns an empty pointer.
std::unique_ptr<NoiseCleaner> create(std::uint32_t inputRate,
                                     std::uint32_t frameMs,
                                     const char* modelName);

// The second half of create(): builds the cleaner of the model's weight version, exactly one of
// "0.0.1" to "0.0.5" (any other text throws "Unsupported weight version").
std::unique_ptr<NoiseCleaner> buildCleaner(ModelPtr model, std::uint32_t frameMs);

// Everything a session build checks of a registered model, so that registration can refuse a
// model no session could use: the weight's framing (getWeightInfo), its version and every check
// of the version's cleaner. Throws NUVEL_Exception with the reason; prints nothing and leaves
// the model unchanged (every version has a check of its own). Runs under the library mutex.
void checkModel(const ModelPtr& model);

// The weight versions buildCleaner() builds cleaners for, oldest first.
std::vector<std::string> supportedVersions();

// The default choice among the registered models (registration order): the earliest model of
// the highest sample rate not above rate, else the first model; empty only for an empty list.
// Throws (from getWeightInfo) when a model it examines has no valid rate and frame length.
ModelPtr findWeightForSampleRate(const std::vector<ModelPtr>& models, std::int32_t rate);

}  // namespace NUVEL::NOISE_CANCELLER

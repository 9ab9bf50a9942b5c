// Models for cleaner tests, built in memory from the weight writer's records: a loaded weight and
// a settings map holding the given settings as text, as registration would leave them.
#pragma once

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "noise_canceller/noise_cleaner.h"
#include "weight-writer/weight_writer.h"
#include "weights/weight.h"

namespace test_support {

using Settings = std::vector<std::pair<std::string, std::string>>;

inline NUVEL::NOISE_CANCELLER::ModelPtr loadModel(const std::string& bytes,
                                                  const Settings& settings = {}) {
    auto weight = std::make_shared<NUVEL::WEIGHTS::Weight>();
    std::istringstream in(bytes, std::ios::binary);
    if (!weight->load(in))
        throw std::runtime_error("test weight does not load");
    auto model =
        std::make_shared<NUVEL::NOISE_CANCELLER::ModelPair>(weight, NUVEL::CONTAINERS::AnyMap{});
    for (const auto& [key, value] : settings)
        model->second.add(key, std::string(value), true);
    return model;
}

// The model of dims with the compress rate its weights were built for, then settings.
inline NUVEL::NOISE_CANCELLER::ModelPtr loadModel(const weight_writer::ModelDims& dims,
                                                  Settings settings = {}) {
    settings.insert(settings.begin(), {"NUVEL_COMPRESS_RATE_v0_0_5",
                                       std::to_string(weight_writer::compressRateOf(dims))});
    return loadModel(weight_writer::buildModel(dims).bytes(), settings);
}

// A 16 kHz, 32 ms model whose mask is exactly 1 on every bin: no band grouping over all 257
// bins and an output bias of 20 (sigmoid(20)^2 rounds to 1).
inline weight_writer::ModelDims passthroughDims(int step = 256) {
    weight_writer::ModelDims d;
    d.step = step;
    d.filtrBegin = 0;
    d.filtrEnd = step + 1;
    d.compressRate = 0;
    d.outputBias = 20.0f;
    return d;
}

// The realistic size: 128 bands over bins 1..256, hidden width 96, two layers (about 77k values).
inline weight_writer::ModelDims realisticDims(std::uint32_t seed = 7) {
    weight_writer::ModelDims d;
    d.filtrBegin = 1;
    d.filtrEnd = 257;
    d.hidden = 96;
    d.layers = 2;
    d.outputBias = 0.0f;
    d.seed = seed;
    return d;
}

}  // namespace test_support

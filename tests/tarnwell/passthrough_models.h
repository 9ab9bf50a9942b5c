// Test helper: the files of a passthrough model (a mask of 1 on every bin), "passthru", the
// default of both directions at every rate from 8 kHz: passthru.bin, passthru.ctl and the models
// configuration models.json, written into `folder`.
#pragma once

#include <string>

#include "weight-writer/weight_writer.h"

// Writes the files; returns the path of models.json.
inline std::string WritePassthroughModels(const std::string& folder) {
    weight_writer::ModelDims dims;
    dims.filtrBegin = 0;
    dims.filtrEnd = 257;
    dims.compressRate = 0;
    dims.outputBias = 20.0f;  // a mask of 1 on every bin
    weight_writer::writeModel(folder, "passthru", dims);
    const std::string entry =
        R"([{"name":"passthru","config":"passthru.ctl","default":true,"minRate":8000,)"
        R"("maxRate":96001}])";
    const std::string config = folder + "/models.json";
    weight_writer::writeTextFile(
        config, R"({"models":{"inbound":)" + entry + R"(,"outbound":)" + entry + "}}");
    return config;
}

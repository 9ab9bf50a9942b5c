// The readable weight-file description (JSON) used for fixtures and by the trainer:
//
//   {"records": [
//     {"name": "Version",      "type": "string",   "value": "0.0.5"},
//     {"name": "SampleRate",   "type": "int",      "value": 16000},
//     {"name": "Gain",         "type": "float",    "value": 1.5},
//     {"name": "MU",           "type": "vector",   "value": [0.1, 0.2]},
//     {"name": "WeightGRU",    "type": "matrix",   "rows": 2, "cols": 3, "value": [1,2,3,4,5,6]},
//     {"name": "BaesLinear",   "type": "vectors",  "value": [[1,2],[3]]},
//     {"name": "WeightLinear", "type": "matrices", "value": [{"rows":1,"cols":2,"value":[1,2]}]}
//   ]}
//
// Records are written in the order given. Matrix values are row-major (element (r, c) at
// r * cols + c) and must number exactly rows * cols. Numbers may also be NaN and Infinity.
// Members not named here are ignored.
#pragma once

#include <string>

#include "weight-writer/weight_writer.h"

namespace weight_writer {

// Appends the records that json describes to out. False, with a message in error (naming the
// record index and the problem) and out unchanged, when json is malformed.
bool writeFromJson(const std::string& json, WeightWriter& out, std::string& error);

}  // namespace weight_writer

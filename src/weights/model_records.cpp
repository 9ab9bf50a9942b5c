#include "weights/model_records.h"

#include <vector>

#include "utils/nuvel_exception.h"

namespace NUVEL::WEIGHTS {
namespace {

using CONTAINERS::Matrix;

template <typename T>
bool missing(const Weight& weight, const char* name, std::string& problem) {
    if (weight.values.get<T>(name))
        return false;
    problem = std::string("record ") + name + " is missing or of another type";
    return true;
}

}  // namespace

std::string findModelProblem(const Weight& weight) {
    try {
        weight.getWeightInfo();
    } catch (const UTILS::NUVEL_Exception& e) {
        return e.getMessage();
    }
    const auto version = weight.values.get<std::string>(kVersionKey);
    if (!version)
        return "record Version is missing or of another type";
    const std::string& v = *version;
    if (v != "0.0.1" && v != "0.0.2" && v != "0.0.3" && v != "0.0.4" && v != "0.0.5")
        return "unsupported version " + v;

    std::string problem;
    for (const char* name :
         {"Step", "FiltrBegin", "FiltrEnd", "PreviewFrames", "CoefficientNumber"})
        if (missing<int>(weight, name, problem))
            return problem;
    for (const char* name : {"MU", "SD"})
        if (missing<std::vector<float>>(weight, name, problem))
            return problem;
    for (const char* name : {"WeightLinear", "WeightNonLinear"})
        if (missing<std::vector<Matrix>>(weight, name, problem))
            return problem;
    for (const char* name : {"BaesLinear", "BaesNonLinear"})
        if (missing<std::vector<std::vector<float>>>(weight, name, problem))
            return problem;
    if (v == "0.0.1" || v == "0.0.2") {
        for (const char* name : {"HeadenMultiplier", "HeadenReducer"})
            if (missing<std::vector<std::vector<float>>>(weight, name, problem))
                return problem;
        if (missing<int>(weight, "NATFrameCount", problem))
            return problem;
    }
    if (v == "0.0.5" && (missing<Matrix>(weight, "WeightGRU", problem) ||
                         missing<std::vector<float>>(weight, "BaesGRU", problem)))
        return problem;
    return {};
}

}  // namespace NUVEL::WEIGHTS

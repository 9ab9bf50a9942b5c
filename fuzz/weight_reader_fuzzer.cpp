// libFuzzer target: arbitrary bytes as a weight file. The reader must never crash, never read out
// of bounds, and never allocate more than a small multiple of the input (run with
// -malloc_limit_mb); whatever it accepts must satisfy the matrix invariant.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "utils/nuvel_exception.h"
#include "weights/model_records.h"
#include "weights/weight.h"

namespace {

using NUVEL::CONTAINERS::Matrix;

void checkMatrix(const Matrix& m) {
    if (m.data.size() != m.rows * m.cols)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size),
                          std::ios::in | std::ios::binary);
    NUVEL::WEIGHTS::Weight weight;
    if (!weight.load(in)) {
        if (!weight.values.empty())
            __builtin_trap();
        return 0;
    }
    for (const std::string& name : weight.values.names()) {
        if (const auto m = weight.values.get<Matrix>(name))
            checkMatrix(*m);
        if (const auto list = weight.values.get<std::vector<Matrix>>(name))
            for (const Matrix& m : *list)
                checkMatrix(m);
    }
    NUVEL::WEIGHTS::findModelProblem(weight);
    try {
        weight.getWeightInfo();
        weight.getWeightVersion();
    } catch (const NUVEL::UTILS::NUVEL_Exception&) {
    }
    return 0;
}

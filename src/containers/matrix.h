// Dense float matrix, row-major: element (r, c) is data[r * cols + c].
// Network layers store one row per input value and one column per output value.
#pragma once

#include <cstdint>
#include <vector>

namespace NUVEL::CONTAINERS {

struct Matrix {
    std::vector<float> data;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
};

}  // namespace NUVEL::CONTAINERS

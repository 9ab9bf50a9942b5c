#include "utils/mask_shaping.h"

#include <cmath>

namespace NUVEL::UTILS {

void squareFrom(std::vector<float>& x, std::size_t start) {
    for (std::size_t i = start; i < x.size(); ++i)
        x[i] = x[i] * x[i];
}

void softSquare(double a, double b, double c, std::vector<float>& x) {
    for (float& value : x) {
        const double v = value;
        const double d = v - c;
        const double squared = v * v / (1.0 + std::exp(-(d * b) / c));
        const double passed = v / (1.0 + std::exp((d * a) / c));
        value = static_cast<float>(squared + passed);
    }
}

}  // namespace NUVEL::UTILS

#include "utils/windows.h"

#include <cmath>
#include <numbers>

namespace NUVEL::UTILS {

void generateVorbisWindow(std::vector<float>& w) {
    const double n = static_cast<double>(w.size());
    const double step = std::numbers::pi / n;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double s = std::sin(static_cast<double>(i) * step);
        w[i] = static_cast<float>(std::sin(s * s * (std::numbers::pi / 2.0)));
    }
}

void generateHammingWindow(std::vector<float>& w) {
    const double step = 2.0 * std::numbers::pi / (static_cast<double>(w.size()) - 1.0);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<float>(0.54 - std::cos(static_cast<double>(i) * step) * 0.46);
}

void generateTriangleWindow(std::vector<float>& w) {
    const std::size_t n = w.size();
    if (n < 2)
        return;
    const std::size_t half = n / 2;
    const double len = static_cast<double>(n);
    for (std::size_t i = 0; i < half; ++i)
        w[i] = static_cast<float>(2.0 * static_cast<double>(i) / len);
    for (std::size_t i = 0; i < half; ++i)
        w[half + i] = 1.0f - static_cast<float>(2.0 * static_cast<double>(i) / len);
    if (n % 2 == 1)
        w[n - 1] = 0.0f;
}

}  // namespace NUVEL::UTILS

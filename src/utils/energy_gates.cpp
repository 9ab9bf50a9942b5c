#include "utils/energy_gates.h"

#include <algorithm>
#include <string>

#include "utils/nuvel_exception.h"
#include "utils/vector_math.h"

namespace NUVEL::UTILS {
namespace {

// Four running sums (samples i, i + 4, ...), so that the additions do not wait for each other.
// The squares of floats are exact in double; only the order of the additions differs from one
// running sum, by a few units in the 16th digit.
double meanSquare(const float* x, std::size_t n) {
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < 4; ++k) {
            const double v = x[i + k];
            part[k] += v * v;
        }
    }
    double sum = (part[0] + part[1]) + (part[2] + part[3]);
    for (; i < n; ++i) {
        const double v = x[i];
        sum += v * v;
    }
    return sum / static_cast<double>(n);
}

void checkLengths(const char* what, int K, std::size_t L) {
    if (K < 1 || L < 1)
        NUVEL_THROW(std::string(what) + ": window lengths must be at least 1 (K " +
                    std::to_string(K) + ", L " + std::to_string(L) + ")");
}

}  // namespace

EnergyWindow::EnergyWindow(std::size_t slots, std::size_t count, double value)
    : values(slots, value), used(count) {}

void EnergyWindow::replaceOldest(double value) noexcept {
    values[first] = value;
    first = (first + 1) % values.size();
}

void EnergyWindow::append(double value) noexcept {
    values[(first + used) % values.size()] = value;
    ++used;
}

EnThreshold::EnThreshold(int K, std::size_t L, float thresholdValue)
    : recentLength((checkLengths("EnThreshold", K, L), K)),
      activeLength(L),
      threshold(thresholdValue),
      recent(static_cast<std::size_t>(K), static_cast<std::size_t>(K), 0.0),
      active(L, L, 0.0) {}

float EnThreshold::update(const std::vector<float>& frame) {
    const double e = meanSquare(frame.data(), frame.size());
    const double v = e / static_cast<double>(recentLength);

    recentSum += v - recent.oldest();
    recent.replaceOldest(v);

    if (v >= threshold) {
        if (activeCount != activeLength)
            ++activeCount;
        activeSum += e - active.oldest();
        active.replaceOldest(e);
    }

    if (activeCount == 0) {
        currentGain = 1.0f;
    } else {
        const double count = static_cast<double>(activeCount);
        const double hi = activeSum / (15.0 * count);
        const double lo = activeSum / (80.0 * count);
        const double m = recentSum;
        if (m >= hi) {
            currentGain = 1.0f;
        } else if (m <= lo) {
            currentGain = 0.0f;
        } else {
            const double ramp = (m - lo) / (hi - lo);
            currentGain = static_cast<float>(ramp * ramp);
        }
    }
    return currentGain;
}

bool EnThreshold::apply(std::vector<float>& mask) const {
    if (currentGain == 1.0f)
        return true;
    if (currentGain == 0.0f) {
        std::fill(mask.begin(), mask.end(), 0.0f);
        return true;
    }
    scaleBuffer(mask.data(), mask.size(), currentGain, mask.data());
    return true;
}

MeanEnergy::MeanEnergy(int K, std::size_t L, float thresholdValue, float initial)
    : recentLength((checkLengths("MeanEnergy", K, L), K)),
      activeLength(L),
      threshold(thresholdValue),
      recent(static_cast<std::size_t>(K), static_cast<std::size_t>(K), 0.0),
      active(L, 1, initial),
      activeSum(initial) {}

float MeanEnergy::update(const float* frame, std::size_t n) {
    const double e = meanSquare(frame, n);
    const double v = e / static_cast<double>(recentLength);

    recentSum += v - recent.oldest();
    recent.replaceOldest(v);

    if (recentSum >= threshold) {
        if (active.count() < activeLength) {
            activeSum += e;
            active.append(e);
        } else {
            activeSum += e - active.oldest();
            active.replaceOldest(e);
        }
    }
    return static_cast<float>(activeSum / static_cast<double>(active.count()));
}

}  // namespace NUVEL::UTILS

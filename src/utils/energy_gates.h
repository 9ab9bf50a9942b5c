// Two trackers of frame energy (mean square of the samples, in the library's 16-bit scale)
// that the model versions use around their networks:
//   EnThreshold: the energy gate. Compares the mean energy of the last K frames with the mean
//                energy of recent active frames and yields a gain in [0, 1] that mutes the
//                mask when the input has fallen to a small part of the speech level.
//   MeanEnergy:  the level tracker. Keeps the mean energy of recent active frames, from which a
//                model derives an input gain towards a reference level.
//
// Threads: each object belongs to one cleaner and is used only by the thread that cleans that
// session's frames. Updates do not allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace NUVEL::UTILS {

// A window of the last few values of a running series, oldest first, with a fixed number of
// slots allocated at construction.
class EnergyWindow {
  public:
    // slots entries, count of them present, all equal to value.
    EnergyWindow(std::size_t slots, std::size_t count, double value);
    std::size_t count() const noexcept { return used; }
    std::size_t slots() const noexcept { return values.size(); }
    double oldest() const noexcept { return values[first]; }
    // Removes the oldest entry and appends value (the window must be full).
    void replaceOldest(double value) noexcept;
    // Appends value (the window must not be full).
    void append(double value) noexcept;

  private:
    std::vector<double> values;
    std::size_t first = 0;
    std::size_t used = 0;
};

class EnThreshold {
  public:
    // K frames of recent window, L frames of active window, activity threshold. Throws
    // NUVEL_Exception when K < 1 or L < 1.
    EnThreshold(int K, std::size_t L, float threshold);

    // Takes one analysis frame (not empty), updates both windows and returns the new gain,
    // which is also kept for apply().
    float update(const std::vector<float>& frame);

    // Applies the kept gain to mask in place: gain 1 leaves it, gain 0 zeroes it, any other
    // gain scales every element. Returns true.
    bool apply(std::vector<float>& mask) const;

    float gain() const noexcept { return currentGain; }

  private:
    std::int64_t recentLength;
    std::size_t activeLength;
    double threshold;
    EnergyWindow recent;  // the last K values e/K
    EnergyWindow active;  // the last L active-frame energies
    double recentSum = 0.0;
    double activeSum = 0.0;
    std::size_t activeCount = 0;  // active frames seen, at most L
    float currentGain = 1.0f;
};

class MeanEnergy {
  public:
    // K frames of recent window, at most L active-frame energies kept, activity threshold on
    // the recent mean energy, initial mean energy (standing for one active frame until L
    // active frames have followed it). Throws NUVEL_Exception when K < 1 or L < 1.
    MeanEnergy(int K, std::size_t L, float threshold, float initial);

    // Takes one frame of n > 0 samples, updates both windows and returns the mean active
    // energy.
    float update(const float* frame, std::size_t n);

  private:
    std::int64_t recentLength;
    std::size_t activeLength;
    double threshold;
    EnergyWindow recent;  // the last K values e/K
    EnergyWindow active;  // the kept active-frame energies
    double recentSum = 0.0;
    double activeSum;
};

}  // namespace NUVEL::UTILS

// The windows and the FFT object that all sessions of one model share, kept in the model's
// settings map under fixed keys. The first cleaner built for a model creates them; later ones
// find them and use them unchanged (a found window's length is taken as it is).
//
// Threads: call these only while building a cleaner, with the library mutex held; the map has
// no lock of its own. The returned objects never change afterwards and may be read (windows)
// and transformed through (FFT) by every session's thread at once.
//
// Ownership: the map and every cleaner that fetched an entry own it jointly.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "containers/any_map.h"
#include "utils/fft.h"

namespace NUVEL::UTILS {

inline constexpr const char* kVorbisWindowKey = "GEN_VorbisWindow";
inline constexpr const char* kHammingWindowKey = "GEN_HammingWindow";
inline constexpr const char* kTriangleWindowKey = "GEN_TriangleWindow";
inline constexpr const char* kFFTCalculatorKey = "GEN_FFTCalculator";

using WindowGenerator = void (*)(std::vector<float>&);

// Returns the float vector stored under key; when there is none, stores a vector of length
// zeros under key, fills it with generate and returns it. Throws NUVEL_Exception when key holds
// a value of another type (a model setting of that name), which would leave no window.
std::shared_ptr<std::vector<float>> fetchOrCreateWindow(NUVEL::CONTAINERS::AnyMap& settings,
                                                        const char* key,
                                                        std::size_t length,
                                                        WindowGenerator generate);

// The three windows under their keys ("GEN_VorbisWindow", "GEN_HammingWindow",
// "GEN_TriangleWindow"); the same rules as fetchOrCreateWindow.
std::shared_ptr<std::vector<float>> fetchOrCreateVorbisWindow(NUVEL::CONTAINERS::AnyMap& settings,
                                                              std::size_t length);
std::shared_ptr<std::vector<float>> fetchOrCreateHammingWindow(NUVEL::CONTAINERS::AnyMap& settings,
                                                               std::size_t length);
std::shared_ptr<std::vector<float>> fetchOrCreateTriangleWindow(NUVEL::CONTAINERS::AnyMap& settings,
                                                                std::size_t length);

// Returns the FFT object stored under "GEN_FFTCalculator"; when there is none, creates one of
// the given length (createFFT) and stores it. Throws NUVEL_Exception when the key holds a value
// of another type or createFFT refuses the length.
std::shared_ptr<FFT> fetchOrCreateFFT(NUVEL::CONTAINERS::AnyMap& settings, std::size_t length);

}  // namespace NUVEL::UTILS

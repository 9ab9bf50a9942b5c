#include "utils/model_cache.h"

#include <string>

#include "utils/nuvel_exception.h"
#include "utils/windows.h"

namespace NUVEL::UTILS {

std::shared_ptr<std::vector<float>> fetchOrCreateWindow(NUVEL::CONTAINERS::AnyMap& settings,
                                                        const char* key,
                                                        std::size_t length,
                                                        WindowGenerator generate) {
    if (auto found = settings.get<std::vector<float>>(key))
        return found;
    auto stored = settings.add(key, std::vector<float>(length, 0.0f));
    if (!stored)
        NUVEL_THROW(std::string("the model setting ") + key +
                    " takes the place of the model's window");
    stored->resize(length);
    generate(*stored);
    return stored;
}

std::shared_ptr<std::vector<float>> fetchOrCreateVorbisWindow(NUVEL::CONTAINERS::AnyMap& settings,
                                                              std::size_t length) {
    return fetchOrCreateWindow(settings, kVorbisWindowKey, length, generateVorbisWindow);
}

std::shared_ptr<std::vector<float>> fetchOrCreateHammingWindow(NUVEL::CONTAINERS::AnyMap& settings,
                                                               std::size_t length) {
    return fetchOrCreateWindow(settings, kHammingWindowKey, length, generateHammingWindow);
}

std::shared_ptr<std::vector<float>> fetchOrCreateTriangleWindow(NUVEL::CONTAINERS::AnyMap& settings,
                                                                std::size_t length) {
    return fetchOrCreateWindow(settings, kTriangleWindowKey, length, generateTriangleWindow);
}

std::shared_ptr<FFT> fetchOrCreateFFT(NUVEL::CONTAINERS::AnyMap& settings, std::size_t length) {
    if (auto found = settings.get<NUVEL::CONTAINERS::FFTPtr>(kFFTCalculatorKey); found && *found)
        return *found;
    if (settings.contains(kFFTCalculatorKey))
        NUVEL_THROW(std::string("the model setting ") + kFFTCalculatorKey +
                    " takes the place of the model's FFT object");
    std::shared_ptr<FFT> created = createFFT(length);
    NUVEL::CONTAINERS::FFTPtr copy = created;
    if (!settings.insert(kFFTCalculatorKey, std::move(copy)))
        NUVEL_THROW(std::string("cannot store the model's FFT object under ") + kFFTCalculatorKey);
    return created;
}

}  // namespace NUVEL::UTILS

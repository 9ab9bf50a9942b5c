#include "qorin-sdk/session.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "noise_canceller/noise_cleaner.h"
#include "qorin-sdk/instance.h"
#include "qorin-sdk/session_table.h"
#include "utils/denormals.h"
#include "utils/nuvel_exception.h"
#include "utils/resampler.h"
#include "utils/vector_math.h"

namespace {

constexpr float kIntoModelScale = 32768.0f;
constexpr float kOutOfModelScale = 3.0517578125e-05f;  // 1 / 32768

// Samples per frame: rate x duration / 1000 in double precision, truncated.
std::size_t frameSize(std::int64_t rate, int frameMs) {
    const double size = static_cast<double>(rate) * static_cast<double>(frameMs) / 1000.0;
    return size > 0.0 ? static_cast<std::size_t>(size) : 0;
}

// Keeps a frame at the model's scale within [-32768, 32767]; NaN becomes 0.
void clip(std::vector<float>& frame) {
    for (float& v : frame) {
        if (v >= 32767.0f)
            v = 32767.0f;
        else if (v <= -32768.0f)
            v = -32768.0f;
        else if (std::isnan(v))
            v = 0.0f;
    }
}

}  // namespace

QorinSessionT::QorinSessionT(int inRate, int outRate, int frameMs, const char* modelName)
    : QorinSessionT(NUVEL::NOISE_CANCELLER::create(static_cast<std::uint32_t>(inRate),
                                                   static_cast<std::uint32_t>(frameMs),
                                                   modelName),
                    inRate,
                    outRate,
                    frameMs) {}

QorinSessionT::QorinSessionT(std::unique_ptr<NUVEL::NOISE_CANCELLER::NoiseCleaner> made,
                             int inRate,
                             int outRate,
                             int frameMs)
    : cleaner(std::move(made)) {
    // The duration is checked after the model is chosen (so a missing model or an unsupported
    // version is what a caller hears of first), but before the resamplers: a duration of 0 would
    // give them a factor of 0/0.
    if (frameMs != 10 && frameMs != 20 && frameMs != 30 && frameMs != 40)
        NUVEL_THROW("RESAMPLER WORKS WITH WRONG FRAMEDURATION ");
    const std::int64_t modelRate = cleaner->model->first->getWeightInfo().second;
    inputFrameSize = frameSize(inRate, frameMs);
    modelFrameSize = frameSize(modelRate, frameMs);
    outputFrameSize = frameSize(outRate, frameMs);
    inputResampler = std::make_unique<Resampler>(inputFrameSize, modelFrameSize);
    outputResampler = std::make_unique<Resampler>(modelFrameSize, outputFrameSize);
    work.reserve(std::max({inputFrameSize, modelFrameSize, outputFrameSize}));
}

QorinSessionT::~QorinSessionT() {
    outputResampler.reset();
    inputResampler.reset();
    cleaner.reset();
}

bool QorinSessionT::process(const float* in,
                            std::uint32_t inCount,
                            float* out,
                            std::uint32_t outCount) {
    if (!in || !out || inCount != inputFrameSize || outCount != outputFrameSize) {
        std::cerr << "ERROR input dataSize or output dataSize is wrong \n input size must be "
                  << inputFrameSize << "\n output size must be " << outputFrameSize << std::endl;
        return false;
    }
    if (busy.exchange(true, std::memory_order_acquire)) {
        std::cerr << "ERROR the session is being cleaned on another thread" << std::endl;
        return false;
    }
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false, std::memory_order_release); }
    } release{busy};
    const NUVEL::UTILS::FlushDenormals flush;
    return clean(in, out);
}

bool QorinSessionT::clean(const float* in, float* out) {
    const auto inCount = static_cast<std::uint32_t>(inputFrameSize);
    work.resize(inCount);
    NUVEL::UTILS::scaleBuffer(in, inCount, kIntoModelScale, work.data());
    if (inputResampler->process(work, resampled) > 0)
        work.swap(resampled);
    clip(work);

    if (cleaner->cleanNoise(work) < 0 || work.size() != modelFrameSize)
        return false;

    if (outputResampler->process(work, resampled) > 0)
        work.swap(resampled);
    clip(work);
    if (work.size() != outputFrameSize)
        return false;
    NUVEL::UTILS::scaleBuffer(work.data(), outputFrameSize, kOutOfModelScale, out);
    return true;
}

std::shared_ptr<QorinSessionT> makeSession(int inRate,
                                           int outRate,
                                           int frameMs,
                                           const char* modelName) {
    return std::make_shared<QorinSessionT>(inRate, outRate, frameMs, modelName);
}

QorinSessionT* QorinInstanceT::createSession(int inRate,
                                             int outRate,
                                             int frameMs,
                                             const char* modelName) {
    return sessionTable().publish(makeSession(inRate, outRate, frameMs, modelName));
}

#include "twtransformer.h"

#include <cmath>

#include "tw7logger.h"

using Tarnwell::PcmFormat;

std::shared_ptr<TWTransformer> TWTransformer::Create(const WAVEFORMATEX* in,
                                                     const WAVEFORMATEX* out) {
    return std::make_shared<TWTransformer>(in, out);
}

TWTransformer::TWTransformer(const WAVEFORMATEX* in, const WAVEFORMATEX* out) {
    const bool inOk = Tarnwell::CheckWaveFormat(in, in_) == nullptr;
    const bool outOk = Tarnwell::CheckWaveFormat(out, out_) == nullptr;
    const bool formatsOk = inOk && outOk;
    // The log shows the blocks' own channels and rates, also of a refused format.
    const int inChannels = in != nullptr ? in->nChannels : 0;
    const int outChannels = out != nullptr ? out->nChannels : 0;
    const int inSampleRate = in != nullptr ? static_cast<int>(in->nSamplesPerSec) : 0;
    const int outSampleRate = out != nullptr ? static_cast<int>(out->nSamplesPerSec) : 0;
    uint32_t inRate = in_.rate;
    uint32_t outRate = out_.rate;
    if (formatsOk && in_.rate != out_.rate && (in_.IsMonoFloat() || out_.IsMonoFloat())) {
        resampler_ = std::make_shared<Resampler>(in_.rate, out_.rate);
        resampleFirst_ = in_.IsMonoFloat();
        if (resampleFirst_) {
            // The resampled block at the output rate: one second of input and the slack.
            scratch_.resize(static_cast<size_t>(out_.rate) + kResamplerSlack);
            inRate = outRate;
        } else {
            // The converted block, mono float at the input rate: one second.
            scratch_.resize(in_.rate);
            outRate = inRate;
        }
        converter_.emplace(in_, out_);
    } else if (formatsOk && in_.rate == out_.rate) {
        converter_.emplace(in_, out_);
    }
    TWTRACE(Tarnwell::TW_LEVEL_DEBUG,
            L"TWTransformer # rs: %f (%s) # inFmt: %d, inCh: %d, inSrL: %d (%d) # outFmt: %d, "
            L"outCh: %d, outSrL: %d (%d)",
            Factor(), resampleFirst_ ? L"true" : L"false", static_cast<int>(in_.format), inChannels,
            inSampleRate, static_cast<int>(inRate), static_cast<int>(out_.format), outChannels,
            outSampleRate, static_cast<int>(outRate));
}

uint32_t TWTransformer::Convert(uint32_t frames,
                                const void* in,
                                uint32_t inBytes,
                                void* out,
                                uint32_t outBytes) {
    if (!converter_)
        return 0;
    return converter_->Convert(frames, in, inBytes, out, outBytes);
}

uint32_t TWTransformer::Transform(uint32_t frames,
                                  const void* in,
                                  uint32_t inBytes,
                                  void* out,
                                  uint32_t outBytes) {
    if (!converter_ || frames == 0)
        return 0;
    if (!resampler_)
        return Convert(frames, in, inBytes, out, outBytes);

    const double expected = std::ceil(static_cast<double>(frames) * resampler_->getFactor());
    if (resampleFirst_) {
        if (static_cast<uint64_t>(frames) * sizeof(float) > inBytes ||
            expected + kResamplerSlack > static_cast<double>(scratch_.size()))
            return 0;
        const int n = resampler_->process(static_cast<const float*>(in), frames, scratch_.data(),
                                          static_cast<uint32_t>(scratch_.size()));
        if (n <= 0)
            return 0;
        return Convert(static_cast<uint32_t>(n), scratch_.data(),
                       static_cast<uint32_t>(scratch_.size() * sizeof(float)), out, outBytes);
    }
    const uint32_t converted = Convert(frames, in, inBytes, scratch_.data(),
                                       static_cast<uint32_t>(scratch_.size() * sizeof(float)));
    if (converted == 0)
        return 0;
    const uint32_t room = outBytes / sizeof(float);
    if (expected > static_cast<double>(room))
        return 0;
    const int n = resampler_->process(scratch_.data(), converted, static_cast<float*>(out), room);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

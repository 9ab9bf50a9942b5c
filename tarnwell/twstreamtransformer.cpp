#include "twstreamtransformer.h"

TWStreamTransformerImpl::TWStreamTransformerImpl(const WAVEFORMATEX* capture,
                                                 const WAVEFORMATEX* render,
                                                 const WAVEFORMATEX* nc) {
    captureToNC_ = TWTransformer::Create(capture, nc);
    ncToRender_ = TWTransformer::Create(nc, render);
    const uint32_t rate = capture != nullptr ? capture->nSamplesPerSec : 0;
    WAVEFORMATEX mono{};
    mono.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    mono.nChannels = 1;
    mono.nSamplesPerSec = rate;
    mono.nAvgBytesPerSec = rate * 4;
    mono.nBlockAlign = 4;
    mono.wBitsPerSample = 32;
    mono.cbSize = 0;
    captureToMono_ = TWTransformer::Create(capture, &mono);
    monoToRender_ = TWTransformer::Create(&mono, render);
    if (captureToMono_->IsValid())
        mono_.resize(rate);
}

bool TWStreamTransformerImpl::IsValid() const {
    return captureToNC_->IsValid() && ncToRender_->IsValid() && captureToMono_->IsValid() &&
           monoToRender_->IsValid();
}

uint32_t TWStreamTransformerImpl::TransformCaptureToRender(uint32_t frames,
                                                           const void* in,
                                                           uint32_t inBytes,
                                                           void* out,
                                                           uint32_t outBytes) {
    const auto monoBytes = static_cast<uint32_t>(mono_.size() * sizeof(float));
    monoFrames_ = captureToMono_->Transform(frames, in, inBytes, mono_.data(), monoBytes);
    if (monoFrames_ == 0)
        return 0;
    return monoToRender_->Transform(monoFrames_, mono_.data(), monoBytes, out, outBytes);
}

uint32_t TWStreamTransformerImpl::TransformCaptureToNC(uint32_t frames,
                                                       const void* in,
                                                       uint32_t inBytes,
                                                       void* out,
                                                       uint32_t outBytes) {
    return captureToNC_->Transform(frames, in, inBytes, out, outBytes);
}

uint32_t TWStreamTransformerImpl::TransformNCToRender(uint32_t frames,
                                                      const void* in,
                                                      uint32_t inBytes,
                                                      void* out,
                                                      uint32_t outBytes) {
    return ncToRender_->Transform(frames, in, inBytes, out, outBytes);
}

const float* TWStreamTransformerImpl::CapturedMono(uint32_t* frames) const {
    *frames = monoFrames_;
    return mono_.data();
}

// The four conversions of a stream session, between the capture format, the working format of
// the noise suppression (16 kHz mono float) and the render format:
//   TransformCaptureToRender  capture -> mono float at the capture rate -> render (suppression off)
//   TransformCaptureToNC      capture -> working format
//   TransformNCToRender       working format -> render
// Each takes `frames` input frames at `in` (inBytes readable), writes into `out` (outBytes
// writable) and returns the output frames written, 0 for nothing (a failure, too small a buffer,
// or a resampler that has not delivered yet).
//
// Threads: built on the dispatcher thread, then used by one session worker thread only. All
// buffers are sized at construction; the conversions allocate nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "twplatform.h"
#include "twtransformer.h"

namespace Tarnwell {

class TWStreamTransformer {
  public:
    virtual ~TWStreamTransformer() = default;
    virtual uint32_t TransformCaptureToRender(uint32_t frames,
                                              const void* in,
                                              uint32_t inBytes,
                                              void* out,
                                              uint32_t outBytes) = 0;
    virtual uint32_t TransformCaptureToNC(uint32_t frames,
                                          const void* in,
                                          uint32_t inBytes,
                                          void* out,
                                          uint32_t outBytes) = 0;
    virtual uint32_t TransformNCToRender(uint32_t frames,
                                         const void* in,
                                         uint32_t inBytes,
                                         void* out,
                                         uint32_t outBytes) = 0;
    // The mono float block (at the capture rate) of the last TransformCaptureToRender, valid until
    // the next call; *frames is 0 when that call failed.
    virtual const float* CapturedMono(uint32_t* frames) const = 0;
};

}  // namespace Tarnwell

class TWStreamTransformerImpl : public Tarnwell::TWStreamTransformer {
  public:
    // The formats are only read here. The recording session passes the working format as render.
    TWStreamTransformerImpl(const WAVEFORMATEX* capture,
                            const WAVEFORMATEX* render,
                            const WAVEFORMATEX* nc);

    // True when all four conversions can run.
    bool IsValid() const;

    uint32_t TransformCaptureToRender(uint32_t frames,
                                      const void* in,
                                      uint32_t inBytes,
                                      void* out,
                                      uint32_t outBytes) override;
    uint32_t TransformCaptureToNC(uint32_t frames,
                                  const void* in,
                                  uint32_t inBytes,
                                  void* out,
                                  uint32_t outBytes) override;
    uint32_t TransformNCToRender(uint32_t frames,
                                 const void* in,
                                 uint32_t inBytes,
                                 void* out,
                                 uint32_t outBytes) override;
    const float* CapturedMono(uint32_t* frames) const override;

  private:
    std::shared_ptr<TWTransformer> captureToNC_;
    std::shared_ptr<TWTransformer> ncToRender_;
    std::shared_ptr<TWTransformer> captureToMono_;
    std::shared_ptr<TWTransformer> monoToRender_;
    std::vector<float> mono_;  // one second of mono float at the capture rate
    uint32_t monoFrames_ = 0;
};

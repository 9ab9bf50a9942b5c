// One conversion of an audio stream from one wave format to another: sample format, channel
// layout (SampleConverter, twsampleconverter.h) and sample rate (the library's Resampler).
//
// With equal rates only the sample converter runs. With different rates one of the two sides must
// be mono float, because the resampler works on one channel of float: when the input is mono float
// the block is resampled first and then converted at the output rate; otherwise it is converted
// first (to mono float at the input rate) and then resampled. A pair of formats that fits neither
// case, or a format that CheckWaveFormat refuses, makes a transformer that converts nothing.
//
// State: the resampler keeps its filter state between calls, so consecutive blocks resample as one
// continuous signal; the sample converter keeps none.
//
// Threads: one session worker thread uses a transformer; it has no lock. Built on the dispatcher
// thread. All memory is taken at construction (one second of the intermediate signal): a
// conversion allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "twplatform.h"
#include "twsampleconverter.h"
#include "utils/resampler.h"

class TWTransformer {
  public:
    // Room, in samples, for what a resampler may deliver beyond one block times its factor (the
    // samples it held back from earlier blocks).
    static constexpr uint32_t kResamplerSlack = 1024;

    // The room a caller gives a resampling conversion for blocks of up to one second of input:
    // one second of the output format and the slack, in bytes.
    static uint32_t OutputRoomBytes(const WAVEFORMATEX* out) {
        return out == nullptr ? 0 : (out->nSamplesPerSec + kResamplerSlack) * out->nBlockAlign;
    }

    static std::shared_ptr<TWTransformer> Create(const WAVEFORMATEX* in, const WAVEFORMATEX* out);

    // Checks both formats and traces (debug level) the configuration. The blocks are only read
    // here; nothing keeps a pointer to them.
    TWTransformer(const WAVEFORMATEX* in, const WAVEFORMATEX* out);

    TWTransformer(const TWTransformer&) = delete;
    TWTransformer& operator=(const TWTransformer&) = delete;

    // False when the formats cannot be converted: every conversion then returns 0.
    bool IsValid() const { return converter_.has_value(); }

    // Sample-format and channel conversion at the configured rate (no resampling): `frames` frames
    // from `in` (inBytes readable) into `out` (outBytes writable). Returns the frames written:
    // `frames`, or 0 when invalid, when frames is 0 or when either buffer is too small.
    uint32_t Convert(uint32_t frames,
                     const void* in,
                     uint32_t inBytes,
                     void* out,
                     uint32_t outBytes);

    // The whole conversion. Returns the output frames written (0 on failure or when the
    // resampler delivered nothing yet). Each stage checks the room it writes into.
    uint32_t Transform(uint32_t frames,
                       const void* in,
                       uint32_t inBytes,
                       void* out,
                       uint32_t outBytes);

    // The resampler's factor (output rate / input rate), 0 without a resampler.
    double Factor() const { return resampler_ ? resampler_->getFactor() : 0.0; }
    bool ResampleFirst() const { return resampleFirst_; }
    const Tarnwell::PcmFormat& InputFormat() const { return in_; }
    const Tarnwell::PcmFormat& OutputFormat() const { return out_; }

  private:
    Tarnwell::PcmFormat in_;
    Tarnwell::PcmFormat out_;
    std::optional<Tarnwell::SampleConverter> converter_;  // at the configured rate
    std::shared_ptr<Resampler> resampler_;                // only when the rates differ
    bool resampleFirst_ = false;
    std::vector<float> scratch_;  // the mono float signal between the two stages
};

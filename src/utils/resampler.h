// Fixed-ratio sample-rate conversion over libresample.
//
// Two users, two forms:
//  - library sessions build one from two frame sizes and call the frame-wise form, which turns
//    every input frame into exactly one output frame (converted samples that arrive early are held
//    back; the very first frame is padded at its front with zeros);
//  - the stream transformers build one from two sample rates and call the raw form, which writes
//    whatever the converter delivers into the caller's buffer.
//
// Threads: an object is used by one thread at a time (any thread). It owns its converter and
// closes it on destruction. The end of a stream is never flushed: the last samples inside the
// converter's look-ahead are never delivered.
#pragma once

#include <cstdint>
#include <vector>

class Resampler {
  public:
    // in, out: input and output frame sizes (or rates); the conversion factor is out / in.
    // A factor that is not a positive finite number leaves the converter unopened; such an
    // object produces nothing (the raw form returns 0, the frame-wise form hands out zeros).
    Resampler(std::uint64_t in, std::uint64_t out);
    ~Resampler();

    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    Resampler(Resampler&&) = delete;
    Resampler& operator=(Resampler&&) = delete;

    // Frame-wise form: out receives exactly in.size() * factor samples (truncated). Returns the
    // number of samples the converter produced during this call. With factor 1 the frame is copied
    // and its size returned.
    int process(const std::vector<float>& in, std::vector<float>& out);

    // Raw form: writes at most outCapacity converted samples to out and returns how many it wrote.
    // outCapacity must hold what the input yields (about inCount * factor, plus what the converter
    // held back, plus one); input that cannot be taken for lack of room is dropped.
    int process(const float* in, std::uint32_t inCount, float* out, std::uint32_t outCapacity);

    double getFactor() const noexcept { return factor; }

  private:
    // Feeds inCount samples to the converter, writing at most room samples to out. Returns the
    // number of samples produced.
    int feed(const float* in, int inCount, float* out, int room);

    void* converter = nullptr;
    double factor;
    double inputSize;
    double outputSize;
    std::int32_t spare = 1024;
    std::int32_t held = 0;
    bool first = true;
    std::vector<float> holdover;
};

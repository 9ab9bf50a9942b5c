// The real FFT of one fixed length that every model version uses on its analysis frames.
//
// Two transforms stand behind the interface: libavutil's real FFT (av_tx, SIMD kernels chosen at
// run time) for the even lengths it serves well, N/2 = 2^a * m with m one of 1, 3, 5, 15 and
// N >= 16 (30 and 32 ms frames at 8, 16 and 32 kHz, 32 ms frames at 48 kHz), and
// kissfft's complex transform for every other length. createFFT() picks one.
//
// Forward: N real samples -> the N/2 + 1 non-redundant bins 0..N/2 (N/2 rounded down),
// X[k] = sum_n x[n] e^(-2 pi i k n / N), not scaled. Backward: N/2 + 1 bins -> N real samples,
// the missing bins taken as the conjugates of the given ones (the imaginary parts of bin 0 and,
// for even N, bin N/2 are ignored), scaled by 1/N, so backward(forward(x)) == x. Transforms run
// out of place on the caller's buffers. Any N >= 1 works; even lengths take the faster path.
//
// Threads: one object is shared by every session of a model and transformed through by several
// threads at once. The object never changes after createFFT() returns: each call works only on
// the buffers passed to it and on scratch memory (and, on av_tx, transform plans) of the calling
// thread, so all four operations may run concurrently on one object without a lock. What a
// thread set up is released when it ends.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "utils/non_copyable.h"

namespace NUVEL::UTILS {

class FFT : public NonCopyMovable {
  public:
    virtual ~FFT() = default;

    // Reads N floats from in and writes N/2 + 1 bins to out. Returns false, writing nothing,
    // when inCount < N or outCount < N/2 + 1. The calling thread's scratch memory is allocated
    // on its first transform (and grows on its first transform of a larger N), and on av_tx its
    // plan for N and the direction on its first transform of that length; only then can
    // std::bad_alloc come out. The same holds for the three other operations.
    virtual bool computeForward(const float* in,
                                std::size_t inCount,
                                std::complex<float>* out,
                                std::size_t outCount) const = 0;
    // Resizes out to N/2 + 1, then computeForward(in.data(), in.size(), ...).
    bool forward(const std::vector<float>& in, std::vector<std::complex<float>>& out) const;
    // Reads N/2 + 1 bins from in and writes N samples scaled by 1/N to out. Returns false,
    // writing nothing, when inCount < N/2 + 1 or outCount < N.
    virtual bool computeBackward(const std::complex<float>* in,
                                 std::size_t inCount,
                                 float* out,
                                 std::size_t outCount) const = 0;
    // Resizes out to N, then computeBackward(in.data(), in.size(), ...).
    bool backward(const std::vector<std::complex<float>>& in, std::vector<float>& out) const;

    // N, fixed at creation.
    std::size_t getLength() const noexcept { return length; }
    // N/2 + 1.
    std::size_t binCount() const noexcept { return length / 2 + 1; }

  protected:
    explicit FFT(std::size_t n) : length(n) {}

  private:
    const std::size_t length;
};

// Plans a transform of length n: on av_tx when it serves n, else on kissfft. Throws
// NUVEL_Exception when no plan can be made (n of 0, a length the FFT library cannot take, or the
// library failing to set up), std::bad_alloc when memory runs out. Call it where allocation is
// allowed (cleaner construction).
std::shared_ptr<FFT> createFFT(std::size_t n);

// The two transforms on their own, for tests and benchmarks that compare them. createKissFFT
// throws as createFFT does; createAvTxFFT returns null for a length that av_tx does not serve
// (see above) and throws NUVEL_Exception when av_tx cannot plan one it should.
std::shared_ptr<FFT> createKissFFT(std::size_t n);
std::shared_ptr<FFT> createAvTxFFT(std::size_t n);

}  // namespace NUVEL::UTILS

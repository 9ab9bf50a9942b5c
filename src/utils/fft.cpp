// The real FFT over kissfft's complex transform.
//
// kissfft's own real transform keeps a scratch buffer inside its configuration, so one
// configuration cannot serve two threads at once. The complex transform, run out of place,
// only reads its configuration (twiddles and factors). So the real transform is built here on
// top of it, with the scratch memory belonging to the calling thread:
//   even N: the N real samples are packed as N/2 complex values (even samples real, odd samples
//           imaginary), transformed with N/2 points and split into the N/2 + 1 bins with
//           precomputed twiddles e^(-2 pi i k / N); the backward transform runs the same steps
//           in reverse;
//   odd N:  the samples go through an N-point complex transform with zero imaginary parts.

#include "utils/fft.h"

#include <kiss_fft.h>

#include <climits>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "utils/nuvel_exception.h"
#include "utils/per_thread.h"
#include "utils/process_lifetime.h"

namespace NUVEL::UTILS {
namespace {

struct KissConfigDeleter {
    void operator()(kiss_fft_state* cfg) const noexcept { kiss_fft_free(cfg); }
};
using KissConfig = std::unique_ptr<kiss_fft_state, KissConfigDeleter>;

KissConfig planComplex(std::size_t points, bool inverse) {
    KissConfig cfg(kiss_fft_alloc(static_cast<int>(points), inverse ? 1 : 0, nullptr, nullptr));
    if (!cfg)
        NUVEL_THROW("cannot plan an FFT of " + std::to_string(points) + " points");
    return cfg;
}

using Scratch = std::vector<kiss_fft_cpx>;

// Scratch memory of the calling thread, shared by every FFT object the thread uses (a
// transform never calls another). Grows to the largest size needed, then stays. The key is never
// deleted (utils/process_lifetime.h): threads that go on cleaning during exit keep their scratch.
kiss_fft_cpx* threadScratch(std::size_t count) {
    static ProcessLifetime<PerThread<Scratch>> scratches;
    Scratch& scratch = scratches.value.current();
    if (scratch.size() < count)
        scratch.resize(count);
    return scratch.data();
}

inline std::complex<float> toComplex(const kiss_fft_cpx& c) {
    return {c.r, c.i};
}

class FFT_KISS final : public FFT {
  public:
    explicit FFT_KISS(std::size_t n)
        : FFT(n),
          even(n % 2 == 0),
          points(even ? n / 2 : n),
          scale(static_cast<float>(1.0 / static_cast<double>(n))) {
        forwardPlan = planComplex(points, false);
        backwardPlan = planComplex(points, true);
        if (even) {
            twiddles.resize(points);
            for (std::size_t k = 0; k < points; ++k) {
                const double phase =
                    -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
                twiddles[k] = {static_cast<float>(std::cos(phase)),
                               static_cast<float>(std::sin(phase))};
            }
        }
    }

    bool computeForward(const float* in,
                        std::size_t inCount,
                        std::complex<float>* out,
                        std::size_t outCount) const override {
        if (in == nullptr || out == nullptr || inCount < getLength() || outCount < binCount())
            return false;
        if (even)
            forwardEven(in, out);
        else
            forwardOdd(in, out);
        return true;
    }

    bool computeBackward(const std::complex<float>* in,
                         std::size_t inCount,
                         float* out,
                         std::size_t outCount) const override {
        if (in == nullptr || out == nullptr || inCount < binCount() || outCount < getLength())
            return false;
        if (even)
            backwardEven(in, out);
        else
            backwardOdd(in, out);
        return true;
    }

  private:
    void forwardEven(const float* in, std::complex<float>* out) const {
        const std::size_t m = points;
        kiss_fft_cpx* packed = threadScratch(2 * m);
        kiss_fft_cpx* spectrum = packed + m;
        for (std::size_t j = 0; j < m; ++j)
            packed[j] = {in[2 * j], in[2 * j + 1]};
        kiss_fft(forwardPlan.get(), packed, spectrum);

        // Z = E + iO with E, O the spectra of the even and odd samples; X[k] = E[k] + W^k O[k].
        const kiss_fft_cpx z0 = spectrum[0];
        out[0] = {z0.r + z0.i, 0.0f};
        out[m] = {z0.r - z0.i, 0.0f};
        for (std::size_t k = 1; k < m; ++k) {
            const std::complex<float> a = toComplex(spectrum[k]);
            const std::complex<float> b = std::conj(toComplex(spectrum[m - k]));
            const std::complex<float> e = 0.5f * (a + b);
            const std::complex<float> d = a - b;
            const std::complex<float> o(0.5f * d.imag(), -0.5f * d.real());  // (a - b) / 2i
            out[k] = e + twiddles[k] * o;
        }
    }

    void backwardEven(const std::complex<float>* in, float* out) const {
        const std::size_t m = points;
        kiss_fft_cpx* packed = threadScratch(2 * m);
        kiss_fft_cpx* signal = packed + m;
        // 2Z[k] = (X[k] + conj X[m-k]) + i (X[k] - conj X[m-k]) conj(W^k); the factor 2 and
        // the 1/m of the inverse make the 1/N scale applied below.
        const float x0 = in[0].real();
        const float xm = in[m].real();
        packed[0] = {x0 + xm, x0 - xm};
        for (std::size_t k = 1; k < m; ++k) {
            const std::complex<float> a = in[k];
            const std::complex<float> b = std::conj(in[m - k]);
            const std::complex<float> e = a + b;
            const std::complex<float> o = (a - b) * std::conj(twiddles[k]);
            packed[k] = {e.real() - o.imag(), e.imag() + o.real()};
        }
        kiss_fft(backwardPlan.get(), packed, signal);
        for (std::size_t j = 0; j < m; ++j) {
            out[2 * j] = signal[j].r * scale;
            out[2 * j + 1] = signal[j].i * scale;
        }
    }

    void forwardOdd(const float* in, std::complex<float>* out) const {
        const std::size_t n = points;
        kiss_fft_cpx* buffer = threadScratch(2 * n);
        kiss_fft_cpx* spectrum = buffer + n;
        for (std::size_t j = 0; j < n; ++j)
            buffer[j] = {in[j], 0.0f};
        kiss_fft(forwardPlan.get(), buffer, spectrum);
        const std::size_t bins = binCount();
        for (std::size_t k = 0; k < bins; ++k)
            out[k] = toComplex(spectrum[k]);
        out[0].imag(0.0f);
    }

    void backwardOdd(const std::complex<float>* in, float* out) const {
        const std::size_t n = points;
        kiss_fft_cpx* spectrum = threadScratch(2 * n);
        kiss_fft_cpx* signal = spectrum + n;
        spectrum[0] = {in[0].real(), 0.0f};
        for (std::size_t k = 1; k < binCount(); ++k) {
            spectrum[k] = {in[k].real(), in[k].imag()};
            spectrum[n - k] = {in[k].real(), -in[k].imag()};
        }
        kiss_fft(backwardPlan.get(), spectrum, signal);
        for (std::size_t j = 0; j < n; ++j)
            out[j] = signal[j].r * scale;
    }

    const bool even;
    const std::size_t points;  // length of the complex transform
    const float scale;         // 1/N
    KissConfig forwardPlan;
    KissConfig backwardPlan;
    std::vector<std::complex<float>> twiddles;  // e^(-2 pi i k / N), k < N/2 (even N only)
};

}  // namespace

std::shared_ptr<FFT> createKissFFT(std::size_t n) {
    if (n == 0)
        NUVEL_THROW("cannot plan an FFT of length 0");
    if (n > static_cast<std::size_t>(INT_MAX))
        NUVEL_THROW("cannot plan an FFT of length " + std::to_string(n));
    return std::make_shared<FFT_KISS>(n);
}

bool FFT::forward(const std::vector<float>& in, std::vector<std::complex<float>>& out) const {
    out.resize(binCount());
    return computeForward(in.data(), in.size(), out.data(), out.size());
}

bool FFT::backward(const std::vector<std::complex<float>>& in, std::vector<float>& out) const {
    out.resize(getLength());
    return computeBackward(in.data(), in.size(), out.data(), out.size());
}

std::shared_ptr<FFT> createFFT(std::size_t n) {
    if (auto fast = createAvTxFFT(n))
        return fast;
    return createKissFFT(n);
}

}  // namespace NUVEL::UTILS

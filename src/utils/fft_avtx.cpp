// The real FFT over libavutil's av_tx real transform.
//
// An av_tx context may keep work memory of its own (its mixed-radix transforms do), so one
// context cannot serve two threads at once. Each thread therefore plans its own contexts, on its
// first transform of a length and direction, and keeps them until it ends; the FFT object holds
// only the length. The thread's state is a PerThread object (utils/per_thread.h), freed when the
// thread ends: a thread_local object with a destructor is not safe on Windows. The SIMD kernels
// want aligned buffers: samples and bins pass through aligned scratch memory of the calling
// thread, which also keeps the caller's spectrum intact (the backward transform overwrites its
// input).

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include <algorithm>
#include <climits>
#include <complex>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "utils/fft.h"
#include "utils/nuvel_exception.h"
#include "utils/per_thread.h"
#include "utils/process_lifetime.h"

namespace NUVEL::UTILS {
namespace {

// The complex lengths (N/2) av_tx serves with its own kernels: a power of two times 1, 3, 5 or
// 15. Others would fall to its slow generic transform.
bool servedLength(std::size_t n) {
    if (n < 16 || n % 2 != 0 || n > static_cast<std::size_t>(INT_MAX))
        return false;
    std::size_t m = n / 2;
    while (m % 2 == 0)
        m /= 2;
    return m == 1 || m == 3 || m == 5 || m == 15;
}

struct Plan {
    int length = 0;
    bool inverse = false;
    AVTXContext* context = nullptr;
    av_tx_fn run = nullptr;
};

// Plans a transform of n samples; the backward one scaled by 1/n. False when av_tx refuses.
bool makePlan(int n, bool inverse, Plan& plan) {
    const float scale = inverse ? static_cast<float>(1.0 / static_cast<double>(n)) : 1.0f;
    plan.length = n;
    plan.inverse = inverse;
    plan.context = nullptr;
    if (av_tx_init(&plan.context, &plan.run, AV_TX_FLOAT_RDFT, inverse ? 1 : 0, n, &scale, 0) < 0 ||
        plan.context == nullptr || plan.run == nullptr) {
        av_tx_uninit(&plan.context);
        return false;
    }
    return true;
}

struct AvFree {
    void operator()(void* p) const noexcept { av_free(p); }
};

// A thread's plans and aligned scratch memory.
class ThreadState {
  public:
    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState() {
        for (Plan& p : plans)
            av_tx_uninit(&p.context);
    }

    // Throws std::bad_alloc when a plan cannot be made (the length was planned once already, at
    // the object's creation, so only memory can be missing).
    const Plan& plan(int n, bool inverse) {
        for (const Plan& p : plans)
            if (p.length == n && p.inverse == inverse)
                return p;
        plans.reserve(plans.size() + 1);
        Plan made;
        if (!makePlan(n, inverse, made))
            throw std::bad_alloc();
        plans.push_back(made);
        return plans.back();
    }

    // Two aligned areas of at least bytes each.
    void scratch(std::size_t bytes, void*& a, void*& b) {
        if (capacity < bytes) {
            std::unique_ptr<void, AvFree> first(av_malloc(bytes));
            std::unique_ptr<void, AvFree> second(av_malloc(bytes));
            if (!first || !second)
                throw std::bad_alloc();
            areaA = std::move(first);
            areaB = std::move(second);
            capacity = bytes;
        }
        a = areaA.get();
        b = areaB.get();
    }

  private:
    std::vector<Plan> plans;
    std::unique_ptr<void, AvFree> areaA, areaB;
    std::size_t capacity = 0;
};

// The calling thread's state, made on its first transform. The key is never deleted
// (utils/process_lifetime.h): threads that go on cleaning during exit keep their state.
ThreadState& threadState() {
    static ProcessLifetime<PerThread<ThreadState>> states;
    return states.value.current();
}

class FFT_AVTX final : public FFT {
  public:
    explicit FFT_AVTX(std::size_t n) : FFT(n), length(static_cast<int>(n)) {}

    bool computeForward(const float* in,
                        std::size_t inCount,
                        std::complex<float>* out,
                        std::size_t outCount) const override {
        if (in == nullptr || out == nullptr || inCount < getLength() || outCount < binCount())
            return false;
        ThreadState& t = threadState();
        const Plan& p = t.plan(length, false);
        void* samples = nullptr;
        void* bins = nullptr;
        t.scratch(scratchBytes(), samples, bins);
        std::memcpy(samples, in, getLength() * sizeof(float));
        p.run(p.context, bins, samples, sizeof(float));
        std::memcpy(static_cast<void*>(out), bins, binCount() * sizeof(std::complex<float>));
        out[0].imag(0.0f);
        out[binCount() - 1].imag(0.0f);
        return true;
    }

    bool computeBackward(const std::complex<float>* in,
                         std::size_t inCount,
                         float* out,
                         std::size_t outCount) const override {
        if (in == nullptr || out == nullptr || inCount < binCount() || outCount < getLength())
            return false;
        ThreadState& t = threadState();
        const Plan& p = t.plan(length, true);
        void* bins = nullptr;
        void* samples = nullptr;
        t.scratch(scratchBytes(), bins, samples);
        auto* spectrum = static_cast<std::complex<float>*>(bins);
        std::copy_n(in, binCount(), spectrum);
        spectrum[0].imag(0.0f);
        spectrum[binCount() - 1].imag(0.0f);
        p.run(p.context, samples, bins, sizeof(std::complex<float>));
        std::memcpy(out, samples, getLength() * sizeof(float));
        return true;
    }

  private:
    // Room for the N/2 + 1 bins (which also holds the N samples).
    std::size_t scratchBytes() const noexcept { return binCount() * sizeof(std::complex<float>); }

    const int length;
};

}  // namespace

std::shared_ptr<FFT> createAvTxFFT(std::size_t n) {
    if (!servedLength(n))
        return nullptr;
    // Plan both directions once here, so that a length av_tx refuses is refused now and not on
    // an audio thread's first frame.
    for (const bool inverse : {false, true}) {
        Plan plan;
        if (!makePlan(static_cast<int>(n), inverse, plan))
            NUVEL_THROW("av_tx cannot plan a real FFT of length " + std::to_string(n));
        av_tx_uninit(&plan.context);
    }
    return std::make_shared<FFT_AVTX>(n);
}

}  // namespace NUVEL::UTILS

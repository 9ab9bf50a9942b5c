// A library session: cleans one stream frame by frame at the caller's sample rates while its
// model runs at its own rate. It owns its noise cleaner and two resamplers (caller input frame
// to model frame, model frame to caller output frame). The instance keeps every open session in
// its sessions list; the session's address is the handle of the C interface.
//
// Samples enter and leave as floats in [-1, 1); inside, the model works on floats in 16-bit
// scale (x 32768). Both clips (after the input resampler and after the cleaner) keep samples in
// [-32768, 32767] and turn NaN into 0, so one bad sample cannot poison the model's state.
//
// Threads: built and destroyed under the library mutex; process() runs outside it, on one
// thread at a time per session, while other sessions clean on other threads. A second thread
// that enters process() while another is inside it is refused (an atomic busy flag), so a caller
// breaking that rule gets an error instead of two threads corrupting the session's state.
//
// Real time: after the first frames, process() allocates nothing and takes no lock, and runs the
// frame with subnormal numbers flushed to zero (the thread's mode is restored on return).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "utils/non_copyable.h"

namespace NUVEL::NOISE_CANCELLER {
class NoiseCleaner;
}
class Resampler;

class QorinSessionT : public NUVEL::UTILS::NonCopyMovable {
  public:
    // Builds the cleaner (the model registered under modelName, or for a null name the one
    // chosen for inRate), checks the frame duration (10, 20, 30 or 40 ms, else NUVEL_Exception
    // "RESAMPLER WORKS WITH WRONG FRAMEDURATION "), then the two resamplers. Throws on every
    // failure; nothing is left behind. Runs under the library mutex.
    QorinSessionT(int inRate, int outRate, int frameMs, const char* modelName);
    // The same around a cleaner made elsewhere (tests); cleaner must not be null.
    QorinSessionT(std::unique_ptr<NUVEL::NOISE_CANCELLER::NoiseCleaner> cleaner,
                  int inRate,
                  int outRate,
                  int frameMs);
    ~QorinSessionT();

    // Cleans one frame: inCount samples from in (floats in [-1, 1)) into outCount samples at out.
    // False, with "ERROR input dataSize or output dataSize is wrong ..." and the expected sizes on
    // the standard error stream, when a count differs from the session's frame sizes or a pointer
    // is null; out is then untouched. Also false, out untouched, when the cleaner failed on the
    // frame: the caller passes its raw frame on. False, with "ERROR the session is being cleaned
    // on another thread" on the standard error stream and out untouched, while another thread
    // is inside process() of this session.
    bool process(const float* in, std::uint32_t inCount, float* out, std::uint32_t outCount);

    std::size_t getInputFrameSize() const noexcept { return inputFrameSize; }
    std::size_t getOutputFrameSize() const noexcept { return outputFrameSize; }
    std::size_t getModelFrameSize() const noexcept { return modelFrameSize; }

  private:
    // The frame itself, once the counts are checked and the session is claimed.
    bool clean(const float* in, float* out);

    std::unique_ptr<NUVEL::NOISE_CANCELLER::NoiseCleaner> cleaner;  // the model-version cleaner
    std::unique_ptr<Resampler> inputResampler;   // input frame size to model frame size
    std::unique_ptr<Resampler> outputResampler;  // model frame size to output frame size
    std::size_t inputFrameSize = 0;              // samples per input frame
    std::size_t outputFrameSize = 0;             // samples per output frame
    std::size_t modelFrameSize = 0;              // samples per frame at the model's rate
    std::vector<float> work;                     // the frame being cleaned
    std::vector<float> resampled;                // the resamplers' output
    std::atomic<bool> busy{false};               // a thread is inside process()
};

// Builds a session for the caller's input and output rates (Hz) and frame duration (ms) with the
// model registered under modelName, or, for a null name, the model chosen for the input rate.
// Runs under the library mutex. Every failure is an exception.
std::shared_ptr<QorinSessionT> makeSession(int inRate,
                                           int outRate,
                                           int frameMs,
                                           const char* modelName);

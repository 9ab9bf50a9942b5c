// A library session: cleans one stream frame by frame at the caller's sample rates while its
// model runs at its own rate. It owns its noise cleaner and two resamplers (caller input frame
// to model frame, model frame to caller output frame). The instance keeps every open session in
// its sessions list; the session's address is the handle of the C interface.
//
// The noise cleaners and the resampler are not part of this build yet: makeSession() refuses
// every session, so no QorinSessionT is ever constructed.
//
// Threads: built and destroyed under the library mutex; process() runs outside it, on one
// thread at a time per session, while other sessions clean on other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "utils/non_copyable.h"

namespace NUVEL::NOISE_CANCELLER {
class NoiseCleaner;
}
class Resampler;

class QorinSessionT : public NUVEL::UTILS::NonCopyMovable {
  public:
    // Cleans one frame: inCount samples from in (floats in [-1, 1)) into outCount samples at out.
    // False, with "ERROR input dataSize or output dataSize is wrong ..." and the expected sizes on
    // the standard error stream, when a count differs from the session's frame sizes or a pointer
    // is null; out is then untouched.
    bool process(const float* in, std::uint32_t inCount, float* out, std::uint32_t outCount);

  private:
    std::unique_ptr<NUVEL::NOISE_CANCELLER::NoiseCleaner> cleaner;  // the model-version cleaner
    std::unique_ptr<Resampler> inputResampler;   // input frame size to model frame size
    std::unique_ptr<Resampler> outputResampler;  // model frame size to output frame size
    std::size_t inputFrameSize = 0;              // samples per input frame
    std::size_t outputFrameSize = 0;             // samples per output frame
};

// Builds a session for the caller's input and output rates (Hz) and frame duration (ms) with the
// model registered under modelName, or, for a null name, the model chosen for the input rate.
// Runs under the library mutex. Every failure is an exception; for now it always throws
// NUVEL_Exception "sessions are not available yet".
std::shared_ptr<QorinSessionT> makeSession(int inRate,
                                           int outRate,
                                           int frameMs,
                                           const char* modelName);

// The framing that every model version shares: analysis frames of FrameLength = 2 * Step
// samples every Step samples, cut from an input FIFO that starts with Step zeros, and the
// overlap-add of the cleaned frames into an output FIFO that starts with the start delay.
// Output sample t is the cleaned input sample t - startDelay.
//
// The framing rule, the same for every version, is checked when a cleaner is built
// (checkFraming): a positive rate and step, FrameLength = 2 * Step, a model frame of exactly
// 30 or 32 ms (only those have a start delay), CoefficientNumber = FrameLength / 2 + 1,
// 0 <= FiltrBegin < FiltrEnd <= CoefficientNumber and PreviewFrames >= 1.
//
// Threads: built under the library mutex with its cleaner; run() is called on the session's
// cleaning thread, one call at a time. Owned by value by one cleaner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/sample_buffer.h"

namespace NUVEL::NOISE_CANCELLER {

// Start delay in ms of a model frame of modelMs for session frames of sessionMs; 0 for every
// combination outside the table (model frames other than 30 and 32 ms among them).
std::size_t startDelayMs(std::size_t modelMs, std::size_t sessionMs);

// The weight integers that fix a model's framing and band, as read (sign-extended).
struct FrameGeometry {
    std::int64_t sampleRate = 0;
    std::int64_t step = 0;
    std::int64_t frameLength = 0;
    std::int64_t coefficientNumber = 0;
    std::int64_t filterBegin = 0;
    std::int64_t filterEnd = 0;
    std::int64_t previewFrames = 0;
};

// Throws NUVEL_Exception "model <version>: <reason>" unless g follows the framing rule above.
void checkFraming(const FrameGeometry& g, const std::string& version);

class CleanerFraming {
  public:
    // g must have passed checkFraming. sessionFrameMs: the session's frame duration; one the
    // framing cannot serve without handing out unfinished output gives a framing whose run()
    // refuses every frame (the library's sessions refuse such durations anyway).
    CleanerFraming(const FrameGeometry& g, std::size_t sessionFrameMs);

    // Pushes one session frame (sessionFrameSize() samples) into the input FIFO, calls
    // process(const float* in, std::vector<float>& out) -> int on every complete analysis
    // frame, overlap-adds its frameLength output samples and returns the next session frame in
    // frame. Returns 1, or -1 (a frame of another size, an unusable session duration, or
    // process returning a negative value).
    template <typename Process>
    int run(std::vector<float>& frame, Process&& process) {
        if (!usable || frame.size() != sessionSize)
            return -1;
        inputFIFO.push(frame.data(), sessionSize);
        while (inputFIFO.unreadCount() >= 2 * step) {
            if (process(static_cast<const float*>(inputFIFO.unread()), frameOut) < 0)
                return -1;
            inputFIFO.advance(step);
            outputFIFO.pushZeros(step);
            outputFIFO.addToTail(frameOut.data(), frameLength);
        }
        std::copy(outputFIFO.unread(), outputFIFO.unread() + sessionSize, frame.begin());
        outputFIFO.advance(sessionSize);
        return 1;
    }

    std::size_t sessionFrameSize() const noexcept { return sessionSize; }
    std::size_t startDelay() const noexcept { return delay; }
    bool isUsable() const noexcept { return usable; }
    std::size_t pendingInput() const noexcept { return inputFIFO.unreadCount(); }
    std::size_t pendingOutput() const noexcept { return outputFIFO.unreadCount(); }

  private:
    std::size_t step;
    std::size_t frameLength;
    std::size_t sessionSize;
    std::size_t delay;
    bool usable;
    NUVEL::UTILS::SampleBuffer inputFIFO;
    NUVEL::UTILS::SampleBuffer outputFIFO;
    std::vector<float> frameOut;  // one analysis frame's output, sized once
};

}  // namespace NUVEL::NOISE_CANCELLER

// The live processing session of one direction: a capture endpoint, a render endpoint, a library
// session of the noise suppression, the format transformers and a ring buffer, and one worker
// thread that moves audio from the capturer through noise suppression to the renderer, frame by
// frame (10 ms, 160 working samples). The worker also publishes the direction's activity level
// (0 to 10, g_inboundActivityLevel or g_outboundActivityLevel), and 0 while no audio flows: after a
// failed read, and from a failed Render until one succeeds again.
//
// Lifecycle: built (Initialize: endpoints initialised, worker waiting) -> started (Start) <->
// stopped (Stop) -> finalized (Finalize, also run by the destructor). Never restarted after
// Finalize.
//
// Threads: Initialize, Start, Stop, SetNCState and Finalize run on the engine's dispatcher thread
// with the stream manager's mutex held (at shutdown Finalize may run on the thread that destroys
// the engine); ThreadWorker runs on the session's own worker thread. The flags shared with the
// worker (running, started, the noise suppression state) are atomics; the wake event is the only
// signal to a paused worker.
//
// Ownership: the session owns its endpoints (shared pointers), the ring, the transformer, the
// worker's buffers (allocated in Initialize) and the library session handle, which Finalize
// closes. The audio path allocates nothing, with one exception: an endpoint that finds its device
// lost posts the report once (TWLostDevice), which allocates the engine's message on the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <qorin/qorin.h>

#include "circular_buffer.h"
#include "cmnutils.h"
#include "streamendpoints.h"
#include "twendpoint.h"
#include "twhandle.h"
#include "twplatform.h"
#include "twstreamtransformer.h"
#include "twtracelimit.h"

namespace Tarnwell {

class StreamSession : public CmnUtils::NonCopyMovable {
  public:
    // Endpoints from the endpoint factory.
    StreamSession(uint32_t frameMs, uint32_t sessionId);
    // Endpoints from `endpoints` (tests).
    StreamSession(uint32_t frameMs, uint32_t sessionId, EndpointSource endpoints);
    virtual ~StreamSession();

    // Creates and initialises the capturer, then the renderer; checks both formats; builds the
    // ring, the library session and the transformers; creates the wake event and starts the
    // worker, which waits until Start. Returns S_OK or the first failure (the endpoint's HRESULT,
    // E_FAIL for a missing endpoint or no library session, kMixFormatUnsupported for a format
    // the converter cannot take, the event's error); what was built is left for Finalize.
    HRESULT Initialize(const EndpointDesc& capture, const EndpointDesc& render, uint32_t direction);

    // Starts the capturer, then the renderer, and releases the worker. S_FALSE when already
    // started. When the renderer fails the capturer is stopped again and its error returned.
    HRESULT Start();
    // Stops the worker's processing and both endpoints; the activity level reads 0 afterwards.
    // S_FALSE when not started.
    HRESULT Stop();
    // 1 switches noise suppression on, any other value off; the worker reads it for every block.
    void SetNCState(uint32_t state);
    // True once the renderer has taken a block of captured audio (a Render that succeeded). Any
    // thread.
    bool HasCarriedAudio() const { return carried_.load(); }
    // Ends the worker and tears everything down; safe to call more than once.
    void Finalize();

    // The activity level of `count` samples: the mean square E, then
    // (ln(E + 1e-4) - ln(1e-4)) x 10 / divisor truncated and clamped to 0..10; 0 for count 0 or
    // a signal that is not finite.
    static int CalcActivityLevel(const float* samples, size_t count, float divisor);

  private:
    void ThreadWorker();
    void ProcessBlocks();
    void ProcessWithoutNC(uint32_t frames);
    void ProcessWithNC(uint32_t frames);
    // Hands `frames` of the render buffer to the renderer and notes whether it took them.
    void RenderBlock(uint32_t frames);
    // Stores a level while started (Stop's 0 is never overwritten); 0 while the renderer fails.
    void PublishLevel(int level);
    std::atomic<int32_t>& Level() const;

    const uint32_t frameMs_;
    const uint32_t sessionId_;
    const EndpointSource endpoints_;
    uint32_t direction_ = 0;
    uint32_t frameLength_ = 0;

    QorinSessionT* librarySession_ = nullptr;
    std::shared_ptr<ICapturer> capturer_;
    std::shared_ptr<IRenderer> renderer_;
    std::shared_ptr<circular_buffer<float>> ring_;
    std::shared_ptr<TWStreamTransformer> transformer_;
    TWScopedHandle wakeEvent_;

    std::atomic<bool> running_{false};
    std::atomic<bool> started_{false};
    std::atomic<uint32_t> ncState_{0};
    std::atomic<bool> carried_{false};  // set by the worker (HasCarriedAudio)
    std::thread worker_;

    // The worker's buffers: one second of capture, the render block, the converted working block,
    // and one frame in and out of the library.
    std::vector<uint8_t> captureBuffer_;
    std::vector<uint8_t> renderBuffer_;
    std::vector<float> workingBlock_;
    std::vector<float> frameIn_;
    std::vector<float> frameOut_;
    uint64_t activityCounter_ = 0;  // worker only
    bool renderFailing_ = false;    // worker only: the last Render failed
    float divisor_ = 9.0f;

    // The worker's repeated failures are traced once, then at most once a second each.
    TWTraceLimiter readFailures_;
    TWTraceLimiter conversionFailures_;
    TWTraceLimiter cleaningFailures_;
    TWTraceLimiter renderFailures_;
};

}  // namespace Tarnwell

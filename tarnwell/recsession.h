// A recording session: one capture device recorded into three WAV files of float samples.
//
//   source  every captured block, converted to float at the capture rate and channel count
//   before  every 10 ms working-format frame (16 kHz mono) as it goes into noise suppression
//   after   the same frame as it comes out (the uncleaned frame when cleaning fails)
//
// The capturer starts in Initialize, whatever the direction's activity, and the worker records
// until Finalize; it renders nothing and computes no activity level. Finalize (also run by the
// destructor) stops the capturer, joins the worker and closes the three files, so a recording
// ends with complete files however it ends. The first file write that fails ends the recording:
// the worker writes nothing more and posts kEventRecordingFailed, and the manager releases the
// session and tells the host.
//
// Threads: Initialize and Finalize run on the engine's dispatcher thread under the owning stream
// manager's mutex (Finalize also on the thread that destroys the engine); ThreadWorker on the
// session's worker thread, which alone uses the ring, the transformer and the encoders between
// the two.
// Ownership: the stream manager owns the session through a shared pointer; the session owns its
// capturer, encoders, ring, transformer and library session handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <qorin/qorin.h>

#include "circular_buffer.h"
#include "cmnutils.h"
#include "recordingfiles.h"
#include "streamendpoints.h"
#include "streammanager.h"
#include "twaudiofileencoder.h"
#include "twendpoint.h"
#include "twsampleconverter.h"
#include "twstreamtransformer.h"

namespace Tarnwell {

// E_INVALIDARG (traced) when two of the three paths name the same file (as recordingfiles.h
// compares them), else S_OK.
HRESULT CheckRecordingPaths(const std::wstring& source,
                            const std::wstring& before,
                            const std::wstring& after);

class RecSession final : public IManagedRecording, public CmnUtils::NonCopyMovable {
  public:
    // The capturer comes from `endpoints` (its createCapturer; the endpoint factory in production).
    RecSession(uint32_t frameDurationMs, uint32_t sessionId, EndpointSource endpoints);
    ~RecSession() override;

    // Builds everything, starts the capturer and the worker. The first failure is returned and
    // what was built is left for Finalize. Paths that name one file, or a file that another live
    // recording writes (recordingfiles.h), are refused with E_INVALIDARG before anything is
    // built or created.
    HRESULT Initialize(const EndpointDesc& capture,
                       uint32_t direction,
                       const std::wstring& sourcePath,
                       const std::wstring& beforePath,
                       const std::wstring& afterPath);
    // Ends the recording; a second call does nothing.
    void Finalize();

    // The first failed file write, which ended the recording; hr S_OK while it records.
    // Dispatcher thread, after the worker posted the event of the failure (or after Finalize).
    RecordingFailure Failure() const override;

  private:
    void ThreadWorker();
    // Worker thread: the write to `file` returned `hr`. A failure is kept as the recording's end
    // and posted to the engine; false then, and the worker writes nothing more.
    bool Written(HRESULT hr, const std::wstring& file);

    const uint32_t frameDuration_;
    const uint32_t sessionId_;
    const EndpointSource endpoints_;
    QorinSessionT* library_ = nullptr;
    std::shared_ptr<ICapturer> capturer_;
    std::shared_ptr<IAudioFileEncoder> source_;
    std::shared_ptr<IAudioFileEncoder> before_;
    std::shared_ptr<IAudioFileEncoder> after_;
    uint32_t direction_ = 0;
    std::atomic<bool> running_{false};
    std::thread worker_;
    std::shared_ptr<circular_buffer<float>> ring_;
    std::shared_ptr<TWStreamTransformerImpl> transformer_;
    std::unique_ptr<SampleConverter> toFloat_;  // capture format to float, same rate and channels
    bool finalized_ = false;
    std::wstring sourcePath_, beforePath_, afterPath_;  // set by Initialize
    // The three files, held from Initialize (before they are created) until Finalize closed them.
    RecordingFilesClaim files_;
    // Written once by the worker before it sets failed_; read after it.
    HRESULT failureHr_ = S_OK;
    const std::wstring* failedFile_ = nullptr;
    std::atomic<bool> failed_{false};
};

// The manager's recording builder over RecSession (10 ms frames).
StreamManagerParts::RecordingBuilder MakeRecordingBuilder(EndpointSource endpoints);

}  // namespace Tarnwell

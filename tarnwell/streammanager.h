// The stream managers: everything of one direction, driven by the engine's dispatcher.
//
// A manager owns the direction's live stream session, its recording session, the direction's
// noise suppression and activity settings, and the session state machine with its recovery poller:
//
//   state 0  idle: no live session (also the brief state of a build)   poller paused
//   state 1  running: a live session exists                            poller paused
//   state 2  the build for a new session failed; retrying              poller resumed
//   state 3  the rebuild after a format change failed; retrying        poller resumed
//
// While in state 2 or 3 each poller tick posts one recovery notification, which the engine hands
// back to Recovering; retries go on until a build succeeds or more than 1000 ms (on a steady
// clock) have passed since the failure. Every change of a session is told to the host through the
// callback as a notification kind 1 to 7 (type kind x 0x100 inbound, kind x 0x10000 outbound).
//
// Events from the devices are stamped with a notification number when posted (TWErrMsg). A
// manager remembers the number current when it built its live session, its recording and its
// failure: an event stamped no later than that is about an earlier session (a released one with
// the same id, or the second report of one lost device) and is only traced. It also remembers the
// number current when it last ended a session or a recording (lost, replaced or released): an
// event of another id stamped no later than that is about a session that has ended since (its
// endpoints post nothing once it is released) and is only traced as well.
//
// A lost device session is built again once; the host is told ("Session disconnected") when that
// rebuild fails, and also when the rebuilt session is lost again before it carried any audio: a
// device that opens but does not work is not rebuilt for ever.
//
// Threads: construction and every operation run on the engine's dispatcher thread, one at a time;
// the destructor runs on the thread that destroys the engine; PollCallback on the poller thread.
// Each operation holds the manager's mutex while it changes the manager and calls the host
// callback after releasing it, on the same thread and in the order the notifications arose, so a
// callback may call any export.
// Ownership: the engine owns the managers (shared pointers); a manager owns its sessions and its
// poller, and the destructor releases the poller (joining its thread) before the sessions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmnutils.h"
#include "twendpoint.h"
#include "twplatform.h"
#include "twsteadyclock.h"
#include "twtypes.h"

namespace Tarnwell {

class Poller;

// The live stream session as its manager drives it. Releasing the last reference finalizes the
// session (its worker is joined, its endpoints and library session are closed).
class IManagedStreamSession {
  public:
    virtual ~IManagedStreamSession() = default;
    // Start and Stop answer S_FALSE when there is nothing to do.
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual void SetNCState(uint32_t state) = 0;
    // True once audio has gone through the session to its renderer. Any thread.
    virtual bool HasCarriedAudio() const = 0;
};

// What ended a recording by itself: the result of its first failed file write and that file's
// path. hr is S_OK while the recording goes on.
struct RecordingFailure {
    HRESULT hr = S_OK;
    std::wstring file;
};

// A recording session as its manager holds it: releasing the last reference ends the recording
// and closes its files. A recording whose file write fails stops writing at once and posts the
// internal event kEventRecordingFailed with its id; the manager then reads Failure (on the
// dispatcher thread, after the event) and releases it.
class IManagedRecording {
  public:
    virtual ~IManagedRecording() = default;
    virtual RecordingFailure Failure() const { return {}; }
};

// How a manager builds its sessions and reads the time. The engine passes the production parts;
// tests pass scripted sessions and a clock they move by hand.
struct StreamManagerParts {
    // A built session, or none, with the result of its initialisation. A session handed back with
    // a failure is released by the manager.
    template <typename Session>
    struct Built {
        HRESULT hr = E_FAIL;
        std::shared_ptr<Session> session;
    };
    using StreamBuilder = std::function<Built<IManagedStreamSession>(uint32_t sessionId,
                                                                     const EndpointDesc& capture,
                                                                     const EndpointDesc& render,
                                                                     uint32_t direction)>;
    using RecordingBuilder = std::function<Built<IManagedRecording>(uint32_t sessionId,
                                                                    const EndpointDesc& capture,
                                                                    uint32_t direction,
                                                                    const std::wstring& sourcePath,
                                                                    const std::wstring& beforePath,
                                                                    const std::wstring& afterPath)>;

    StreamBuilder buildStream;        // empty: every build fails with E_NOTIMPL
    RecordingBuilder buildRecording;  // empty: every recording fails with E_NOTIMPL
    MillisecondClock clock = SteadyMilliseconds;
    uint32_t pollPeriodMs = 200;
};

class StreamManager : public CmnUtils::NonCopyMovable {
  public:
    // Starts the poller, paused. `callback` is the host's (a null one sends nothing).
    StreamManager(uint32_t direction, NotifyCallback callback, StreamManagerParts parts);
    // Releases the poller, then the recording and the stream session; tells the host nothing.
    virtual ~StreamManager();

    // SessionSetDevice: replaces the live session by one for `deviceId` under `sessionId`.
    void ResetWorkingDevice(uint32_t sessionId, const std::wstring& deviceId);
    // RecordSession: replaces the recording by one of `deviceId` (a capture device).
    void RecordDevice(uint32_t sessionId,
                      const std::wstring& deviceId,
                      const std::wstring& sourcePath,
                      const std::wstring& beforePath,
                      const std::wstring& afterPath);
    // SessionRelease, and Destroy(0) at shutdown (no notification for id 0).
    void Destroy(uint32_t sessionId);
    void SetStreamActivityState(bool active);
    void SetFeatureState(uint32_t feature, bool enabled);
    // Internal events of this direction, with the notification's number (TWErrMsg::sequence):
    // a lost device session, a changed device format, a recovery tick.
    void Disconnecting(uint32_t sessionId, uint64_t sequence);
    void Reload(uint32_t sessionId, uint64_t sequence);
    void Recovering(uint32_t sessionId, uint64_t sequence);
    // The recording `sessionId` could no longer write a file: it ends, and the host is told.
    void RecordingFailed(uint32_t sessionId, uint64_t sequence);
    // True when a duck of `sessionId`, posted with `sequence`, is about the live session (the
    // same check as a lost device session's); otherwise it is traced and dropped.
    bool IsDuckOfLiveSession(uint32_t sessionId, uint64_t sequence);

    // For tests and traces; any thread.
    uint32_t GetDirection() const { return direction_; }
    uint32_t GetState() const { return state_.load(); }
    uint32_t GetSessionId() const { return sessionId_.load(); }

  protected:
    // Fills the two endpoint requests of this direction for `deviceId`.
    virtual void GetEndpoints(const std::wstring& deviceId,
                              EndpointDesc& capture,
                              EndpointDesc& render) const = 0;

  private:
    struct Notification {
        uint32_t sessionId;
        uint32_t kind;
        HRESULT hr;
        std::wstring description;
    };
    using Notifications = std::vector<Notification>;

    // Under mutex_.
    HRESULT CreateSession();
    void SetSessionState(uint32_t state);
    void EnterRecovery(uint32_t state);  // records the failure, then SetSessionState
    // Releases the live session and builds it again, once; a failure ends the session (state 0,
    // current id 0) with kind 2 "Session disconnected" to `eventId`, and so does a live session
    // that is itself such a rebuild and never carried audio, without a build (the kind 2 then has
    // `cause`, the result that lost it). `why` names the cause in the traces.
    void Rebuild(uint32_t eventId, const wchar_t* why, HRESULT cause, Notifications& out);
    void Ended();  // a session or a recording has just ended: endedAt_ moves on
    bool IsStale(uint64_t sequence, uint64_t builtAt, uint32_t sessionId) const;

    // Without mutex_, on the operation's thread.
    void Send(const Notifications& notifications) const;
    void PollCallback();

    const uint32_t direction_;
    const wchar_t* const word_;  // "in" or "out", for the traces
    const NotifyCallback callback_;
    const StreamManagerParts parts_;

    std::atomic<uint32_t> ncState_{0};  // written on the dispatcher only
    std::atomic<bool> tickPending_{false};
    std::atomic<uint32_t> state_{0};      // written under mutex_; PollCallback reads it without
    std::atomic<uint32_t> sessionId_{0};  // written under mutex_; PollCallback reads it without

    std::mutex mutex_;  // guards everything below and the writes of state_ and sessionId_
    bool active_ = false;
    std::shared_ptr<IManagedStreamSession> stream_;
    std::shared_ptr<IManagedRecording> recording_;
    uint32_t recordingId_ = 0;
    uint64_t recordingBuiltAt_ = 0;  // notification number when the recording was built
    uint64_t streamBuiltAt_ = 0;     // notification number when the last build began
    uint64_t failedAt_ = 0;          // notification number when the state became 2 or 3
    uint64_t endedAt_ = 0;           // notification number when a session last ended
    bool rebuiltAfterLoss_ = false;  // the live session is the rebuild of a lost one
    std::wstring deviceId_;
    int64_t failureTime_ = 0;  // milliseconds of parts_.clock

    std::unique_ptr<Poller> poller_;  // last: it ticks into the members above
};

// Inbound: the virtual audio driver's speaker captured, played on the render device `deviceId`.
class InboundStreamManager final : public StreamManager {
  public:
    InboundStreamManager(NotifyCallback callback, StreamManagerParts parts)
        : StreamManager(kDirectionInbound, callback, std::move(parts)) {}

  protected:
    void GetEndpoints(const std::wstring& deviceId,
                      EndpointDesc& capture,
                      EndpointDesc& render) const override;
};

// Outbound: the microphone `deviceId` captured, written to the virtual audio driver's microphone.
class OutboundStreamManager final : public StreamManager {
  public:
    OutboundStreamManager(NotifyCallback callback, StreamManagerParts parts)
        : StreamManager(kDirectionOutbound, callback, std::move(parts)) {}

  protected:
    void GetEndpoints(const std::wstring& deviceId,
                      EndpointDesc& capture,
                      EndpointDesc& render) const override;
};

}  // namespace Tarnwell

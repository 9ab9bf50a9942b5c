#include "streammanager.h"

#include "tw7logger.h"
#include "twmsg.h"
#include "twpoller.h"

namespace Tarnwell {

namespace {

constexpr uint32_t kStateIdle = 0;
constexpr uint32_t kStateRunning = 1;
constexpr uint32_t kStateCreateRetry = 2;
constexpr uint32_t kStateReloadRetry = 3;

// Retries of a failed build give up on the first failure more than this long after it.
constexpr int64_t kRecoveryWindowMs = 1000;

constexpr uint32_t kFeatureNoiseSuppression = 1;

}  // namespace

StreamManager::StreamManager(uint32_t direction, NotifyCallback callback, StreamManagerParts parts)
    : direction_(direction),
      word_(DirectionWord(direction)),
      callback_(callback),
      parts_(std::move(parts)),
      poller_(std::make_unique<Poller>(parts_.pollPeriodMs, true, [this] { PollCallback(); })) {}

StreamManager::~StreamManager() {
    poller_.reset();
    std::shared_ptr<IManagedRecording> recording;
    std::shared_ptr<IManagedStreamSession> stream;
    std::lock_guard lock(mutex_);
    recording.swap(recording_);
    recording.reset();
    stream.swap(stream_);
    stream.reset();
}

void StreamManager::ResetWorkingDevice(uint32_t sessionId, const std::wstring& deviceId) {
    Notifications out;
    {
        std::lock_guard lock(mutex_);
        if (sessionId == 0) {
            TWTRACE(TW_LEVEL_WARNING, L"Empty session id on reset %sbound session, current: [%d]",
                    word_, sessionId_.load());
            out.push_back({0, 5, E_FAIL, L"Empty session id on reset"});
        } else {
            stream_.reset();
            if (sessionId_.load() != 0) {
                Ended();
                out.push_back({sessionId_.load(), 4, S_OK, L"Session terminated"});
            }
            sessionId_.store(sessionId);
            SetSessionState(kStateIdle);
            deviceId_ = deviceId;
            const HRESULT hr = CreateSession();
            if (SUCCEEDED(hr)) {
                SetSessionState(kStateRunning);
                out.push_back({sessionId, 3, S_OK, L"Session created"});
            } else {
                EnterRecovery(kStateCreateRetry);
                out.push_back({sessionId, 6, hr, L"Session create failure"});
            }
        }
    }
    Send(out);
}

void StreamManager::RecordDevice(uint32_t sessionId,
                                 const std::wstring& deviceId,
                                 const std::wstring& sourcePath,
                                 const std::wstring& beforePath,
                                 const std::wstring& afterPath) {
    Notifications out;
    {
        std::lock_guard lock(mutex_);
        if (sessionId == 0) {
            TWTRACE(TW_LEVEL_WARNING, L"Empty session id on recording session, current: [%d]", 0);
            out.push_back({0, 5, E_FAIL, L"Empty session id on record"});
        } else {
            if (recording_) {
                const uint32_t previous = recordingId_;
                recording_.reset();  // ends the recording and closes its files
                recordingId_ = 0;
                Ended();
                out.push_back({previous, 4, S_OK, L"Recording session terminated"});
                TWTRACE(TW_LEVEL_WARNING, L"Terminated already existing recording session.");
            }
            const EndpointDesc capture{deviceId, EP_CAP_MEDIADEVICE_MIC};
            recordingBuiltAt_ = CurrentNotificationSequence();
            StreamManagerParts::Built<IManagedRecording> built;
            if (parts_.buildRecording)
                built = parts_.buildRecording(sessionId, capture, direction_, sourcePath,
                                              beforePath, afterPath);
            else
                built.hr = E_NOTIMPL;
            if (FAILED(built.hr) || !built.session) {
                const HRESULT hr = FAILED(built.hr) ? built.hr : E_FAIL;
                TWTRACE(TW_LEVEL_INFO,
                        L"Unable to initialize %sbound recording session [%d] for device %s, err: "
                        L"0x%x",
                        word_, sessionId, deviceId.c_str(), hr);
                out.push_back({sessionId, 1, hr, L"Recording Session create failure"});
                built.session.reset();
            } else {
                out.push_back({sessionId, 3, S_OK, L"Recording Session created"});
                recording_ = std::move(built.session);
                recordingId_ = sessionId;
                TWTRACE(TW_LEVEL_DEBUG, L"%sbound recording session [%d] created for device %s",
                        word_, sessionId, deviceId.c_str());
            }
        }
    }
    Send(out);
}

void StreamManager::Destroy(uint32_t sessionId) {
    Notifications out;
    {
        std::lock_guard lock(mutex_);
        if (recording_ && sessionId == recordingId_) {
            TWTRACE(TW_LEVEL_DEBUG, L"Destroying %sbound recording session [%d]", word_, sessionId);
            recording_.reset();
            recordingId_ = 0;
            Ended();
            out.push_back({sessionId, 4, S_OK, L"Rec session destroyed"});
        } else {
            TWTRACE(TW_LEVEL_DEBUG, L"Destroying %sbound stream session [%d]", word_, sessionId);
            const uint32_t current = sessionId_.load();
            if (sessionId != 0 && sessionId != current) {
                TWTRACE(TW_LEVEL_WARNING, L"Unable to destroy %sbound session [%d], current: [%d]",
                        word_, sessionId, current);
                out.push_back({sessionId, 5, E_FAIL, L"Invalid session id on destroy"});
            } else {
                stream_.reset();
                Ended();
                TWTRACE(TW_LEVEL_DEBUG, L"Destroy %sbound session [%d] ([%d])", word_, current,
                        sessionId);
                if (sessionId != 0)
                    out.push_back({current, 4, S_OK, L"Session destroyed"});
                SetSessionState(kStateIdle);
                sessionId_.store(0);
            }
        }
    }
    Send(out);
}

void StreamManager::SetStreamActivityState(bool active) {
    Notifications out;
    {
        std::lock_guard lock(mutex_);
        active_ = active;
        if (!stream_)
            return;
        const HRESULT hr = active ? stream_->Start() : stream_->Stop();
        if (FAILED(hr)) {
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to stream activity State", hr);
            // A session that cannot start does not run: it is built again once, as after a lost
            // device session, and the host hears of it when that fails too.
            if (active)
                Rebuild(sessionId_.load(), L"failed start", hr, out);
        }
    }
    Send(out);
}

void StreamManager::SetFeatureState(uint32_t feature, bool enabled) {
    if (feature != kFeatureNoiseSuppression) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to set unknown %sbound feature: %d (%d)", word_, feature,
                enabled ? 1 : 0);
        return;
    }
    ncState_.store(enabled ? 1 : 0);
    TWTRACE(TW_LEVEL_INFO, L"NC for %sbound session [%d] %s", word_, sessionId_.load(),
            enabled ? L"enbled" : L"disabled");
    std::lock_guard lock(mutex_);
    if (stream_)
        stream_->SetNCState(ncState_.load());
}

void StreamManager::Disconnecting(uint32_t sessionId, uint64_t sequence) {
    Notifications out;
    {
        std::lock_guard lock(mutex_);
        if (recording_ && sessionId == recordingId_) {
            if (IsStale(sequence, recordingBuiltAt_, sessionId))
                return;
            TWTRACE(TW_LEVEL_DEBUG, L"Disconnected %sbound recording session [%d]", word_,
                    sessionId);
            recording_.reset();
            recordingId_ = 0;
            Ended();
            out.push_back({sessionId, 2, S_OK, L"Rec session disconnected"});
        } else {
            TWTRACE(TW_LEVEL_DEBUG, L"Disconnected %sbound stream session [%d]", word_, sessionId);
            const uint32_t current = sessionId_.load();
            if (sessionId != 0 && sessionId != current) {
                // A report posted before a session ended since is about that session (the second
                // report of one loss, a loss noticed while its rebuild was under way): traced.
                if (!IsStale(sequence, endedAt_, sessionId)) {
                    TWTRACE(TW_LEVEL_WARNING,
                            L"Unable to disconnect %sbound session [%d], current: [%d]", word_,
                            sessionId, current);
                    out.push_back({sessionId, 5, E_FAIL, L"Invalid session id on disconnect"});
                }
            } else if (state_.load() != kStateRunning) {
                // No live session to lose: nothing to rebuild from (a retry may be under way).
                TWTRACE(TW_LEVEL_DEBUG, L"Ignored disconnect of %sbound session [%d] in state %d",
                        word_, sessionId, state_.load());
            } else if (!IsStale(sequence, streamBuiltAt_, sessionId)) {
                Rebuild(sessionId, L"disconnect", E_FAIL, out);
            }
        }
    }
    Send(out);
}

void StreamManager::Reload(uint32_t sessionId, uint64_t sequence) {
    Notifications out;
    {
        std::lock_guard lock(mutex_);
        const uint32_t current = sessionId_.load();
        if (recording_ && sessionId == recordingId_) {
            if (IsStale(sequence, recordingBuiltAt_, sessionId))
                return;
            TWTRACE(TW_LEVEL_DEBUG,
                    L"Terminating recording %sbound session due to reload command [%d]", word_,
                    sessionId);
            recording_.reset();
            recordingId_ = 0;
            Ended();
            out.push_back({sessionId, 2, S_OK, L"Rec session destroyed on reload"});
        } else if (sessionId != 0 && sessionId == current) {
            if (IsStale(sequence, streamBuiltAt_, sessionId))
                return;
            stream_.reset();
            SetSessionState(kStateIdle);
            const HRESULT hr = CreateSession();
            if (SUCCEEDED(hr)) {
                SetSessionState(kStateRunning);
            } else {
                EnterRecovery(kStateReloadRetry);
                out.push_back({sessionId, 7, hr, L"Session reload failure"});
            }
        } else {
            TWTRACE(TW_LEVEL_WARNING,
                    L"Unable to reload %sbound missing session [%d], current: [%d]", word_,
                    sessionId, current);
        }
    }
    Send(out);
}

void StreamManager::Recovering(uint32_t sessionId, uint64_t sequence) {
    Notifications out;
    {
        std::lock_guard lock(mutex_);
        tickPending_.store(false);  // the next tick may be posted from now on
        const uint32_t state = state_.load();
        const uint32_t current = sessionId_.load();
        if (state < kStateCreateRetry) {
            TWTRACE(TW_LEVEL_DEBUG, L"No more need to recover %sbound session [%d], state: [%d]",
                    word_, sessionId, state);
            return;
        }
        if (sessionId == 0 || sessionId != current) {
            TWTRACE(TW_LEVEL_WARNING,
                    L"Unable to reload %sbound missing session [%d], current: [%d]", word_,
                    sessionId, current);
            return;
        }
        if (IsStale(sequence, failedAt_, sessionId))
            return;
        const HRESULT hr = CreateSession();
        if (SUCCEEDED(hr)) {
            SetSessionState(kStateRunning);
            out.push_back({current, 3, S_OK, L"Session created"});
            TWTRACE(TW_LEVEL_DEBUG, L"Recovered %sbound session [%d] from state %d", word_, current,
                    state);
        } else {
            const int64_t elapsed = parts_.clock() - failureTime_;
            TWTRACE(TW_LEVEL_DEBUG, L"Unable to recover %sbound session [%u] from state %d (%lld)",
                    word_, current, state, static_cast<long long>(elapsed));
            if (elapsed > kRecoveryWindowMs) {
                TWTRACE(TW_LEVEL_DEBUG, L"Stop recovering %sbound session [%d] from state %d",
                        word_, current, state);
                out.push_back(
                    {current, state == kStateCreateRetry ? 1u : 2u, hr, L"Recovering failed"});
                SetSessionState(kStateIdle);
                sessionId_.store(0);
                Ended();
            }
        }
    }
    Send(out);
}

void StreamManager::RecordingFailed(uint32_t sessionId, uint64_t sequence) {
    Notifications out;
    {
        std::lock_guard lock(mutex_);
        if (!recording_ || sessionId != recordingId_) {
            TWTRACE(TW_LEVEL_DEBUG, L"No %sbound recording session [%d] to end", word_, sessionId);
            return;
        }
        if (IsStale(sequence, recordingBuiltAt_, sessionId))
            return;
        const RecordingFailure failure = recording_->Failure();
        if (SUCCEEDED(failure.hr))
            return;
        TWTRACE(TW_LEVEL_INFO,
                L"Ended %sbound recording session [%d] on a failed write of %s, err: 0x%x", word_,
                sessionId, failure.file.c_str(), failure.hr);
        recording_.reset();  // closes the three files with what they hold
        recordingId_ = 0;
        Ended();
        out.push_back(
            {sessionId, 1, failure.hr, L"Unable to write recording file(" + failure.file + L")"});
    }
    Send(out);
}

bool StreamManager::IsDuckOfLiveSession(uint32_t sessionId, uint64_t sequence) {
    std::lock_guard lock(mutex_);
    const uint32_t current = sessionId_.load();
    if (sessionId == 0 || sessionId != current || state_.load() != kStateRunning) {
        TWTRACE(TW_LEVEL_WARNING, L"Ignored duck of %sbound session [%d], current: [%d]", word_,
                sessionId, current);
        return false;
    }
    return !IsStale(sequence, streamBuiltAt_, sessionId);
}

HRESULT StreamManager::CreateSession() {
    const uint32_t sessionId = sessionId_.load();
    rebuiltAfterLoss_ = false;
    EndpointDesc capture;
    EndpointDesc render;
    GetEndpoints(deviceId_, capture, render);
    // Events posted from here on may come from the endpoints of the session being built.
    streamBuiltAt_ = CurrentNotificationSequence();
    StreamManagerParts::Built<IManagedStreamSession> built;
    if (parts_.buildStream)
        built = parts_.buildStream(sessionId, capture, render, direction_);
    else
        built.hr = E_NOTIMPL;
    if (FAILED(built.hr) || !built.session) {
        const HRESULT hr = FAILED(built.hr) ? built.hr : E_FAIL;
        TWTRACE(TW_LEVEL_INFO,
                L"Unable to initialize %sbound session [%d] for device %s, err: 0x%x", word_,
                sessionId, deviceId_.c_str(), hr);
        return hr;  // `built` releases what was made
    }
    built.session->SetNCState(ncState_.load());
    if (active_) {
        const HRESULT hr = built.session->Start();
        if (FAILED(hr)) {
            TWTRACE(TW_LEVEL_INFO, L"Unable to start %sbound session [%d], err: 0x%x", word_,
                    sessionId, hr);
            return hr;
        }
    }
    stream_ = std::move(built.session);
    TWTRACE(TW_LEVEL_DEBUG, L"%sbound session [%d] created for device %s", word_, sessionId,
            deviceId_.c_str());
    return S_OK;
}

void StreamManager::SetSessionState(uint32_t state) {
    TWTRACE(TW_LEVEL_DEBUG, L"%sbound session [%d] state changed from %d to %d", word_,
            sessionId_.load(), state_.load(), state);
    state_.store(state);
    if (state < kStateCreateRetry)
        poller_->Pause();
    else
        poller_->Resume();
}

void StreamManager::Rebuild(uint32_t eventId,
                            const wchar_t* why,
                            HRESULT cause,
                            Notifications& out) {
    const uint32_t current = sessionId_.load();
    // A rebuild lost again before any audio went through it would only be lost again: the device
    // opens but does not work.
    const bool lostAgain = rebuiltAfterLoss_ && stream_ && !stream_->HasCarriedAudio();
    stream_.reset();
    HRESULT hr = cause;
    if (lostAgain) {
        TWTRACE(TW_LEVEL_INFO,
                L"Not re-creating %sbound session [%d] after %s: lost again before it carried "
                L"audio, err: 0x%x",
                word_, current, why, hr);
    } else {
        hr = CreateSession();
        if (SUCCEEDED(hr)) {
            rebuiltAfterLoss_ = true;
            SetSessionState(kStateRunning);
            TWTRACE(TW_LEVEL_INFO, L"Re-created %sbound session [%d] after %s", word_, current,
                    why);
            return;
        }
        TWTRACE(TW_LEVEL_INFO, L"Fail to re-create %sbound session [%d] after %s, err: 0x%x", word_,
                current, why, hr);
    }
    SetSessionState(kStateIdle);
    sessionId_.store(0);
    Ended();
    out.push_back({eventId, 2, hr, L"Session disconnected"});
}

void StreamManager::Ended() {
    endedAt_ = CurrentNotificationSequence();
}

void StreamManager::EnterRecovery(uint32_t state) {
    failureTime_ = parts_.clock();
    failedAt_ = CurrentNotificationSequence();
    SetSessionState(state);
}

bool StreamManager::IsStale(uint64_t sequence, uint64_t builtAt, uint32_t sessionId) const {
    if (sequence > builtAt)
        return false;
    TWTRACE(TW_LEVEL_DEBUG, L"Stale %sbound event for session [%d] ignored (%llu, %llu)", word_,
            sessionId, static_cast<unsigned long long>(sequence),
            static_cast<unsigned long long>(builtAt));
    return true;
}

void StreamManager::Send(const Notifications& notifications) const {
    for (const Notification& n : notifications) {
        if (callback_ == nullptr)
            continue;
        const uint32_t type = StreamNotificationType(n.kind, direction_);
        TWTRACE(TW_LEVEL_INFO,
                L"Send external notification # session: [%d], type: 0x%x, hr: 0x%x, description: "
                L"%s",
                n.sessionId, type, n.hr, n.description.c_str());
        callback_(n.sessionId, type, n.hr, n.description.c_str());
    }
}

void StreamManager::PollCallback() {
    const uint32_t state = state_.load();
    const uint32_t sessionId = sessionId_.load();
    TWTRACE(TW_LEVEL_DEBUG, L"Poll callback for %sbound session [%d] in state %d", word_, sessionId,
            state);
    if (state < kStateCreateRetry || tickPending_.exchange(true))
        return;  // not recovering, or the last tick has not been handled yet
    if (!NotifyInternalError(sessionId, MakeInternalErrorCode(kEventRecoveryTick, direction_),
                             kTextRecovering))
        tickPending_.store(false);
}

void InboundStreamManager::GetEndpoints(const std::wstring& deviceId,
                                        EndpointDesc& capture,
                                        EndpointDesc& render) const {
    capture = EndpointDesc{L"", EP_CAP_SORVADEVICE};
    render = EndpointDesc{deviceId, EP_REND_MEDIADEVICE};
}

void OutboundStreamManager::GetEndpoints(const std::wstring& deviceId,
                                         EndpointDesc& capture,
                                         EndpointDesc& render) const {
    capture = EndpointDesc{deviceId, EP_CAP_MEDIADEVICE_MIC};
    render = EndpointDesc{L"", EP_REND_SORVADEVICE};
}

}  // namespace Tarnwell

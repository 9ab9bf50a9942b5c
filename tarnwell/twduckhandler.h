// The ducking sink of a render endpoint: follows the duck notifications of its device and tells
// the engine once per ducking episode that the system attenuates the render session, when the
// first duck arrives while the renderer runs or at the renderer's next Start.
//
// Duck state (guarded by the handler's mutex, with the duck count and the started flag):
//   kDuckNone, kDuckBeforeStart (a duck not yet reported: the renderer was not running),
//   kDuckReported. The count is matching ducks minus matching unducks, never below 0. A
//   notification matches when its session id starts with the device's endpoint id (an empty
//   endpoint id matches every session id).
// The post, NotifyInternalError(sessionId, 0x700, "Audio render session ducked"), is decided
// under the mutex and made after it is released, so a thread that waits for the mutex (the
// dispatcher stopping the renderer) never waits for a post in progress.
//
// Ownership: reference counted (COM), created with one reference for the render endpoint; the
// audio service holds its own while registered and while it delivers. The last Release deletes it.
// Threads: Initialize, Destroy, OnRendererStarted and OnRendererStopped run on the dispatcher
// thread; the notifications arrive on the operating system's notification threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "cmnutils.h"
#include "twcom.h"
#include "twplatform.h"

namespace Tarnwell {

inline constexpr uint32_t kDuckNone = 0;
inline constexpr uint32_t kDuckBeforeStart = 1;
inline constexpr uint32_t kDuckReported = 2;

class TWDuckHandler : public IAudioVolumeDuckNotification, private CmnUtils::NonCopyMovable {
  public:
    explicit TWDuckHandler(uint32_t sessionId) : sessionId_(sessionId) {}

    // Registers for every duck notification of `device`. S_FALSE (after a warning trace) when the
    // platform answers the registration with E_NOTIMPL: the handler then never hears of a duck,
    // holds no session manager, and its Destroy does nothing. A failure returns its HRESULT.
    HRESULT Initialize(IMMDevice* device);
    // Unregisters; the notifications already under way may still arrive.
    void Destroy();

    // The render endpoint's Start, after its audio client started: a duck held back is reported
    // now. Then the started flag is set.
    void OnRendererStarted();
    // The render endpoint's Stop: the started flag is cleared and the state goes back to none
    // (the count is kept).
    void OnRendererStopped();

    // The duck state and count, for tests.
    uint32_t DuckState();
    int32_t DuckCount();

    // IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IAudioVolumeDuckNotification.
    HRESULT STDMETHODCALLTYPE OnVolumeDuckNotification(LPCWSTR sessionId,
                                                       UINT32 countCommunicationSessions) override;
    HRESULT STDMETHODCALLTYPE OnVolumeUnduckNotification(LPCWSTR sessionId) override;

  protected:
    virtual ~TWDuckHandler() = default;

  private:
    bool Matches(LPCWSTR sessionId) const;
    void PostDucked() const;

    std::atomic<ULONG> references_{1};
    const uint32_t sessionId_;
    TWComPtr<IAudioSessionManager2> sessionManager_;  // dispatcher thread only
    // Set by Initialize before the registration, read by the notifications after it; then fixed.
    std::wstring endpointId_;
    std::mutex mutex_;  // guards the three below
    uint32_t state_ = kDuckNone;
    int32_t count_ = 0;
    bool started_ = false;
};

}  // namespace Tarnwell

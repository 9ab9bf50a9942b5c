// The audio-session events sink of a device endpoint: traces every session event and forwards a
// disconnection to the endpoint's callback.
//
// Ownership: reference counted (COM); Create hands the caller one reference. The audio service
// holds its own while it is registered and while it delivers an event, so the object outlives a
// delivery in progress; the last Release deletes it.
// Threads: Create, Initialize and Destroy run on the engine's dispatcher thread; the events arrive
// on the operating system's notification threads, concurrently with them.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "cmnutils.h"
#include "twcom.h"
#include "twplatform.h"

namespace Tarnwell {

class TWSessionNotificationClient : public IAudioSessionEvents, private CmnUtils::NonCopyMovable {
  public:
    using DisconnectCallback = std::function<void(AudioSessionDisconnectReason)>;

    // A new client registered for the session events of `client`'s session; null when that
    // fails (the partly built object has cleaned up and is gone).
    static TWSessionNotificationClient* Create(IAudioClient* client, DisconnectCallback callback);

    HRESULT Initialize(IAudioClient* client, DisconnectCallback callback);
    // Unregisters, then drops the callback once a call through it that is in progress has
    // returned: after Destroy returns no disconnection reaches the endpoint. Must not be called
    // from inside the callback.
    void Destroy();

    // IUnknown.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IAudioSessionEvents: each traced at debug level, answered with S_OK.
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR newName, LPCGUID context) override;
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR newPath, LPCGUID context) override;
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float volume,
                                                    BOOL mute,
                                                    LPCGUID context) override;
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD channelCount,
                                                     float volumes[],
                                                     DWORD changedChannel,
                                                     LPCGUID context) override;
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID groupingParam,
                                                     LPCGUID context) override;
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) override;
    // Calls the callback with the reason while one is stored.
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override;

  private:
    TWSessionNotificationClient() = default;
    virtual ~TWSessionNotificationClient() = default;

    std::atomic<ULONG> references_{1};
    TWComPtr<IAudioSessionControl> sessionControl_;  // dispatcher thread only
    // Held while the callback runs, so Destroy cannot drop it under a call in progress.
    std::mutex callbackMutex_;
    DisconnectCallback callback_;  // guarded by callbackMutex_
};

}  // namespace Tarnwell

// Render endpoint over an audio device in shared mode, without an event: each Render writes what
// fits into the device buffer, sleeps, writes once more what then fits and drops the rest. A lost
// device session, a format change of the device and the ducking of its session are posted to the
// engine as internal notifications (the duck through its ducking handler), and so is a lost device
// that a call answers with AUDCLNT_E_DEVICE_INVALIDATED or AUDCLNT_E_RESOURCES_INVALIDATED (once
// per endpoint, whichever of the two comes first). On a platform without duck notifications (the
// registration answers E_NOTIMPL) it plays without a ducking handler.
//
// Threads: Initialize, Start, Stop, Destroy and destruction on the dispatcher thread; Render on
// the session's worker thread; SessionDisconnectCB and the ducking handler's callbacks on
// operating-system notification threads.
// Owns its device (handed over by the factory), its audio and render clients, its notification
// client, its ducking handler and its format.
#pragma once

#include <cstdint>
#include <memory>

#include "twcom.h"
#include "twduckhandler.h"
#include "twendpoint.h"
#include "twlostdevice.h"
#include "twplatform.h"
#include "twsessionevents.h"
#include "twtracelimit.h"

namespace Tarnwell {

class MediaDeviceRenderer final : public IRenderer {
  public:
    // Takes over the caller's reference on `device`.
    MediaDeviceRenderer(uint32_t direction, IMMDevice* device)
        : direction_(direction), device_(device) {}
    // Releases what Destroy releases when Destroy was not called, then the format.
    ~MediaDeviceRenderer() override;

    HRESULT Initialize(uint32_t sessionId) override;
    void Destroy() override;
    TWWaveFormat* GetFormat() override { return format_.get(); }
    HRESULT Render(const void* buffer, uint32_t frames) override;
    HRESULT Start() override;
    HRESULT Stop() override;

    // The notification client's callback: posts the disconnection (0x200 / 0x20000) or the format
    // change (0x400 / 0x40000), unless a failed call has reported the lost device already.
    // Returns what NotifyInternalError returned (false when nothing was posted).
    bool SessionDisconnectCB(AudioSessionDisconnectReason reason);

  private:
    const uint32_t direction_;
    TWComPtr<IMMDevice> device_;
    TWComPtr<IAudioClient> audioClient_;
    TWComPtr<IAudioRenderClient> renderClient_;
    TWComPtr<TWSessionNotificationClient> notificationClient_;
    TWComPtr<TWDuckHandler> duckHandler_;  // empty without duck notifications
    uint32_t blockAlign_ = 0;
    uint32_t bufferFrames_ = 0;
    uint32_t bufferDurationMs_ = 0;
    std::unique_ptr<TWWaveFormat> format_;
    uint32_t sessionId_ = 0;
    TWLostDevice lost_{direction_, TWLostDevice::Side::kRender};

    // Worker thread: a failure of every frame (a lost device) is traced once, then rate-limited.
    TWTraceLimiter renderFailures_;
    TWTraceLimiter fullBuffer_;
};

}  // namespace Tarnwell

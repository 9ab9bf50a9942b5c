// Capture endpoint over an audio device in shared mode: a microphone, or with the loopback flag
// the mix that a render device plays. Event-driven with a 50 ms buffer (a read waits for the event
// at most 100 ms, then asks the capture client); each read hands out one device packet in the
// device's mix format (zeros for a silent packet). A lost device session or a format change of the
// device is posted to the engine as an internal notification, and so is a lost device that a call
// answers with AUDCLNT_E_DEVICE_INVALIDATED or AUDCLNT_E_RESOURCES_INVALIDATED (once per endpoint,
// whichever of the two comes first).
//
// Threads: Initialize, Start, Stop, Destroy and destruction on the dispatcher thread; ReadBuffer
// on the session's worker thread; SessionDisconnectCB on an operating-system notification thread
// (it reads only the session id and direction, fixed after Initialize, and posts).
// Owns its device (handed over by the factory), its audio and capture clients, its notification
// client, the samples-ready event and its format.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "twcom.h"
#include "twendpoint.h"
#include "twhandle.h"
#include "twlostdevice.h"
#include "twplatform.h"
#include "twsessionevents.h"
#include "twtracelimit.h"

namespace Tarnwell {

class MediaDeviceCapturer final : public ICapturer {
  public:
    // Takes over the caller's reference on `device`.
    MediaDeviceCapturer(uint32_t direction, IMMDevice* device, bool loopback)
        : direction_(direction), device_(device), loopback_(loopback) {}
    // Releases what Destroy releases when Destroy was not called, then the format and the event.
    ~MediaDeviceCapturer() override;

    HRESULT Initialize(uint32_t sessionId) override;
    void Destroy() override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT ReadBuffer(void* buffer, uint32_t bufferBytes, uint32_t* framesRead) override;
    TWWaveFormat* GetFormat() override { return format_.get(); }

    // The notification client's callback: posts the disconnection (0x300 / 0x30000) or the format
    // change (0x500 / 0x50000), unless a failed call has reported the lost device already.
    // Returns what NotifyInternalError returned (false when nothing was posted).
    bool SessionDisconnectCB(AudioSessionDisconnectReason reason);

  private:
    // Copies one packet out; the packet is released whole, or kept (released with 0) when it does
    // not fit the caller's buffer.
    HRESULT TakePacket(void* buffer, uint32_t bufferBytes, uint32_t* framesRead, bool afterWake);

    const uint32_t direction_;
    TWComPtr<IMMDevice> device_;
    TWComPtr<IAudioClient> audioClient_;
    TWComPtr<IAudioCaptureClient> captureClient_;
    TWComPtr<TWSessionNotificationClient> notificationClient_;
    uint64_t bytesPerFrame_ = 0;            // the mix format's block align
    TWScopedHandle samplesReady_{nullptr};  // auto reset
    std::unique_ptr<TWWaveFormat> format_;
    uint32_t sessionId_ = 0;
    const bool loopback_;

    std::atomic<bool> stopped_{false};  // set by Stop and Destroy, cleared by Start
    TWLostDevice lost_{direction_, TWLostDevice::Side::kCapture};
    TWTraceLimiter emptyReads_;
};

}  // namespace Tarnwell

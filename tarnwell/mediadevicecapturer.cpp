// Shared-mode capture from an audio device.
#include "mediadevicecapturer.h"

#include <algorithm>
#include <cstring>

#include "mediadeviceclient.h"
#include "tw7logger.h"

namespace Tarnwell {
namespace {

constexpr REFERENCE_TIME kBufferDuration = 500000;  // 50 ms in 100-ns units
constexpr DWORD kCaptureFlags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
constexpr HRESULT kBufferTooSmall = static_cast<HRESULT>(0x8007007Au);  // ERROR_INSUFFICIENT_BUFFER

}  // namespace

MediaDeviceCapturer::~MediaDeviceCapturer() {
    Destroy();
}

HRESULT MediaDeviceCapturer::Initialize(uint32_t sessionId) {
    sessionId_ = sessionId;
    HRESULT hr =
        OpenMediaDeviceClient(device_.Get(),
                              {L"Unable to activate capture media device audio client",
                               L"Unable to get mix format of capture media device audio client"},
                              audioClient_, format_);
    if (hr != S_OK)
        return hr;
    const WAVEFORMATEX* mix = format_->format;
    bytesPerFrame_ = mix->nBlockAlign;

    const DWORD flags = kCaptureFlags | (loopback_ ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0);
    hr =
        audioClient_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, mix, nullptr);
    if (FAILED(hr)) {
        TWTRACE(
            TW_LEVEL_ERROR,
            L"Unable to initialize capturer for %sbound session [%d] # Fmt: %d-%d-%d # hr: 0x%x",
            DirectionWord(direction_), sessionId_, mix->nChannels, mix->wBitsPerSample,
            mix->nSamplesPerSec, hr);
        return hr;
    }
    samplesReady_.Reset(CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE));
    if (!samplesReady_.Valid()) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                L"Unable to create capture media device samples ready event", hr);
        return hr;
    }
    hr = audioClient_->SetEventHandle(samplesReady_.Get());
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to set capture media device ready event",
                hr);
        return hr;
    }
    hr = audioClient_->GetService(IID_IAudioCaptureClient, captureClient_.ReceiveVoid());
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to get new medai device capture client",
                hr);
        return hr;
    }
    notificationClient_.Reset(TWSessionNotificationClient::Create(
        audioClient_.Get(),
        [this](AudioSessionDisconnectReason reason) { SessionDisconnectCB(reason); }));
    if (!notificationClient_) {
        TWTRACE(TW_LEVEL_ERROR,
                L"Unable to initialize session notification client for media dvice capturer");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT MediaDeviceCapturer::Start() {
    if (!audioClient_)
        return E_FAIL;
    const HRESULT hr = audioClient_->Start();
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                L"Unable to start media capture device audio client", hr);
        lost_.CheckResult(hr, sessionId_);
        return hr;
    }
    stopped_.store(false);
    return S_OK;
}

HRESULT MediaDeviceCapturer::Stop() {
    stopped_.store(true);  // before the wake-up, so the woken read sees it
    if (samplesReady_.Valid())
        SetEvent(samplesReady_.Get());
    if (audioClient_) {
        const HRESULT hr = audioClient_->Stop();
        if (FAILED(hr))
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                    L"Unable to stop media device audio capturer client", hr);
    }
    return S_OK;
}

void MediaDeviceCapturer::Destroy() {
    stopped_.store(true);
    if (samplesReady_.Valid())
        SetEvent(samplesReady_.Get());
    if (notificationClient_) {
        notificationClient_->Destroy();
        notificationClient_.Reset();
    }
    if (audioClient_)
        audioClient_->Stop();
    captureClient_.Reset();
    audioClient_.Reset();
    device_.Reset();
}

HRESULT MediaDeviceCapturer::ReadBuffer(void* buffer, uint32_t bufferBytes, uint32_t* framesRead) {
    if (buffer == nullptr || framesRead == nullptr || !captureClient_ || !samplesReady_.Valid())
        return E_FAIL;
    // Stopped: the device no longer wakes the event, so a wait would last until the next Start.
    if (stopped_.load())
        return AUDCLNT_S_BUFFER_EMPTY;
    // A packet already queued (a backlog after a stall: the event counts no more than one wake)
    // is taken without waiting.
    HRESULT hr = TakePacket(buffer, bufferBytes, framesRead, false);
    if (hr != AUDCLNT_S_BUFFER_EMPTY)
        return hr;
    // A started stream wakes its event every device period. A device that is gone may never wake
    // it again: a wait this long without a wake-up asks the capture client, which then says so.
    constexpr DWORD kWakeTimeoutMs = 100;
    const DWORD wait = WaitForSingleObject(samplesReady_.Get(), kWakeTimeoutMs);
    if (wait == WAIT_TIMEOUT)
        return TakePacket(buffer, bufferBytes, framesRead, false);
    if (wait != WAIT_OBJECT_0) {
        TWTRACE(TW_LEVEL_DEBUG, L"Failed to wait for capture event: %d, errno: %d", wait,
                GetLastError());
        return E_FAIL;
    }
    return TakePacket(buffer, bufferBytes, framesRead, true);
}

HRESULT MediaDeviceCapturer::TakePacket(void* buffer,
                                        uint32_t bufferBytes,
                                        uint32_t* framesRead,
                                        bool afterWake) {
    *framesRead = 0;
    BYTE* data = nullptr;
    UINT32 available = 0;
    DWORD flags = 0;
    const HRESULT hr = captureClient_->GetBuffer(&data, &available, &flags, nullptr, nullptr);
    lost_.CheckResult(hr, sessionId_);
    if (hr != S_OK || available == 0) {
        if (hr == S_OK)
            lost_.CheckResult(captureClient_->ReleaseBuffer(0), sessionId_);
        if ((afterWake || FAILED(hr)) && emptyReads_.Allow())
            TWTRACE(TW_LEVEL_TRACE,
                    L"Media device capturer get buffer error # hr: 0x%x, fa: %d, fl: %d", hr,
                    available, flags);
        return hr == S_OK ? AUDCLNT_S_BUFFER_EMPTY : hr;
    }
    const uint64_t fits = bytesPerFrame_ == 0 ? 0 : bufferBytes / bytesPerFrame_;
    if (available > fits) {
        // Kept whole for a call with room for it.
        lost_.CheckResult(captureClient_->ReleaseBuffer(0), sessionId_);
        return kBufferTooSmall;
    }
    const size_t bytes = static_cast<size_t>(available * bytesPerFrame_);
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
        std::memset(buffer, 0, bufferBytes);
    else
        std::memcpy(buffer, data, bytes);
    *framesRead = available;
    lost_.CheckResult(captureClient_->ReleaseBuffer(available), sessionId_);
    return S_OK;
}

bool MediaDeviceCapturer::SessionDisconnectCB(AudioSessionDisconnectReason reason) {
    TWTRACE(TW_LEVEL_INFO, L"Capturer media device [%d] %sbound audio session disconnected: %d",
            sessionId_, DirectionWord(direction_), static_cast<int>(reason));
    // Either way this endpoint's session ends; the engine hears of it once.
    if (!lost_.Claim())
        return false;
    const bool formatChanged = reason == DisconnectReasonFormatChanged;
    const uint32_t kind = formatChanged ? 0x5 : 0x3;
    const uint32_t code = direction_ == 1 ? kind << 8 : kind << 16;
    return NotifyInternalError(sessionId_, code,
                               formatChanged ? L"Audio caprture session format changed"
                                             : L"Audio capture session disconnected");
}

}  // namespace Tarnwell

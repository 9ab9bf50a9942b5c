// Shared-mode render to an audio device.
#include "mediadevicerenderer.h"

#include <algorithm>
#include <cstring>

#include "mediadeviceclient.h"
#include "tw7logger.h"

namespace Tarnwell {
namespace {

constexpr uint32_t kBufferDurationMs = 50;
constexpr uint32_t kMinSleepMs = 2;
constexpr int kMaxRounds = 2;

}  // namespace

MediaDeviceRenderer::~MediaDeviceRenderer() {
    Destroy();
}

HRESULT MediaDeviceRenderer::Initialize(uint32_t sessionId) {
    sessionId_ = sessionId;
    bufferDurationMs_ = kBufferDurationMs;
    HRESULT hr =
        OpenMediaDeviceClient(device_.Get(),
                              {L"Unable to activate render media device audio client",
                               L"Unable to get wave format of render media device audio client"},
                              audioClient_, format_);
    if (hr != S_OK)
        return hr;
    const WAVEFORMATEX* mix = format_->format;
    blockAlign_ = mix->nBlockAlign;

    hr = audioClient_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_NOPERSIST,
                                  REFERENCE_TIME{bufferDurationMs_} * 10000, 0, mix, nullptr);
    if (FAILED(hr)) {
        TWTRACE(
            TW_LEVEL_ERROR,
            L"Unable to initialize renderer for %sbound session [%d] # Fmt: %d-%d-%d # hr: 0x%x",
            DirectionWord(direction_), sessionId_, mix->nChannels, mix->wBitsPerSample,
            mix->nSamplesPerSec, hr);
        return hr;
    }
    hr = audioClient_->GetBufferSize(&bufferFrames_);
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                L"Unable to get render media device audio client buffer", hr);
        return hr;
    }
    hr = audioClient_->GetService(IID_IAudioRenderClient, renderClient_.ReceiveVoid());
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to get media device new render client",
                hr);
        return hr;
    }
    notificationClient_.Reset(TWSessionNotificationClient::Create(
        audioClient_.Get(),
        [this](AudioSessionDisconnectReason reason) { SessionDisconnectCB(reason); }));
    if (!notificationClient_) {
        TWTRACE(TW_LEVEL_ERROR,
                L"Unable to initialize session notification client for render media device");
        return E_FAIL;
    }
    TWComPtr<TWDuckHandler> handler(new TWDuckHandler(sessionId_));
    hr = handler->Initialize(device_.Get());
    if (FAILED(hr)) {
        handler->Destroy();
        handler.Reset();
        TWTRACE(TW_LEVEL_ERROR,
                L"Unable to initialize ducking notification client for render media device");
        return E_FAIL;
    }
    // S_FALSE: the platform has no duck notifications (the handler traced it); the endpoint
    // plays without a ducking handler.
    if (hr == S_OK)
        duckHandler_ = std::move(handler);
    return S_OK;
}

HRESULT MediaDeviceRenderer::Render(const void* buffer, uint32_t frames) {
    if (buffer == nullptr || !audioClient_ || !renderClient_ || format_ == nullptr)
        return E_FAIL;
    const auto* source = static_cast<const BYTE*>(buffer);
    uint32_t remaining = frames;
    for (int rounds = 0; remaining > 0;) {
        UINT32 padding = 0;
        HRESULT hr = audioClient_->GetCurrentPadding(&padding);
        if (hr != S_OK) {
            lost_.CheckResult(hr, sessionId_);
            if (renderFailures_.Allow())
                TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                        L"Failed to get current render media device padding", hr);
            return hr;
        }
        const uint32_t free = padding < bufferFrames_ ? bufferFrames_ - padding : 0;
        if (free == 0) {
            if (fullBuffer_.Allow())
                TWTRACE(TW_LEVEL_TRACE, L"No available buffer to render in media device # fc: %d",
                        remaining);
            return S_OK;
        }
        const uint32_t n = std::min(remaining, free);
        BYTE* data = nullptr;
        hr = renderClient_->GetBuffer(n, &data);
        if (hr != S_OK) {
            lost_.CheckResult(hr, sessionId_);
            if (renderFailures_.Allow())
                TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                        L"Failed to get render media device buffer", hr);
            return hr;
        }
        std::memcpy(data, source, size_t{n} * blockAlign_);
        hr = renderClient_->ReleaseBuffer(n, 0);
        if (hr != S_OK) {
            lost_.CheckResult(hr, sessionId_);
            if (renderFailures_.Allow())
                TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                        L"Failed to release render media device buffer", hr);
            return hr;
        }
        remaining -= n;
        if (remaining == 0)
            return S_OK;
        source += size_t{n} * blockAlign_;
        ++rounds;
        const uint32_t sleepMs = std::max<uint32_t>(
            kMinSleepMs,
            static_cast<uint32_t>(uint64_t{remaining} * 1000 / format_->format->nSamplesPerSec) /
                2);
        TWTRACE(TW_LEVEL_TRACE, L"Media render device repeat write: %u, %u, %u, %u, %u", n,
                remaining, free, padding, sleepMs);
        Sleep(sleepMs);
        if (rounds == kMaxRounds)
            return S_OK;  // what is left is dropped
    }
    return S_OK;
}

HRESULT MediaDeviceRenderer::Start() {
    if (!audioClient_)
        return E_FAIL;
    const HRESULT hr = audioClient_->Start();
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                L"Unable to start render media device audio client", hr);
        lost_.CheckResult(hr, sessionId_);
        return hr;
    }
    if (duckHandler_)
        duckHandler_->OnRendererStarted();
    return S_OK;
}

HRESULT MediaDeviceRenderer::Stop() {
    if (!audioClient_)
        return S_OK;
    const HRESULT hr = audioClient_->Stop();
    if (FAILED(hr))
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to stop render media device audio client",
                hr);
    if (duckHandler_)
        duckHandler_->OnRendererStopped();
    return S_OK;
}

void MediaDeviceRenderer::Destroy() {
    if (notificationClient_) {
        notificationClient_->Destroy();
        notificationClient_.Reset();
    }
    if (duckHandler_) {
        duckHandler_->Destroy();
        duckHandler_.Reset();
    }
    if (audioClient_)
        audioClient_->Stop();
    renderClient_.Reset();
    audioClient_.Reset();
    device_.Reset();
}

bool MediaDeviceRenderer::SessionDisconnectCB(AudioSessionDisconnectReason reason) {
    TWTRACE(TW_LEVEL_INFO, L"Renderer media device [%d] %sbound audio session disconnected: %d",
            sessionId_, DirectionWord(direction_), static_cast<int>(reason));
    // Either way this endpoint's session ends; the engine hears of it once.
    if (!lost_.Claim())
        return false;
    const bool formatChanged = reason == DisconnectReasonFormatChanged;
    const uint32_t kind = formatChanged ? 0x4 : 0x2;
    const uint32_t code = direction_ == 1 ? kind << 8 : kind << 16;
    return NotifyInternalError(sessionId_, code,
                               formatChanged ? L"Audio render session format changed"
                                             : L"Audio render session disconnected");
}

}  // namespace Tarnwell

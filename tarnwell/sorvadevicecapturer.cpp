// Capture from the virtual audio driver.
#include "sorvadevicecapturer.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "tw7logger.h"

namespace Tarnwell {

SorvaDeviceCapturer::~SorvaDeviceCapturer() {
    watch_.Stop();
    HaltReads();
    SetPresenceState(kSorvaCaptureReleased);
}

HRESULT SorvaDeviceCapturer::Initialize(uint32_t sessionId) {
    sessionId_ = sessionId;
    const HRESULT hr = SorvaDevice::Initialize();
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to initialize sorva capture device", hr);
        return hr;
    }
    const HRESULT watched = watch_.Start(&SorvaDeviceCapturer::WatchLook, this);
    if (FAILED(watched)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to watch sorva capture device", watched);
        return watched;
    }
    SetPresenceState(kSorvaCaptureInUse);  // a refusal is traced; the endpoint works on
    return S_OK;
}

void SorvaDeviceCapturer::Destroy() {
    destroyed_.store(true);
    watch_.Stop();
    HaltReads();
    SetPresenceState(kSorvaCaptureReleased);
}

HRESULT SorvaDeviceCapturer::Start() {
    if (!destroyed_.load())
        stopped_.store(false);
    return S_OK;
}

HRESULT SorvaDeviceCapturer::Stop() {
    HaltReads();
    return S_OK;
}

void SorvaDeviceCapturer::HaltReads() {
    stopped_.store(true);
    if (!IsOpen())
        return;
    CancelIoEx(Handle(), nullptr);
    // A read that began just before stopped_ was set may not be registered with the driver yet,
    // so a single cancel can miss it: cancel until the worker has left the read.
    while (reading_.load()) {
        CancelIoEx(Handle(), nullptr);
        std::this_thread::yield();
    }
}

void SorvaDeviceCapturer::WatchLook(void* self) {
    auto* capturer = static_cast<SorvaDeviceCapturer*>(self);
    if (!capturer->lost_.DriverWatchLook(capturer->sessionId_) || !capturer->reading_.load())
        return;
    // Ended as Stop ends it; the worker reads again after a period.
    capturer->watchCancelled_.store(true);
    CancelIoEx(capturer->Handle(), nullptr);
}

HRESULT SorvaDeviceCapturer::ReadBuffer(void* buffer, uint32_t bufferBytes, uint32_t* framesRead) {
    if (buffer == nullptr || framesRead == nullptr || !IsOpen() || Format() == nullptr)
        return E_FAIL;
    *framesRead = 0;
    const WAVEFORMATEX& format = *Format()->format;
    const uint32_t blockAlign = format.nBlockAlign;
    const uint32_t periodBytes = (format.nSamplesPerSec * 10 / 1000) * blockAlign;
    const uint32_t wanted = std::min(bufferBytes, periodBytes);
    if (wanted < blockAlign || wanted <= carryBytes_)
        return E_FAIL;

    reading_.store(true);
    if (stopped_.load()) {
        reading_.store(false);
        return E_FAIL;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memcpy(bytes, carry_, carryBytes_);
    DWORD got = 0;
    lost_.DriverCallStarted();
    const BOOL ok = ReadFile(Handle(), bytes + carryBytes_, wanted - carryBytes_, &got, nullptr);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    reading_.store(false);
    const bool watchEnded = watchCancelled_.exchange(false);
    if (!ok) {
        if (readErrors_.Allow())
            TWTRACE(TW_LEVEL_TRACE, L"Sorva capture device read error: %u", error);
        // A read that Stop, Destroy or the watch cancelled is no answer of the driver.
        if (stopped_.load() || (watchEnded && error == ERROR_OPERATION_ABORTED))
            lost_.DriverCallUnanswered();
        else
            lost_.DriverCallFailed(HRESULT_FROM_WIN32(error), sessionId_);
        return E_FAIL;
    }
    lost_.DriverCallSucceeded();
    if (got % blockAlign != 0 && oddCounts_.Allow())
        TWTRACE(TW_LEVEL_ERROR, L"Read not patik count of bytes: %u", got);
    const uint32_t total = carryBytes_ + std::min<uint32_t>(got, wanted - carryBytes_);
    const uint32_t frames = total / blockAlign;
    carryBytes_ = total % blockAlign;
    std::memcpy(carry_, bytes + frames * blockAlign, carryBytes_);
    *framesRead = frames;
    return S_OK;
}

}  // namespace Tarnwell

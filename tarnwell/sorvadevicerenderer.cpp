// Render to the virtual audio driver.
#include "sorvadevicerenderer.h"

#include "tw7logger.h"

namespace Tarnwell {
namespace {

constexpr DWORD kWriteWaitMs = 3;

}  // namespace

SorvaDeviceRenderer::~SorvaDeviceRenderer() {
    SetPresenceState(kSorvaRenderReleased);
}

HRESULT SorvaDeviceRenderer::Initialize(uint32_t sessionId) {
    sessionId_ = sessionId;
    const HRESULT hr = SorvaDevice::Initialize();
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to initialize sorva render device", hr);
        return hr;
    }
    writeEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!writeEvent_.Valid()) {
        const HRESULT err = HRESULT_FROM_WIN32(GetLastError());
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                L"Unable to create sorva render device write event", err);
        return err;
    }
    SetPresenceState(kSorvaRenderInUse);  // a refusal is traced; the endpoint works on
    return S_OK;
}

void SorvaDeviceRenderer::Destroy() {
    SetPresenceState(kSorvaRenderReleased);
}

HRESULT SorvaDeviceRenderer::Render(const void* buffer, uint32_t frames) {
    if (buffer == nullptr || !IsOpen() || !writeEvent_.Valid() || Format() == nullptr)
        return E_FAIL;
    const uint64_t bytes = uint64_t{Format()->format->nBlockAlign} * frames;
    if (bytes > UINT32_MAX)
        return E_INVALIDARG;
    OVERLAPPED overlapped{};
    overlapped.hEvent = writeEvent_.Get();
    DWORD written = 0;
    if (WriteFile(Handle(), buffer, static_cast<DWORD>(bytes), nullptr, &overlapped)) {
        const BOOL ok = GetOverlappedResult(Handle(), &overlapped, &written, FALSE);
        return Answered(ok && written == bytes);
    }
    if (GetLastError() != ERROR_IO_PENDING)
        return Answered(false);
    if (WaitForSingleObject(writeEvent_.Get(), kWriteWaitMs) == WAIT_OBJECT_0) {
        const BOOL ok = GetOverlappedResult(Handle(), &overlapped, &written, FALSE);
        return Answered(ok && written == bytes);
    }
    // Not done in time (or the wait failed): cancel it, and wait until the driver has let go of
    // the record and the buffer before either is reused.
    CancelIoEx(Handle(), &overlapped);
    GetOverlappedResult(Handle(), &overlapped, &written, TRUE);
    return E_FAIL;
}

HRESULT SorvaDeviceRenderer::Answered(bool written) {
    if (written) {
        lost_.DriverCallSucceeded();
        return S_OK;
    }
    lost_.DriverCallFailed(HRESULT_FROM_WIN32(GetLastError()), sessionId_);
    return E_FAIL;
}

}  // namespace Tarnwell

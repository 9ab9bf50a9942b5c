// Render to the virtual audio driver.
#include "sorvadevicerenderer.h"

#include "tw7logger.h"

namespace Tarnwell {
namespace {

constexpr DWORD kWriteWaitMs = 3;

// What GetOverlappedResult said of a write of `bytes`: S_OK when all were written, the call's
// error when it failed (read at once, before another call sets one), E_FAIL for a short write.
HRESULT WriteResult(BOOL ok, DWORD written, uint64_t bytes) {
    if (!ok)
        return HRESULT_FROM_WIN32(GetLastError());
    return written == bytes ? S_OK : E_FAIL;
}

}  // namespace

SorvaDeviceRenderer::~SorvaDeviceRenderer() {
    watch_.Stop();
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
    const HRESULT watched = watch_.Start(&SorvaDeviceRenderer::WatchLook, this);
    if (FAILED(watched)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to watch sorva render device", watched);
        return watched;
    }
    SetPresenceState(kSorvaRenderInUse);  // a refusal is traced; the endpoint works on
    return S_OK;
}

void SorvaDeviceRenderer::Destroy() {
    watch_.Stop();
    SetPresenceState(kSorvaRenderReleased);
}

void SorvaDeviceRenderer::WatchLook(void* self) {
    auto* renderer = static_cast<SorvaDeviceRenderer*>(self);
    renderer->lost_.DriverWatchLook(renderer->sessionId_);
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
    lost_.DriverCallStarted();
    if (WriteFile(Handle(), buffer, static_cast<DWORD>(bytes), nullptr, &overlapped)) {
        const BOOL ok = GetOverlappedResult(Handle(), &overlapped, &written, FALSE);
        return Answered(WriteResult(ok, written, bytes));
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING)
        return Answered(HRESULT_FROM_WIN32(error));
    if (WaitForSingleObject(writeEvent_.Get(), kWriteWaitMs) == WAIT_OBJECT_0) {
        const BOOL ok = GetOverlappedResult(Handle(), &overlapped, &written, FALSE);
        return Answered(WriteResult(ok, written, bytes));
    }
    // Not done in time (or the wait failed): cancel it, and wait until the driver has let go of
    // the record and the buffer before either is reused.
    CancelIoEx(Handle(), &overlapped);
    const BOOL ok = GetOverlappedResult(Handle(), &overlapped, &written, TRUE);
    const HRESULT late = WriteResult(ok, written, bytes);
    if (late == HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED))
        lost_.DriverCallUnanswered();
    else
        Answered(late);  // the driver answered just before the cancellation took
    return E_FAIL;
}

HRESULT SorvaDeviceRenderer::Answered(HRESULT result) {
    if (SUCCEEDED(result)) {
        lost_.DriverCallSucceeded();
        return S_OK;
    }
    lost_.DriverCallFailed(result, sessionId_);
    return E_FAIL;
}

}  // namespace Tarnwell

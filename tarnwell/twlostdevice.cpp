// Reporting a lost device to the engine, once per endpoint.
#include "twlostdevice.h"

#include "tw7logger.h"
#include "twglobals.h"

namespace Tarnwell {

bool TWLostDevice::Claim() {
    return !reported_.exchange(true);
}

bool TWLostDevice::CheckResult(HRESULT hr, uint32_t sessionId) {
    if (hr != AUDCLNT_E_DEVICE_INVALIDATED && hr != AUDCLNT_E_RESOURCES_INVALIDATED)
        return false;
    Report(hr, sessionId);
    return true;
}

void TWLostDevice::DriverCallFailed(HRESULT hr, uint32_t sessionId) {
    if (failures_ < kDriverFailureBound && ++failures_ == kDriverFailureBound)
        Report(hr, sessionId);
}

void TWLostDevice::DriverCallSucceeded() {
    if (failures_ == 0)
        return;
    failures_ = 0;
    reported_.store(false);
}

void TWLostDevice::Report(HRESULT hr, uint32_t sessionId) {
    if (!Claim())
        return;
    const bool capture = side_ == Side::kCapture;
    TWTRACE(TW_LEVEL_INFO, L"Lost %s device of %sbound session [%d], hr: 0x%x",
            capture ? L"capture" : L"render", DirectionWord(direction_), sessionId, hr);
    NotifyInternalError(
        sessionId,
        MakeInternalErrorCode(capture ? kEventCaptureDisconnected : kEventRenderDisconnected,
                              direction_),
        capture ? kTextCaptureDisconnected : kTextRenderDisconnected);
}

}  // namespace Tarnwell

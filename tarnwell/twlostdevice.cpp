// Reporting a lost device to the engine, once per endpoint; the watch of a driver that stops
// answering.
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

void TWLostDevice::DriverCallStarted() {
    calls_.fetch_add(1);
}

void TWLostDevice::DriverCallFailed(HRESULT hr, uint32_t sessionId) {
    answered_.fetch_add(1);
    ended_.fetch_add(1);
    if (failures_ < kDriverFailureBound && ++failures_ == kDriverFailureBound)
        Report(hr, sessionId);
}

void TWLostDevice::DriverCallSucceeded() {
    answered_.fetch_add(1);
    ended_.fetch_add(1);
    if (failures_ == 0)
        return;
    failures_ = 0;
    reported_.store(false);
}

void TWLostDevice::DriverCallUnanswered() {
    ended_.fetch_add(1);
}

bool TWLostDevice::DriverWatchLook(uint32_t sessionId) {
    const uint64_t answered = answered_.load();
    const uint64_t calls = calls_.load();
    // Calls were asked of the driver since the last look, or one runs now (a held read).
    const bool asked = calls != seenCalls_ || calls > ended_.load();
    const bool silent = asked && answered == seenAnswered_;
    seenCalls_ = calls;
    seenAnswered_ = answered;
    if (!silent) {
        silentLooks_ = 0;
        return false;
    }
    if (++silentLooks_ < kDriverSilentLooks)
        return false;
    silentLooks_ = 0;
    if (!reported_.load())
        TWTRACE(TW_LEVEL_INFO,
                L"No %s of the driver answered in %u looks of %u ms, %sbound session [%d]",
                side_ == Side::kCapture ? L"read" : L"write", kDriverSilentLooks,
                kDriverWatchPeriodMs, DirectionWord(direction_), sessionId);
    Report(HRESULT_FROM_WIN32(ERROR_TIMEOUT), sessionId);
    return true;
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

HRESULT TWDriverWatch::Start(Look look, void* context) {
    Stop();
    auto target = std::make_unique<Target>();
    target->look = look;
    target->context = context;
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, nullptr, &TWDriverWatch::OnTimer, target.get(),
                               TWLostDevice::kDriverWatchPeriodMs,
                               TWLostDevice::kDriverWatchPeriodMs, WT_EXECUTEINTIMERTHREAD))
        return HRESULT_FROM_WIN32(GetLastError());
    timer_ = timer;
    target_ = std::move(target);
    return S_OK;
}

void TWDriverWatch::Stop() {
    if (timer_ == nullptr)
        return;
    {
        // A look in progress ends first; none runs after this.
        std::lock_guard lock(target_->mutex);
        target_->look = nullptr;
    }
    if (!DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to delete driver watch timer",
                HRESULT_FROM_WIN32(GetLastError()));
        static_cast<void>(target_.release());  // a late tick finds it empty: left to the process
    }
    target_.reset();
    timer_ = nullptr;
}

VOID CALLBACK TWDriverWatch::OnTimer(PVOID target, BOOLEAN /*timerOrWaitFired*/) {
    auto* t = static_cast<Target*>(target);
    std::lock_guard lock(t->mutex);
    if (t->look != nullptr)
        t->look(t->context);
}

}  // namespace Tarnwell

// The one route by which every endpoint tells the engine that its device is gone: the shared-mode
// device endpoints when a call of the audio API answers that the device or its resources were
// invalidated, the virtual driver's endpoints when their reads or writes keep failing. It posts the
// notification of a lost device session (NotifyInternalError), as the session event does:
//   capture endpoint  0x300 / 0x30000  "Audio capture session disconnected"
//   render endpoint   0x200 / 0x20000  "Audio render session disconnected"
// The stream manager answers it on its Disconnecting path: one rebuild, or the host is told.
//
// An endpoint reports once: the failing calls, and the session event that may come as well (the
// device endpoints pass their SessionDisconnectCB through Claim), share one report, so the session
// is rebuilt once. A driver endpoint's report is re-armed by a read or write that succeeds again.
//
// Threads: CheckResult on the worker and the dispatcher thread; Claim on any thread (also the
// operating system's notification threads); DriverCallFailed and DriverCallSucceeded on the
// session's worker thread only. Lock-free; posting the report (once) copies its text. The session
// id passed in is the endpoint's, fixed by its Initialize.
#pragma once

#include <atomic>
#include <cstdint>

#include "twplatform.h"
#include "twtypes.h"

namespace Tarnwell {

class TWLostDevice {
  public:
    enum class Side { kCapture, kRender };

    // Consecutive failed reads or writes of the driver (each one period, 10 ms, apart in the
    // worker) after which its device counts as gone: about 200 ms. Fewer are a hiccup.
    static constexpr uint32_t kDriverFailureBound = 20;

    TWLostDevice(uint32_t direction, Side side) : direction_(direction), side_(side) {}
    TWLostDevice(const TWLostDevice&) = delete;
    TWLostDevice& operator=(const TWLostDevice&) = delete;

    // Takes the endpoint's one report: true for the first caller (until a driver call re-arms
    // it), false once the engine was told. A caller that gets true posts its own notification.
    bool Claim();

    // True when `hr` says that the device is gone (AUDCLNT_E_DEVICE_INVALIDATED or
    // AUDCLNT_E_RESOURCES_INVALIDATED); the first such result posts the report for `sessionId`.
    bool CheckResult(HRESULT hr, uint32_t sessionId);

    // The outcome of one read or write of the driver: the failure that makes the run reach
    // kDriverFailureBound posts the report; a success ends the run and re-arms it.
    void DriverCallFailed(HRESULT hr, uint32_t sessionId);
    void DriverCallSucceeded();

  private:
    // Posts the disconnection of `sessionId` when Claim allows it; traced with `hr`.
    void Report(HRESULT hr, uint32_t sessionId);

    const uint32_t direction_;
    const Side side_;
    std::atomic<bool> reported_{false};
    uint32_t failures_ = 0;  // worker thread only: the driver calls failed in a row
};

}  // namespace Tarnwell

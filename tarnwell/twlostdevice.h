// The one route by which every endpoint tells the engine that its device is gone: the shared-mode
// device endpoints when a call of the audio API answers that the device or its resources were
// invalidated, the virtual driver's endpoints when their reads or writes keep failing or the driver
// answers none of them. It posts the notification of a lost device session (NotifyInternalError),
// as the session event does:
//   capture endpoint  0x300 / 0x30000  "Audio capture session disconnected"
//   render endpoint   0x200 / 0x20000  "Audio render session disconnected"
// The stream manager answers it on its Disconnecting path: one rebuild, or the host is told.
//
// An endpoint reports once: the failing calls, and the session event that may come as well (the
// device endpoints pass their SessionDisconnectCB through Claim), share one report, so the session
// is rebuilt once. A driver endpoint's report is re-armed by a read or write that succeeds again.
//
// A driver that answers no call at all (holds a read, leaves every write pending past the
// endpoint's wait) is found by a watch (TWDriverWatch) that looks at the endpoint's calls every
// kDriverWatchPeriodMs: kDriverSilentLooks looks in a row during which calls were made or one ran
// and none was answered (at least a second of calls without an answer) count as a lost device.
// A call the driver answers, with data or with an error, ends the silence, so a slow driver that
// completes some calls is never counted this way.
//
// Threads: CheckResult on the worker and the dispatcher thread; Claim on any thread (also the
// operating system's notification threads); the DriverCall* methods on the session's worker
// thread only; DriverWatchLook on the watch's timer thread only (one look at a time). Lock-free;
// posting the report (once) copies its text. The session id passed in is the endpoint's, fixed by
// its Initialize.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "twplatform.h"
#include "twtypes.h"

namespace Tarnwell {

class TWLostDevice {
  public:
    enum class Side { kCapture, kRender };

    // Consecutive failed reads or writes of the driver (each one period, 10 ms, apart in the
    // worker) after which its device counts as gone: about 200 ms. Fewer are a hiccup.
    static constexpr uint32_t kDriverFailureBound = 20;
    // The watch of a driver endpoint: a look every 250 ms; five silent looks in a row mean at least
    // a second of calls left without an answer. The report then comes at most 1.5 s after the
    // driver's last answer (1.25 s after the first call of a driver that never answered).
    static constexpr uint32_t kDriverWatchPeriodMs = 250;
    static constexpr uint32_t kDriverSilentLooks = 5;

    TWLostDevice(uint32_t direction, Side side) : direction_(direction), side_(side) {}
    TWLostDevice(const TWLostDevice&) = delete;
    TWLostDevice& operator=(const TWLostDevice&) = delete;

    // Takes the endpoint's one report: true for the first caller (until a driver call re-arms
    // it), false once the engine was told. A caller that gets true posts its own notification.
    bool Claim();

    // True when `hr` says that the device is gone (AUDCLNT_E_DEVICE_INVALIDATED or
    // AUDCLNT_E_RESOURCES_INVALIDATED); the first such result posts the report for `sessionId`.
    bool CheckResult(HRESULT hr, uint32_t sessionId);

    // A read or write of the driver begins (DriverCallStarted), then ends one of three ways: the
    // driver answered it with a failure (`hr`), which counts towards kDriverFailureBound and posts
    // the report when the run reaches it; the driver answered it with success, which ends the run
    // and re-arms the report; or the driver did not answer it (it was cancelled), which only the
    // watch counts.
    void DriverCallStarted();
    void DriverCallFailed(HRESULT hr, uint32_t sessionId);
    void DriverCallSucceeded();
    void DriverCallUnanswered();

    // One look of the watch: true when it completes kDriverSilentLooks silent looks in a row; the
    // report for `sessionId` is posted then (once, as for a failure run) and a new count begins.
    bool DriverWatchLook(uint32_t sessionId);

  private:
    // Posts the disconnection of `sessionId` when Claim allows it; traced with `hr`.
    void Report(HRESULT hr, uint32_t sessionId);

    const uint32_t direction_;
    const Side side_;
    std::atomic<bool> reported_{false};
    uint32_t failures_ = 0;  // worker thread only: the driver calls failed in a row

    // Counted by the worker, read by the watch.
    std::atomic<uint64_t> calls_{0};     // calls begun
    std::atomic<uint64_t> ended_{0};     // calls ended, answered or not
    std::atomic<uint64_t> answered_{0};  // calls the driver answered
    // The watch's own: what the last look saw, and the silent looks in a row.
    uint64_t seenCalls_ = 0;
    uint64_t seenAnswered_ = 0;
    uint32_t silentLooks_ = 0;
};

// The watch of a driver endpoint: calls `look(context)` every TWLostDevice::kDriverWatchPeriodMs
// on the system's timer thread (a timer-queue timer, WT_EXECUTEINTIMERTHREAD: one look at a time),
// from Start until Stop. The look must be short, must not stop the watch and must not take a lock
// that the thread calling Stop may hold.
// Threads: Start and Stop on the dispatcher thread (the endpoint's Initialize, Destroy and
// destruction); Stop returns once a look in progress has returned, and no look runs after it.
// Owns its timer and the small record the timer calls into, which it leaves to the process should
// the timer's deletion fail (a late tick then finds it empty).
class TWDriverWatch {
  public:
    using Look = void (*)(void* context);

    TWDriverWatch() = default;
    ~TWDriverWatch() { Stop(); }
    TWDriverWatch(const TWDriverWatch&) = delete;
    TWDriverWatch& operator=(const TWDriverWatch&) = delete;

    // S_OK, or the HRESULT of the failed timer creation (not traced here).
    HRESULT Start(Look look, void* context);
    // Safe to call more than once, and when Start failed or was never called.
    void Stop();

  private:
    struct Target {
        std::mutex mutex;     // held by a look and by Stop's hand-over
        Look look = nullptr;  // guarded by mutex; null once stopped
        void* context = nullptr;
    };
    static VOID CALLBACK OnTimer(PVOID target, BOOLEAN timerOrWaitFired);

    std::unique_ptr<Target> target_;
    HANDLE timer_ = nullptr;
};

}  // namespace Tarnwell

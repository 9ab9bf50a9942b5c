// Timer-queue timers: a callback run periodically by the system, on the default timer queue.
//
// Part of the Linux stand-in for the Windows platform (libwinshim); included by windows.h. Times
// follow the stand-in's clock: the callbacks run on its timer thread (real and accelerated time)
// or inside AdvanceClock (manual time), one callback at a time process wide, which is what
// WT_EXECUTEINTIMERTHREAD promises on Windows (the callbacks of the queue run one after another on
// its timer thread). Every call may be made on any thread, except that a timer must not be deleted
// from its own callback.
#pragma once

// Included from windows.h, after its base types.

using PVOID = void*;
using PHANDLE = HANDLE*;
using BOOLEAN = BYTE;
using VOID = void;

#define CALLBACK

// The callback's second argument is TRUE for a timer (it tells a timer from a wait that timed out).
using WAITORTIMERCALLBACK = VOID(CALLBACK*)(PVOID parameter, BOOLEAN timerOrWaitFired);

inline constexpr ULONG WT_EXECUTEDEFAULT = 0x00000000u;
inline constexpr ULONG WT_EXECUTEINTIMERTHREAD = 0x00000020u;

extern "C" {

// Creates a timer on the default queue (`timerQueue` null) that calls `callback(parameter, TRUE)`
// first `dueTime` ms from now, then every `period` ms, until it is deleted; its handle in *timer.
// Periodic timers only (a `period` of 0 is not offered) and the flags above only: FALSE with
// ERROR_INVALID_PARAMETER otherwise, or for a null `timer` or `callback`. The handle is counted
// among the open handles until DeleteTimerQueueTimer; CloseHandle does not take it.
BOOL WINAPI CreateTimerQueueTimer(PHANDLE timer,
                                  HANDLE timerQueue,
                                  WAITORTIMERCALLBACK callback,
                                  PVOID parameter,
                                  DWORD dueTime,
                                  DWORD period,
                                  ULONG flags);

// Deletes a timer of the default queue. With `completionEvent` INVALID_HANDLE_VALUE it returns once
// a callback in progress has returned, and no callback runs after it (the only way offered: FALSE
// with ERROR_INVALID_PARAMETER for another `completionEvent` or a queue). FALSE with
// ERROR_INVALID_HANDLE for a handle that is not a live timer.
BOOL WINAPI DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent);

}  // extern "C"

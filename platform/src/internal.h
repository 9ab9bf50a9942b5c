// Internals shared by the stand-in's sources: counters, injected failures and the handle table. Not
// installed; the stand-in's users see include/ only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "windows.h"

namespace winshim::detail {

// Live-object counters read by winshim::GetCounters().
extern constinit std::atomic<std::int64_t> g_apartmentThreads;
extern constinit std::atomic<std::int64_t> g_taskMemBlocks;
extern constinit std::atomic<std::int64_t> g_openHandles;
extern constinit std::atomic<std::int64_t> g_mmcssRegistrations;

// The code to fail `call` with now, when a failure was injected for it (one injected failure is
// used up per call).
std::optional<std::uint32_t> TakeFault(std::string_view call);

// A kernel object behind a handle.
class KernelObject {
  public:
    virtual ~KernelObject() = default;
    // Waits for the object as WaitForSingleObject does, following the stand-in's clock; objects
    // that cannot be waited on fail with ERROR_INVALID_HANDLE.
    virtual DWORD Wait(DWORD milliseconds);

    // Objects that can be waited on keep their signalled state under sim::WaitLock() and say so
    // here. Both called with that lock held.
    virtual bool Waitable() const { return false; }
    virtual bool SignalledLocked() const { return false; }
    // Takes the signal of a satisfied wait (an auto-reset event resets). WaitLock held.
    virtual void AcquireLocked() {}
    // False for objects whose handle only their own delete call gives back (timer-queue timers).
    virtual bool Closable() const { return true; }
};

// The process-wide handle table. Handle values are never reused, so a closed handle stays invalid.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
bool RemoveHandle(HANDLE handle);

}  // namespace winshim::detail

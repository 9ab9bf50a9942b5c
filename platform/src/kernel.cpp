// Kernel objects: events, waits, handles, the per-thread last error and Sleep.
#include <memory>
#include <mutex>
#include <thread>

#include "internal.h"
#include "sim/clock.h"

namespace winshim::detail {
namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

// An event's state is guarded by sim::WaitLock(), the lock every wait of the stand-in waits under.
class Event final : public KernelObject {
  public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    void Set() {
        std::lock_guard lock(sim::WaitLock());
        signalled_ = true;
        sim::NotifyWaiters();
    }

    void Reset() {
        std::lock_guard lock(sim::WaitLock());
        signalled_ = false;
    }

    bool Waitable() const override { return true; }
    bool SignalledLocked() const override { return signalled_; }
    void AcquireLocked() override {
        if (!manualReset_)
            signalled_ = false;
    }

  private:
    const bool manualReset_;
    bool signalled_;  // guarded by sim::WaitLock()
};

std::shared_ptr<Event> LookupEvent(HANDLE handle) {
    auto event = std::dynamic_pointer_cast<Event>(LookupHandle(handle));
    if (!event)
        SetLastError(ERROR_INVALID_HANDLE);
    return event;
}

HANDLE NewEvent(const char* call, LPCWSTR name, bool manualReset, bool initialState) {
    if (auto fault = TakeFault(call)) {
        SetLastError(*fault);
        return nullptr;
    }
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return InsertHandle(std::make_shared<Event>(manualReset, initialState));
}

}  // namespace

DWORD KernelObject::Wait(DWORD milliseconds) {
    if (!Waitable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::unique_lock lock(sim::WaitLock());
    if (!sim::WaitFor(lock, milliseconds, [this] { return SignalledLocked(); }))
        return WAIT_TIMEOUT;
    AcquireLocked();
    return WAIT_OBJECT_0;
}

}  // namespace winshim::detail

using namespace winshim::detail;

extern "C" {

DWORD WINAPI GetLastError() {
    return t_lastError;
}

void WINAPI SetLastError(DWORD error) {
    t_lastError = error;
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES /*attributes*/,
                           BOOL manualReset,
                           BOOL initialState,
                           LPCWSTR name) {
    return NewEvent("CreateEventW", name, manualReset != FALSE, initialState != FALSE);
}

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES /*attributes*/,
                             LPCWSTR name,
                             DWORD flags,
                             DWORD /*desiredAccess*/) {
    return NewEvent("CreateEventExW", name, (flags & CREATE_EVENT_MANUAL_RESET) != 0,
                    (flags & CREATE_EVENT_INITIAL_SET) != 0);
}

BOOL WINAPI SetEvent(HANDLE event) {
    auto object = LookupEvent(event);
    if (!object)
        return FALSE;
    object->Set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
    auto object = LookupEvent(event);
    if (!object)
        return FALSE;
    object->Reset();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = LookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count,
                                    const HANDLE* handles,
                                    BOOL waitAll,
                                    DWORD milliseconds) {
    if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::shared_ptr<KernelObject> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = LookupHandle(handles[i]);
        if (!objects[i] || !objects[i]->Waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    std::unique_lock lock(winshim::sim::WaitLock());
    DWORD satisfied = 0;
    const auto ready = [&] {
        if (waitAll) {
            for (DWORD i = 0; i < count; ++i) {
                if (!objects[i]->SignalledLocked())
                    return false;
            }
            return true;
        }
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->SignalledLocked()) {
                satisfied = i;
                return true;
            }
        }
        return false;
    };
    if (!winshim::sim::WaitFor(lock, milliseconds, ready))
        return WAIT_TIMEOUT;
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            objects[i]->AcquireLocked();
        return WAIT_OBJECT_0;
    }
    objects[satisfied]->AcquireLocked();
    return WAIT_OBJECT_0 + satisfied;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    const auto object = LookupHandle(handle);
    if (!object || !object->Closable() || !RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::unique_lock lock(winshim::sim::WaitLock());
    winshim::sim::WaitFor(lock, milliseconds, [] { return false; });
}

}  // extern "C"

// Kernel objects: events, waits, handles, the per-thread last error and Sleep.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal.h"

namespace winshim::detail {
namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

class Event final : public KernelObject {
  public:
    Event(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    void Set() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        if (manualReset_)
            changed_.notify_all();
        else
            changed_.notify_one();
    }

    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    DWORD Wait(DWORD milliseconds) override {
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return signalled_; };
        if (milliseconds == INFINITE) {
            changed_.wait(lock, ready);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return WAIT_TIMEOUT;
        }
        if (!manualReset_)
            signalled_ = false;
        return WAIT_OBJECT_0;
    }

  private:
    const bool manualReset_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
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

BOOL WINAPI CloseHandle(HANDLE handle) {
    if (!RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // extern "C"

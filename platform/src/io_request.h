// Internals of the stand-in's file I/O: one request on a device file, and the device behind an
// open file. Not installed; shared by fileio.cpp and the simulated devices in sim/.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "windows.h"

namespace winshim::detail {

// Status kept in OVERLAPPED::Internal while a request runs.
inline constexpr ULONG_PTR kIoPending = 0x103;

// Requests that run now, process wide (winshim::PendingIoRequests).
extern constinit std::atomic<std::int64_t> g_pendingIo;

// One read, write or control request. The device completes it exactly once; cancellation only
// asks the device to finish it early. Thread safe.
class IoRequest {
  public:
    enum class Kind { kRead, kWrite, kControl };

    IoRequest(Kind kind, void* data, DWORD bytes, OVERLAPPED* overlapped, DWORD controlCode = 0);
    ~IoRequest();
    IoRequest(const IoRequest&) = delete;
    IoRequest& operator=(const IoRequest&) = delete;

    const Kind kind;
    void* const data;              // the caller's buffer: read into it, or written from it
    const DWORD bytes;             // its length
    OVERLAPPED* const overlapped;  // null for a synchronous request
    const DWORD controlCode;       // the device control code of a kControl request

    // Completes the request: `error` 0 for success. The record (when overlapped) gets its status
    // and byte count and its event is set. False when it had already completed.
    bool Complete(DWORD error, DWORD transferred);
    bool Done() const;
    // Waits for completion; the outcome is in error/transferred then. Runs the awaited hook first
    // (once), when one is set and the request still runs.
    void WaitDone();
    void SetAwaitedHook(std::function<void()> hook);
    DWORD Error() const;
    DWORD Transferred() const;

    // Marks the request cancelled and wakes the device's waits (WaitCancelled, and waits of the
    // clock's lock that test Cancelled).
    void RequestCancel();
    bool Cancelled() const;
    void WaitCancelled();

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;              // guarded by mutex_
    bool cancelled_ = false;         // guarded by mutex_
    DWORD error_ = 0;                // guarded by mutex_
    DWORD transferred_ = 0;          // guarded by mutex_
    std::function<void()> awaited_;  // guarded by mutex_
};

// What stands behind an open file. Called on the threads that make the calls.
class FileDevice {
  public:
    virtual ~FileDevice() = default;
    // Runs a synchronous request on the caller's thread; returns once it completed (the device
    // watches for cancellation while it holds it).
    virtual void Run(const std::shared_ptr<IoRequest>& request) = 0;
    // Starts an overlapped request: completes it now or keeps it to complete later. True when the
    // caller is to be told "pending" (the request may complete at any time after).
    virtual bool Start(const std::shared_ptr<IoRequest>& request) = 0;
    // Asks the device to end a running request early (it completes it with
    // ERROR_OPERATION_ABORTED, now or later).
    virtual void Cancel(const std::shared_ptr<IoRequest>& request) = 0;
    // The handle was closed: end what still runs.
    virtual void Closed() = 0;
};

// The interface list of the simulated devices of `interfaceClass`: each path with its zero, then
// one more zero.
std::wstring SimulatedInterfaceList(const GUID& interfaceClass);

// Opens the simulated device at `path`: the device, or null with the Win32 error in *error.
std::shared_ptr<FileDevice> OpenSimulatedDevice(const std::wstring& path,
                                                bool overlapped,
                                                DWORD* error);

}  // namespace winshim::detail

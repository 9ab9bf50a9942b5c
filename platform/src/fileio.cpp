// Files: CreateFileW, ReadFile, WriteFile, DeviceIoControl, GetOverlappedResult and CancelIoEx over
// the simulated devices, with the requests that run on them.
#include <algorithm>
#include <vector>

#include "internal.h"
#include "io_request.h"
#include "sim/clock.h"
#include "winshim/driver.h"

namespace winshim::detail {

constinit std::atomic<std::int64_t> g_pendingIo{0};

IoRequest::IoRequest(Kind kind, void* data, DWORD bytes, OVERLAPPED* overlapped, DWORD controlCode)
    : kind(kind), data(data), bytes(bytes), overlapped(overlapped), controlCode(controlCode) {
    g_pendingIo.fetch_add(1);
}

IoRequest::~IoRequest() {
    if (!Done())
        g_pendingIo.fetch_sub(1);
}

bool IoRequest::Complete(DWORD error, DWORD transferred) {
    {
        std::lock_guard lock(mutex_);
        if (done_)
            return false;
        done_ = true;
        error_ = error;
        transferred_ = transferred;
        if (overlapped != nullptr) {
            std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(transferred);
            std::atomic_ref<ULONG_PTR>(overlapped->Internal)
                .store(error, std::memory_order_release);
        }
        changed_.notify_all();
    }
    g_pendingIo.fetch_sub(1);
    if (overlapped != nullptr && overlapped->hEvent != nullptr)
        SetEvent(overlapped->hEvent);
    return true;
}

bool IoRequest::Done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void IoRequest::WaitDone() {
    std::unique_lock lock(mutex_);
    if (!done_ && awaited_) {
        auto hook = std::move(awaited_);
        awaited_ = nullptr;
        lock.unlock();
        hook();
        lock.lock();
    }
    changed_.wait(lock, [this] { return done_; });
}

void IoRequest::SetAwaitedHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    awaited_ = std::move(hook);
}

DWORD IoRequest::Error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

DWORD IoRequest::Transferred() const {
    std::lock_guard lock(mutex_);
    return transferred_;
}

void IoRequest::RequestCancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    // A device may wait for the cancellation in simulated time, under the clock's lock.
    { std::lock_guard clockLock(sim::WaitLock()); }
    sim::NotifyWaiters();
}

bool IoRequest::Cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void IoRequest::WaitCancelled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return cancelled_; });
}

namespace {

class File final : public KernelObject {
  public:
    File(std::shared_ptr<FileDevice> device, bool overlapped)
        : device_(std::move(device)), overlapped_(overlapped) {}

    ~File() override {
        for (const auto& request : Running()) {
            request->RequestCancel();
            device_->Cancel(request);
        }
        device_->Closed();
    }

    bool Overlapped() const { return overlapped_; }
    FileDevice& Device() { return *device_; }

    void Track(const std::shared_ptr<IoRequest>& request) {
        std::lock_guard lock(mutex_);
        std::erase_if(requests_, [](const auto& r) { return r->Done(); });
        requests_.push_back(request);
    }

    // The requests that still run (all, or the one of `overlapped`).
    std::vector<std::shared_ptr<IoRequest>> Running(const OVERLAPPED* overlapped = nullptr) {
        std::lock_guard lock(mutex_);
        std::erase_if(requests_, [](const auto& r) { return r->Done(); });
        std::vector<std::shared_ptr<IoRequest>> running;
        for (const auto& r : requests_) {
            if (overlapped == nullptr || r->overlapped == overlapped)
                running.push_back(r);
        }
        return running;
    }

  private:
    const std::shared_ptr<FileDevice> device_;
    const bool overlapped_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<IoRequest>> requests_;  // guarded by mutex_
};

std::shared_ptr<File> LookupFile(HANDLE handle) {
    auto file = std::dynamic_pointer_cast<File>(LookupHandle(handle));
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Runs one request as the handle's mode says.
BOOL Transfer(const char* call,
              HANDLE handle,
              IoRequest::Kind kind,
              void* data,
              DWORD bytes,
              LPDWORD transferred,
              LPOVERLAPPED overlapped,
              DWORD controlCode = 0) {
    if (auto fault = TakeFault(call))
        return Fail(*fault);
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (data == nullptr && bytes > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!file->Overlapped()) {
        if (overlapped != nullptr || transferred == nullptr)
            return Fail(ERROR_INVALID_PARAMETER);
        *transferred = 0;
        auto request = std::make_shared<IoRequest>(kind, data, bytes, nullptr, controlCode);
        file->Track(request);
        file->Device().Run(request);
        request->WaitDone();
        *transferred = request->Transferred();
        return request->Error() == 0 ? TRUE : Fail(request->Error());
    }
    if (overlapped == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (overlapped->hEvent != nullptr)
        ResetEvent(overlapped->hEvent);
    std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(0);
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(kIoPending);
    auto request = std::make_shared<IoRequest>(kind, data, bytes, overlapped, controlCode);
    file->Track(request);
    if (file->Device().Start(request))
        return Fail(ERROR_IO_PENDING);
    if (!request->Done())  // a device must complete what it does not report as pending
        request->Complete(ERROR_INVALID_FUNCTION, 0);
    if (transferred != nullptr)
        *transferred = request->Transferred();
    return request->Error() == 0 ? TRUE : Fail(request->Error());
}

}  // namespace
}  // namespace winshim::detail

std::int64_t winshim::PendingIoRequests() {
    return detail::g_pendingIo.load();
}

using namespace winshim::detail;

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR path,
                          DWORD desiredAccess,
                          DWORD /*shareMode*/,
                          LPSECURITY_ATTRIBUTES /*attributes*/,
                          DWORD creationDisposition,
                          DWORD flagsAndAttributes,
                          HANDLE templateFile) {
    if (auto fault = TakeFault("CreateFileW")) {
        SetLastError(*fault);
        return INVALID_HANDLE_VALUE;
    }
    if (path == nullptr || templateFile != nullptr || creationDisposition != OPEN_EXISTING ||
        (desiredAccess & ~(GENERIC_READ | GENERIC_WRITE)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
    DWORD error = ERROR_FILE_NOT_FOUND;
    auto device = OpenSimulatedDevice(path, overlapped, &error);
    if (!device) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::make_shared<File>(std::move(device), overlapped));
}

BOOL WINAPI
ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD transferred, LPOVERLAPPED overlapped) {
    return Transfer("ReadFile", file, IoRequest::Kind::kRead, buffer, bytes, transferred,
                    overlapped);
}

BOOL WINAPI
WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD transferred, LPOVERLAPPED overlapped) {
    // The device only reads a write request's buffer.
    return Transfer("WriteFile", file, IoRequest::Kind::kWrite, const_cast<void*>(buffer), bytes,
                    transferred, overlapped);
}

BOOL WINAPI DeviceIoControl(HANDLE device,
                            DWORD controlCode,
                            LPVOID inBuffer,
                            DWORD inBytes,
                            LPVOID /*outBuffer*/,
                            DWORD outBytes,
                            LPDWORD returned,
                            LPOVERLAPPED overlapped) {
    if (outBytes != 0)  // no control request of the simulated devices answers with data
        return Fail(ERROR_INVALID_PARAMETER);
    return Transfer("DeviceIoControl", device, IoRequest::Kind::kControl, inBuffer, inBytes,
                    returned, overlapped, controlCode);
}

BOOL WINAPI GetOverlappedResult(HANDLE file,
                                LPOVERLAPPED overlapped,
                                LPDWORD transferred,
                                BOOL wait) {
    if (auto fault = TakeFault("GetOverlappedResult"))
        return Fail(*fault);
    auto object = LookupFile(file);
    if (!object)
        return FALSE;
    if (overlapped == nullptr || transferred == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire) ==
        kIoPending) {
        if (wait == FALSE)
            return Fail(ERROR_IO_INCOMPLETE);
        for (const auto& request : object->Running(overlapped))
            request->WaitDone();
    }
    const ULONG_PTR status =
        std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
    if (status == kIoPending)  // no request of this handle owns the record
        return Fail(ERROR_INVALID_PARAMETER);
    *transferred = static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load());
    return status == 0 ? TRUE : Fail(static_cast<DWORD>(status));
}

BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    if (auto fault = TakeFault("CancelIoEx"))
        return Fail(*fault);
    auto object = LookupFile(file);
    if (!object)
        return FALSE;
    const auto running = object->Running(overlapped);
    if (running.empty())
        return Fail(ERROR_NOT_FOUND);
    for (const auto& request : running) {
        request->RequestCancel();
        object->Device().Cancel(request);
    }
    return TRUE;
}

}  // extern "C"

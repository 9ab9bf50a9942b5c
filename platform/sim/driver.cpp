// The simulated virtual audio driver: its interface in the configuration manager's list, the
// files opened on it, presence masks, the virtual speaker's reads and the virtual microphone's
// writes.
#include <algorithm>
#include <cstring>
#include <deque>

#include "sim/clock.h"
#include "src/internal.h"
#include "src/io_request.h"
#include "winshim/clock.h"
#include "winshim/driver.h"

namespace winshim {
namespace {

using detail::IoRequest;
constexpr auto kReadPeriod = std::chrono::milliseconds(10);

struct Driver {
    std::mutex mutex;
    std::condition_variable changed;  // any count below changed

    // Everything below is guarded by mutex.
    bool installed = false;
    bool removed = false;
    std::uint64_t generation = 0;  // counts removals: a file opened before one stays dead
    std::wstring path = driver::kDefaultPath;
    DWORD openError = 0;

    std::vector<std::uint32_t> masks;
    bool masksRefused = false;

    std::deque<std::uint8_t> speaker;
    std::uint32_t readLimit = 0;
    driver::ReadMode readMode = driver::ReadMode::kPaced;
    DWORD readError = ERROR_DEVICE_NOT_CONNECTED;
    std::vector<std::uint32_t> readSizes;
    std::chrono::nanoseconds lastRead{-kReadPeriod};  // simulated time
    std::vector<IoRequest*> heldReads;                // synchronous reads waiting in Run

    std::vector<std::uint8_t> mic;
    std::uint32_t writeLimit = 0;
    driver::WriteMode writeMode = driver::WriteMode::kAtOnce;
    DWORD writeError = ERROR_DEVICE_NOT_CONNECTED;
    std::vector<std::shared_ptr<IoRequest>> pendingWrites;
    std::size_t pendingReported = 0;
    bool cancelsHeld = false;
    std::vector<std::shared_ptr<IoRequest>> heldCancels;
    std::size_t cancels = 0;
};

// Never destroyed: code running at exit may still call in.
Driver& TheDriver() {
    static auto* d = new Driver;
    return *d;
}

// Takes what the write limit lets through of `request` into the microphone; the byte count.
DWORD Deliver(Driver& d, const IoRequest& request) {
    const DWORD taken = d.writeLimit == 0 ? request.bytes : std::min(request.bytes, d.writeLimit);
    const auto* bytes = static_cast<const std::uint8_t*>(request.data);
    d.mic.insert(d.mic.end(), bytes, bytes + taken);
    return taken;
}

// Ends every request the driver keeps, as cancelled; under d.mutex. Completion happens outside.
std::vector<std::shared_ptr<IoRequest>> TakeKept(Driver& d) {
    std::vector<std::shared_ptr<IoRequest>> kept = std::move(d.pendingWrites);
    kept.insert(kept.end(), d.heldCancels.begin(), d.heldCancels.end());
    d.pendingWrites.clear();
    d.heldCancels.clear();
    return kept;
}

// Waits until `request` is cancelled or the simulated time `due`; true when cancelled.
bool WaitCancelledUntil(IoRequest& request, std::chrono::nanoseconds due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - ClockNow());
    const DWORD ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
    std::unique_lock lock(sim::WaitLock());
    return sim::WaitFor(lock, ms, [&] { return request.Cancelled(); });
}

// Handles a request on an open file and says whether it is left pending. A synchronous read may
// wait here, on the caller's thread.
class DriverFile final : public detail::FileDevice {
  public:
    explicit DriverFile(std::uint64_t generation) : generation_(generation) {}

    void Run(const std::shared_ptr<IoRequest>& request) override {
        if (request->kind == IoRequest::Kind::kRead)
            Read(*request);
        else if (Start(request))
            request->WaitDone();  // a synchronous write the driver holds waits until it ends
    }

    bool Start(const std::shared_ptr<IoRequest>& request) override {
        Driver& d = TheDriver();
        std::unique_lock lock(d.mutex);
        if (Gone(d)) {
            lock.unlock();
            request->Complete(ERROR_DEVICE_NOT_CONNECTED, 0);
            return false;
        }
        if (request->kind == IoRequest::Kind::kControl)
            return Control(d, lock, *request);
        if (request->kind == IoRequest::Kind::kRead) {  // overlapped reads are not offered
            lock.unlock();
            request->Complete(ERROR_INVALID_FUNCTION, 0);
            return false;
        }
        switch (d.writeMode) {
            case driver::WriteMode::kAtOnce:
            case driver::WriteMode::kPendingThenDone: {
                const DWORD taken = Deliver(d, *request);
                const bool pending = d.writeMode == driver::WriteMode::kPendingThenDone;
                if (pending)
                    ++d.pendingReported;
                d.changed.notify_all();
                lock.unlock();
                request->Complete(0, taken);
                return pending;
            }
            case driver::WriteMode::kPending:
                d.pendingWrites.push_back(request);
                ++d.pendingReported;
                d.changed.notify_all();
                return true;
            case driver::WriteMode::kFailing: {
                const DWORD error = d.writeError;
                lock.unlock();
                request->Complete(error, 0);
                return false;
            }
        }
        return false;
    }

    void Cancel(const std::shared_ptr<IoRequest>& request) override {
        Driver& d = TheDriver();
        std::unique_lock lock(d.mutex);
        ++d.cancels;
        d.changed.notify_all();
        auto it = std::find(d.pendingWrites.begin(), d.pendingWrites.end(), request);
        if (it == d.pendingWrites.end())
            return;  // a read sees the cancellation itself; others have completed
        d.pendingWrites.erase(it);
        if (d.cancelsHeld) {
            d.heldCancels.push_back(request);
            std::weak_ptr<IoRequest> weak = request;
            request->SetAwaitedHook([weak] {
                auto held = weak.lock();
                if (!held)
                    return;
                Driver& dr = TheDriver();
                {
                    std::lock_guard relock(dr.mutex);
                    std::erase(dr.heldCancels, held);
                }
                held->Complete(ERROR_OPERATION_ABORTED, 0);
            });
            return;
        }
        lock.unlock();
        request->Complete(ERROR_OPERATION_ABORTED, 0);
    }

    void Closed() override {}

  private:
    static bool Control(Driver& d, std::unique_lock<std::mutex>& lock, IoRequest& request) {
        DWORD error = ERROR_INVALID_FUNCTION;
        if (request.controlCode == driver::kPresenceControlCode &&
            request.bytes == sizeof(std::uint32_t)) {
            std::uint32_t mask = 0;
            std::memcpy(&mask, request.data, sizeof mask);
            d.masks.push_back(mask);
            d.changed.notify_all();
            error = d.masksRefused ? ERROR_INVALID_FUNCTION : 0;
        }
        lock.unlock();
        request.Complete(error, 0);
        return false;
    }

    void Read(IoRequest& request) const {
        Driver& d = TheDriver();
        std::unique_lock lock(d.mutex);
        d.readSizes.push_back(request.bytes);
        d.changed.notify_all();
        DWORD error = 0;
        if (Gone(d)) {
            error = ERROR_DEVICE_NOT_CONNECTED;
        } else if (d.readMode == driver::ReadMode::kFailing) {
            error = d.readError;
        } else if (d.readMode != driver::ReadMode::kImmediate) {
            const bool paced = d.readMode == driver::ReadMode::kPaced;
            const std::chrono::nanoseconds due = std::max(ClockNow(), d.lastRead + kReadPeriod);
            d.heldReads.push_back(&request);
            lock.unlock();
            const bool cancelled =
                paced ? WaitCancelledUntil(request, due) : (request.WaitCancelled(), true);
            lock.lock();
            std::erase(d.heldReads, &request);
            if (cancelled)
                error = Gone(d) ? ERROR_DEVICE_NOT_CONNECTED : ERROR_OPERATION_ABORTED;
            else
                d.lastRead = due;
        }
        if (request.Cancelled() && error == 0)
            error = ERROR_OPERATION_ABORTED;
        DWORD count = 0;
        if (error == 0) {
            count = d.readLimit == 0 ? request.bytes : std::min(request.bytes, d.readLimit);
            auto* out = static_cast<std::uint8_t*>(request.data);
            const std::size_t queued = std::min<std::size_t>(count, d.speaker.size());
            std::copy_n(d.speaker.begin(), queued, out);
            d.speaker.erase(d.speaker.begin(), d.speaker.begin() + static_cast<long>(queued));
            std::fill(out + queued, out + count, std::uint8_t{0});
        }
        lock.unlock();
        request.Complete(error, count);
    }

  private:
    // The device this file was opened on is removed, or was removed and installed anew. Under
    // d.mutex.
    bool Gone(const Driver& d) const { return d.removed || d.generation != generation_; }

    const std::uint64_t generation_;
};

}  // namespace

namespace detail {

std::wstring SimulatedInterfaceList(const GUID& interfaceClass) {
    Driver& d = TheDriver();
    std::lock_guard lock(d.mutex);
    std::wstring list;
    if (interfaceClass == driver::kInterfaceClass && d.installed && !d.removed) {
        list = d.path;
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    return list;
}

std::shared_ptr<FileDevice> OpenSimulatedDevice(const std::wstring& path,
                                                bool /*overlapped*/,
                                                DWORD* error) {
    Driver& d = TheDriver();
    std::lock_guard lock(d.mutex);
    if (!d.installed || d.removed || path != d.path) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (d.openError != 0) {
        *error = d.openError;
        return nullptr;
    }
    return std::make_shared<DriverFile>(d.generation);
}

}  // namespace detail

namespace driver {
namespace {

template <typename F>
auto Locked(F&& f) {
    Driver& d = TheDriver();
    std::lock_guard lock(d.mutex);
    return f(d);
}

bool WaitCount(std::chrono::milliseconds timeout,
               std::size_t n,
               std::size_t (*count)(const Driver&)) {
    Driver& d = TheDriver();
    std::unique_lock lock(d.mutex);
    return d.changed.wait_for(lock, timeout, [&] { return count(d) >= n; });
}

void CompleteAll(const std::vector<std::shared_ptr<IoRequest>>& requests, DWORD error) {
    for (const auto& r : requests)
        r->Complete(error, 0);
}

}  // namespace

void Reset() {
    std::vector<std::shared_ptr<IoRequest>> kept;
    std::vector<IoRequest*> held;
    Locked([&](Driver& d) {
        kept = TakeKept(d);
        held = d.heldReads;
        d.installed = false;
        d.removed = false;
        d.path = kDefaultPath;
        d.openError = 0;
        d.masks.clear();
        d.masksRefused = false;
        d.speaker.clear();
        d.readLimit = 0;
        d.readMode = ReadMode::kPaced;
        d.readError = ERROR_DEVICE_NOT_CONNECTED;
        d.readSizes.clear();
        d.lastRead = -kReadPeriod;
        d.mic.clear();
        d.writeLimit = 0;
        d.writeMode = WriteMode::kAtOnce;
        d.writeError = ERROR_DEVICE_NOT_CONNECTED;
        d.pendingReported = 0;
        d.cancelsHeld = false;
        d.cancels = 0;
        for (IoRequest* r : held)
            r->RequestCancel();
        return 0;
    });
    CompleteAll(kept, ERROR_OPERATION_ABORTED);
}

void Install(const std::wstring& path) {
    Locked([&](Driver& d) {
        d.installed = true;
        d.removed = false;
        d.path = path;
        return 0;
    });
}

void Uninstall() {
    Locked([](Driver& d) { return d.installed = false; });
}

void Remove() {
    std::vector<std::shared_ptr<IoRequest>> kept;
    Locked([&](Driver& d) {
        d.removed = true;
        ++d.generation;
        kept = TakeKept(d);
        for (IoRequest* r : d.heldReads)
            r->RequestCancel();
        return 0;
    });
    CompleteAll(kept, ERROR_DEVICE_NOT_CONNECTED);
}

void SetOpenError(DWORD error) {
    Locked([&](Driver& d) { return d.openError = error; });
}

std::vector<std::uint32_t> Masks() {
    return Locked([](Driver& d) { return d.masks; });
}

void SetMasksRefused(bool refused) {
    Locked([&](Driver& d) { return d.masksRefused = refused; });
}

void QueueSpeakerAudio(const std::vector<std::uint8_t>& bytes) {
    Locked([&](Driver& d) {
        d.speaker.insert(d.speaker.end(), bytes.begin(), bytes.end());
        return 0;
    });
}

void SetReadLimit(std::uint32_t bytes) {
    Locked([&](Driver& d) { return d.readLimit = bytes; });
}

void SetReadMode(ReadMode mode, DWORD error) {
    Locked([&](Driver& d) {
        d.readMode = mode;
        d.readError = error;
        return 0;
    });
}

std::vector<std::uint32_t> ReadSizes() {
    return Locked([](Driver& d) { return d.readSizes; });
}

std::vector<std::uint8_t> MicAudio() {
    return Locked([](Driver& d) { return d.mic; });
}

void SetWriteMode(WriteMode mode, DWORD error) {
    Locked([&](Driver& d) {
        d.writeMode = mode;
        d.writeError = error;
        return 0;
    });
}

std::size_t CompletePendingWrites() {
    std::vector<std::shared_ptr<IoRequest>> pending;
    std::vector<DWORD> taken;
    Locked([&](Driver& d) {
        pending = std::move(d.pendingWrites);
        d.pendingWrites.clear();
        for (const auto& r : pending)
            taken.push_back(Deliver(d, *r));
        return 0;
    });
    for (std::size_t i = 0; i < pending.size(); ++i)
        pending[i]->Complete(0, taken[i]);
    return pending.size();
}

void SetWriteLimit(std::uint32_t bytes) {
    Locked([&](Driver& d) { return d.writeLimit = bytes; });
}

void SetCancelsHeld(bool held) {
    Locked([&](Driver& d) { return d.cancelsHeld = held; });
}

std::size_t ReleaseCancels() {
    std::vector<std::shared_ptr<IoRequest>> held;
    Locked([&](Driver& d) {
        held = std::move(d.heldCancels);
        d.heldCancels.clear();
        return 0;
    });
    CompleteAll(held, ERROR_OPERATION_ABORTED);
    return held.size();
}

bool WaitForReads(std::size_t n, std::chrono::milliseconds timeout) {
    return WaitCount(timeout, n, [](const Driver& d) { return d.readSizes.size(); });
}

bool WaitForPendingWrites(std::size_t n, std::chrono::milliseconds timeout) {
    return WaitCount(timeout, n, [](const Driver& d) { return d.pendingReported; });
}

bool WaitForCancels(std::size_t n, std::chrono::milliseconds timeout) {
    return WaitCount(timeout, n, [](const Driver& d) { return d.cancels; });
}

}  // namespace driver
}  // namespace winshim

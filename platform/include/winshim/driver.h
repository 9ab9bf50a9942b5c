// Control of the simulated virtual audio driver, for tests and hosts.
//
// The driver offers one device interface of its class (listed by the configuration manager while
// it is installed), takes presence masks through its control code, hands out the virtual
// speaker's audio to reads and takes the virtual microphone's audio from writes. One driver per
// process; it starts absent (not installed).
//
// Not a Windows interface: the system's own code never includes this header.
// Threads: every function may be called on any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "windows.h"

namespace winshim {

// Overlapped and synchronous requests that run now (reads, writes, control requests), process
// wide. A test that ends with this above its start has left a request owned by the system.
std::int64_t PendingIoRequests();

namespace driver {

// The device interface class the driver registers.
inline constexpr GUID kInterfaceClass = {0x1F9B2A19,
                                         0xC266,
                                         0x4E0F,
                                         {0x9A, 0x32, 0x21, 0x4A, 0x28, 0x5C, 0x24, 0xD1}};
// The presence control code: device type 0x23, function 3, buffered, read and write access.
inline constexpr DWORD kPresenceControlCode = 0x23C00C;
inline constexpr const wchar_t* kDefaultPath =
    L"\\\\?\\ROOT#MEDIA#0000#{1f9b2a19-c266-4e0f-9a32-214a285c24d1}\\sorva";

// How reads of the virtual speaker complete.
enum class ReadMode {
    kPaced,      // one read per 10 ms, as the driver's clock runs (the default)
    kImmediate,  // at once
    kFailing,    // at once, with the error given
    kHeld,       // never, until cancelled
};

// How writes to the virtual microphone complete.
enum class WriteMode {
    kAtOnce,           // delivered and completed at once (the default)
    kPending,          // reported pending; completed by CompletePendingWrites, or cancelled
    kPendingThenDone,  // reported pending, but delivered and completed before the caller waits
    kFailing,          // at once, with the error given
};

// Back to the start: absent, default path and modes, no open error, logs and queues empty. Ends
// the writes that are still pending (as cancelled).
void Reset();

void Install(const std::wstring& path = kDefaultPath);
void Uninstall();
// Removes the device under open handles: from now on every request on them fails with
// ERROR_DEVICE_NOT_CONNECTED (reads held in the driver end so), and it is no longer listed. A
// later Install puts a new device in its place; the handles opened before the removal stay dead.
void Remove();
// Opening fails with `error` (0: opens).
void SetOpenError(DWORD error);

// The presence masks received, in order (refused ones too), and whether they are refused.
std::vector<std::uint32_t> Masks();
void SetMasksRefused(bool refused);

// Virtual speaker: bytes the reads return, in order; when the queue is empty reads return zeros.
void QueueSpeakerAudio(const std::vector<std::uint8_t>& bytes);
// Each read returns at most `bytes` (0: as many as asked for), so odd counts can be produced.
void SetReadLimit(std::uint32_t bytes);
void SetReadMode(ReadMode mode, DWORD error = ERROR_DEVICE_NOT_CONNECTED);
// The size asked for by every read, in order.
std::vector<std::uint32_t> ReadSizes();

// Virtual microphone: every byte delivered, in order.
std::vector<std::uint8_t> MicAudio();
// Each write takes at most `bytes` (0: all of it) and completes with that count, a short write.
void SetWriteLimit(std::uint32_t bytes);
void SetWriteMode(WriteMode mode, DWORD error = ERROR_DEVICE_NOT_CONNECTED);
// Delivers and completes the writes held pending; returns how many.
std::size_t CompletePendingWrites();
// While held, a cancelled write stays owned by the driver (still pending) until the caller waits
// for its outcome (GetOverlappedResult with wait) or ReleaseCancels; it then completes as
// cancelled without being delivered.
void SetCancelsHeld(bool held);
std::size_t ReleaseCancels();

// Waits (at most `timeout`) until at least `n` reads have started, writes were reported pending,
// or cancellations were asked for, since the last Reset. True when so.
bool WaitForReads(std::size_t n, std::chrono::milliseconds timeout);
bool WaitForPendingWrites(std::size_t n, std::chrono::milliseconds timeout);
bool WaitForCancels(std::size_t n, std::chrono::milliseconds timeout);

}  // namespace driver
}  // namespace winshim

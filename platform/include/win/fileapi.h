// Files and device I/O: opening a device interface, synchronous and overlapped reads and writes,
// device control requests, waiting for and cancelling overlapped requests.
//
// Part of the Linux stand-in for the Windows platform (libwinshim); included by windows.h. The only
// files that open are the simulated devices (winshim/driver.h). Every call may be made on any
// thread; a request started on one thread may be cancelled from any other.
#pragma once

#include <cstdint>

// Included from windows.h, after its base types.

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;

using ULONG_PTR = std::uintptr_t;

// An overlapped request's record. The caller zeroes it and sets hEvent (a manual-reset event, reset
// when a request starts and set when it completes); Internal and InternalHigh belong to the system
// until the request has completed.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

extern "C" {

// Opens a device interface by path. INVALID_HANDLE_VALUE with the last error on failure
// (ERROR_FILE_NOT_FOUND for a path no device offers). FILE_FLAG_OVERLAPPED makes every request on
// the handle overlapped.
HANDLE WINAPI CreateFileW(LPCWSTR path,
                          DWORD desiredAccess,
                          DWORD shareMode,
                          LPSECURITY_ATTRIBUTES attributes,
                          DWORD creationDisposition,
                          DWORD flagsAndAttributes,
                          HANDLE templateFile);

// On a synchronous handle `overlapped` must be null and `transferred` not null; the call returns
// when the request has completed (a cancelled one fails with ERROR_OPERATION_ABORTED). On an
// overlapped handle `overlapped` is required: TRUE when the request completed at once, else FALSE
// with ERROR_IO_PENDING while it runs (or with the error that ended it).
BOOL WINAPI
ReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD transferred, LPOVERLAPPED overlapped);
BOOL WINAPI
WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD transferred, LPOVERLAPPED overlapped);

// The outcome of an overlapped request: with `wait` it waits for its completion, without it gives
// FALSE with ERROR_IO_INCOMPLETE while it runs. A cancelled request fails with
// ERROR_OPERATION_ABORTED.
BOOL WINAPI GetOverlappedResult(HANDLE file,
                                LPOVERLAPPED overlapped,
                                LPDWORD transferred,
                                BOOL wait);

// Same rules for the records and byte counts as ReadFile and WriteFile.
BOOL WINAPI DeviceIoControl(HANDLE device,
                            DWORD controlCode,
                            LPVOID inBuffer,
                            DWORD inBytes,
                            LPVOID outBuffer,
                            DWORD outBytes,
                            LPDWORD returned,
                            LPOVERLAPPED overlapped);

// Asks for the cancellation of the handle's requests that run now (all of them for a null
// `overlapped`, from any thread). FALSE with ERROR_NOT_FOUND when none runs. A cancelled request
// completes later, as the device finishes it.
BOOL WINAPI CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);

}  // extern "C"

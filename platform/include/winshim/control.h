// Control of the Linux stand-in for the Windows platform, for tests and hosts: counters that prove
// cleanup, injected failures and the multimedia class scheduler's record.
//
// Not a Windows interface: the system's own code never includes this header.
// Threads: every function may be called on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace winshim {

// What is held right now, process wide. A test that ends with a counter above its value at the
// start has found a leak.
struct Counters {
    std::int64_t apartmentThreads = 0;    // threads inside a COM apartment
    std::int64_t taskMemBlocks = 0;       // live CoTaskMemAlloc blocks
    std::int64_t openHandles = 0;         // open kernel handles (events)
    std::int64_t mmcssRegistrations = 0;  // scheduler registrations not yet reverted
    std::int64_t traceClients = 0;        // live tracing clients
    std::int64_t traceChannels = 0;       // live trace channels
    std::int64_t comObjects = 0;          // live COM objects handed out by the stand-in
};
Counters GetCounters();

// True when the calling thread is inside a COM apartment.
bool InApartment();

// Makes the next `times` calls of `call` fail (times < 0: every call until cleared). `code` is the
// HRESULT for COM calls and the Win32 error (the last error) for the others. Calls that can be
// made to fail: "CoInitializeEx", "CoTaskMemAlloc" (gives null, code unused), "CreateEventW",
// "CreateEventExW", "CreateTimerQueueTimer", "DeleteTimerQueueTimer",
// "AvSetMmThreadCharacteristicsW", "P7_Client_Get_Shared" and "P7_Create_Trace" (both give null,
// code unused).
void InjectFault(const std::string& call, std::uint32_t code, int times = 1);
void ClearFaults();

// One registration with the multimedia class scheduler, in the order made.
struct MmcssRegistration {
    std::wstring task;
    std::thread::id thread;
    std::uint32_t taskIndex = 0;
    bool reverted = false;
};
std::vector<MmcssRegistration> MmcssLog();
void ClearMmcssLog();

}  // namespace winshim

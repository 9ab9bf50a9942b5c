// Storage for an object that lives until the process ends: built like any other, never
// destroyed. The library's and the stream engine's process-wide state lives in it.
//
// Why: static objects are destroyed at exit (and at unload) in the reverse order of their
// construction, while code may still reach them afterwards: a host's exit handler or global
// destructor registered before a lazily built object (a Qorin_Destroy or an engine Destroy at
// exit), and threads that go on running during exit (an engine the host did not destroy). An
// object here is still intact for all of them; what it owns is left to the process, and stays
// reachable (the object lies in the module's static storage), so a leak checker does not count it
// as lost. The module that holds such objects must stay mapped while they can be reached: the
// library and the engine pin themselves once started.
//
// Threads: as the object inside. Ownership: the process; nothing here frees it.
#pragma once

#include <utility>

namespace NUVEL::UTILS {

template <class T>
union ProcessLifetime {
    template <class... Args>
    constexpr explicit ProcessLifetime(Args&&... args) : value(std::forward<Args>(args)...) {}
    ~ProcessLifetime() {}  // `value` is never destroyed

    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;

    T value;
};

}  // namespace NUVEL::UTILS

// Test helper: what the engine's tests can observe of the platform under them. On Linux that is
// the stand-in (its counters of live objects and its injected failures); on Windows the real
// platform, where only the tracing client counts its objects and fails on request, and where a
// thread's apartment is asked of COM itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "P7_Client.h"
#include "twplatform.h"

#if !defined(_WIN32)
#include "winshim/control.h"
#endif

namespace probe {

#if defined(_WIN32)

inline constexpr bool kStandIn = false;

// The stand-in's counters; the real platform has only the tracing client's (the others stay 0).
struct Counters {
    std::int64_t apartmentThreads = 0;
    std::int64_t taskMemBlocks = 0;
    std::int64_t openHandles = 0;
    std::int64_t mmcssRegistrations = 0;
    std::int64_t traceClients = 0;
    std::int64_t traceChannels = 0;
    std::int64_t comObjects = 0;
};
inline Counters GetCounters() {
    const P7_Counters traces = P7_Get_Counters();
    Counters counters;
    counters.traceClients = traces.clients;
    counters.traceChannels = traces.channels;
    return counters;
}

// True when the calling thread entered an apartment itself (the process's multithreaded
// apartment, which a thread is in implicitly once another thread made it, does not count).
inline bool InApartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    return CoGetApartmentType(&type, &qualifier) == S_OK &&
           qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
}

// Only the tracing client's calls can be made to fail here (see SKIP_WITHOUT_STAND_IN).
inline void InjectFault(const std::string& call, std::uint32_t /*code*/, int times = 1) {
    P7_Inject_Fault(call, times);
}
inline void ClearFaults() {
    P7_Clear_Faults();
}

#else

inline constexpr bool kStandIn = true;
using winshim::ClearFaults;
using winshim::Counters;
using winshim::GetCounters;
using winshim::InApartment;
using winshim::InjectFault;

#endif

}  // namespace probe

// For a test that needs what only the stand-in has (failures of platform calls, counters of
// platform objects): skipped on the real platform, with the reason.
#define SKIP_WITHOUT_STAND_IN(what)                              \
    do {                                                         \
        if (!probe::kStandIn)                                    \
            GTEST_SKIP() << "the real platform cannot " << what; \
    } while (false)

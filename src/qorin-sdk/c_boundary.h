// The exception firewall of the C interface: every exported function runs its body through
// guarded(), so no exception ever crosses into the caller.
//
// Threads: any; the only shared state touched is the standard error stream.
#pragma once

#include <exception>
#include <iostream>

#include "utils/nuvel_exception.h"

namespace NUVEL::SDK {

// Result codes for a caught library exception, another standard exception, anything else.
inline constexpr int kLibraryException = -3;
inline constexpr int kStandardException = -2;
inline constexpr int kUnknownException = -1;

// Writes text and a line end (flushed) to the standard error stream; never throws.
inline void reportCaught(const char* text) noexcept {
    try {
        std::cerr << text << std::endl;
    } catch (...) {
    }
}

// Runs body() and returns its result. An exception is reported on the standard error stream
// (a library or standard exception by its what() text, anything else as "UNDEFINED EXCEPTION")
// and answered with onCaught(code), code being kLibraryException, kStandardException or
// kUnknownException. onCaught must not throw.
template <typename Body, typename OnCaught>
auto guarded(Body&& body, OnCaught&& onCaught) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const UTILS::NUVEL_Exception& e) {
        reportCaught(e.what());
        return onCaught(kLibraryException);
    } catch (const std::exception& e) {
        reportCaught(e.what());
        return onCaught(kStandardException);
    } catch (...) {
        reportCaught("UNDEFINED EXCEPTION");
        return onCaught(kUnknownException);
    }
}

// The common form: the body returns a result code and a caught exception is its code.
template <typename Body>
int guarded(Body&& body) noexcept {
    return guarded(static_cast<Body&&>(body), [](int code) noexcept { return code; });
}

}  // namespace NUVEL::SDK

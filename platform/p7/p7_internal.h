// Internals shared by the tracing client's sources: its live-object counters, injected failures
// and UTF-8 conversion. Not installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace p7::detail {

// Live-object counters read by P7_Get_Counters().
extern constinit std::atomic<std::int64_t> g_clients;
extern constinit std::atomic<std::int64_t> g_channels;

// True when a failure was injected for `call` (one injected failure is used up per call).
bool TakeFault(std::string_view call);

// Lenient UTF-8 conversion: malformed input becomes U+FFFD, never an error.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace p7::detail

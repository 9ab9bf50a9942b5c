// The engine's one process-wide tracer and the trace statement every part of the engine uses.
//
// The tracer writes into the trace channel "TW" of the tracing client that the host shares under
// the name "Tarnwell", with the module "Common". It lives in g_logger: empty while tracing is off
// (at load, after Destroy, after a failed creation). Trace statements take their own reference
// from the slot, so they are safe on any thread, also while the slot is set or cleared; a statement
// that found a tracer keeps it alive until the statement ends.
//
//     TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to create capture event", hr);
//
// Formats follow the Windows convention: "%s" takes a wide string, "%S" an 8-bit one; the
// arguments are checked against the format at compile time (twtraceformat.h). While tracing is
// off, and for a level below the threshold, a statement does nothing and its arguments are not
// evaluated: a filtered statement costs one atomic load and formats, allocates and writes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "cmnutils.h"
#include "twcom.h"
#include "twplatform.h"
#include "twprocesslifetime.h"
#include "twsharedslot.h"
#include "twtraceformat.h"

namespace Tarnwell {

inline constexpr eP7Trace_Level TW_LEVEL_TRACE = EP7TRACE_LEVEL_TRACE;
inline constexpr eP7Trace_Level TW_LEVEL_DEBUG = EP7TRACE_LEVEL_DEBUG;
inline constexpr eP7Trace_Level TW_LEVEL_INFO = EP7TRACE_LEVEL_INFO;
inline constexpr eP7Trace_Level TW_LEVEL_WARNING = EP7TRACE_LEVEL_WARNING;
inline constexpr eP7Trace_Level TW_LEVEL_ERROR = EP7TRACE_LEVEL_ERROR;

class TW7Logger : public CmnUtils::NonCopyMovable {
  public:
    // Creates the tracer and stores it in g_logger unless one exists. On failure prints
    // "Failed to initialize create logger: <reason>" on the standard output and leaves tracing
    // off. Called by Initialize (host thread, under g_apiMutex).
    static void CreateInstance();
    // Empties g_logger under g_loggerMutex (Destroy, after the engine is gone). The tracer itself
    // goes when the last trace statement that holds it ends.
    static void ReleaseInstance();

    // Releases the channel, then the client.
    virtual ~TW7Logger();

    IP7_Trace* GetTrace() const { return trace_.Get(); }
    IP7_Trace::hModule GetModule() const { return module_; }

  private:
    TW7Logger() = default;

    TWComPtr<IP7_Client> client_;  // declared first: released after the channel
    TWComPtr<IP7_Trace> trace_;
    IP7_Trace::hModule module_ = nullptr;
};

// Statements below this level are dropped before anything is evaluated or formatted. Any thread;
// TW_LEVEL_TRACE, the default, lets every statement through.
inline constinit std::atomic<std::uint32_t> g_traceThreshold{TW_LEVEL_TRACE};
inline void SetTraceThreshold(eP7Trace_Level level) {
    g_traceThreshold.store(level, std::memory_order_relaxed);
}
inline bool TraceLevelEnabled(eP7Trace_Level level) {
    return level >= g_traceThreshold.load(std::memory_order_relaxed);
}

// The tracer's slot. Set and cleared under g_loggerMutex; read by trace statements without it.
extern SharedSlot<TW7Logger>& g_logger;
extern std::mutex& g_loggerMutex;

SharedSlot<TW7Logger>* GetLogger();

// The qualified name of the function of a trace statement ("Tarnwell::TWMsgQueue::DispatchLoop"),
// cut once from the compiler's full signature. Each statement keeps its own for the life of the
// process: a thread left running at exit may still trace.
class TraceFunctionName {
  public:
    explicit TraceFunctionName(const char* signature);
    const char* c_str() const { return name_.c_str(); }

  private:
    std::string name_;
};

// Hands one checked statement to the tracer's channel.
template <class... Args>
void WriteTrace(const TW7Logger& logger,
                eP7Trace_Level level,
                std::uint16_t line,
                const char* file,
                const char* function,
                TWTraceFormat<std::type_identity_t<Args>...> format,
                Args&&... args) {
    logger.GetTrace()->Trace(0, level, logger.GetModule(), line, file, function, format.Get(),
                             args...);
}

}  // namespace Tarnwell

#define TWTRACE(level, format, ...)                                                                \
    do {                                                                                           \
        if (::Tarnwell::TraceLevelEnabled(level)) {                                                \
            if (const auto tw_logger_ = ::Tarnwell::g_logger.load()) {                             \
                static const ::Tarnwell::ProcessLifetime<::Tarnwell::TraceFunctionName>            \
                    tw_function_(__PRETTY_FUNCTION__);                                             \
                ::Tarnwell::WriteTrace(*tw_logger_, (level), static_cast<std::uint16_t>(__LINE__), \
                                       __FILE__, tw_function_.value.c_str(),                       \
                                       format __VA_OPT__(, ) __VA_ARGS__);                         \
            }                                                                                      \
        }                                                                                          \
    } while (0)

// The tracing client, library side: a shared client looked up by name, trace channels created on
// it, modules registered on a channel and the levelled trace call.
//
// Our own tracing back end (its own shared library, libp7, on every platform). This header uses
// only standard types, so the same declarations serve every platform. Messages are wide
// printf-style formats in the Windows convention: "%s" takes a wide string and "%S" an 8-bit
// (UTF-8) one, "%c" a wide character and "%C" an 8-bit one; numbers as usual ("%d", "%u", "%x",
// "%08x", "%lld", "%I64d", "%f", "%p").
//
// Threads: every function and method may be called on any thread, also concurrently on one object.
// Ownership: objects are reference counted; each pointer returned by a function below carries one
// reference for the caller, given back with Release().
#pragma once

#include <cstdarg>
#include <cstdint>

// The functions the tracing client's shared library exports.
#if defined(_WIN32)
#if defined(P7_BUILDING_LIBRARY)
#define P7_API __declspec(dllexport)
#else
#define P7_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define P7_API __attribute__((visibility("default")))
#else
#define P7_API
#endif

enum eP7Trace_Level : std::uint32_t {
    EP7TRACE_LEVEL_TRACE = 0,
    EP7TRACE_LEVEL_DEBUG = 1,
    EP7TRACE_LEVEL_INFO = 2,
    EP7TRACE_LEVEL_WARNING = 3,
    EP7TRACE_LEVEL_ERROR = 4,
    EP7TRACE_LEVEL_CRITICAL = 5,
};

class IP7_Client {
  public:
    virtual std::int32_t Add_Ref() = 0;
    // Drops one reference; returns the references left (the object is gone at 0).
    virtual std::int32_t Release() = 0;

  protected:
    ~IP7_Client() = default;
};

class IP7_Trace {
  public:
    // Identifies a module registered on this channel; null stands for no module.
    using hModule = void*;

    virtual std::int32_t Add_Ref() = 0;
    virtual std::int32_t Release() = 0;

    // Registers a module by name (registering a name again gives the same handle). False, with a
    // null handle, for a null name or handle pointer.
    virtual bool Register_Module(const wchar_t* name, hModule* module) = 0;

    // Formats the message and hands it with its level, module and source position to the client's
    // sink. False when nothing was written (a null format); never throws. A format that the
    // formatter cannot follow (an unknown conversion, a dangling '%') is written as it stands from
    // that point on, without reading further arguments.
    bool Trace(std::uint16_t traceId,
               eP7Trace_Level level,
               hModule module,
               std::uint16_t line,
               const char* file,
               const char* function,
               const wchar_t* format,
               ...) {
        va_list args;
        va_start(args, format);
        const bool written = Trace_V(traceId, level, module, line, file, function, format, args);
        va_end(args);
        return written;
    }

    virtual bool Trace_V(std::uint16_t traceId,
                         eP7Trace_Level level,
                         hModule module,
                         std::uint16_t line,
                         const char* file,
                         const char* function,
                         const wchar_t* format,
                         va_list args) = 0;

  protected:
    ~IP7_Trace() = default;
};

extern "C" {

// The client that a host shared under `name` (a new reference), or null when there is none.
P7_API IP7_Client* P7_Client_Get_Shared(const wchar_t* name);

// A new trace channel named `name` on `client` (which it keeps referenced), or null for a null
// client or name. `config` is reserved and must be null.
P7_API IP7_Trace* P7_Create_Trace(IP7_Client* client, const wchar_t* name, const void* config);

}  // extern "C"

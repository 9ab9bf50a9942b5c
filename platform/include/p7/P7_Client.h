// The tracing client, host side: creating a client with a sink, sharing it under a name, and the
// sinks (a file, the standard error stream, memory for tests).
//
// Our own tracing back end (libp7); see P7_Trace.h for the library side.
// Threads: everything here may be called on any thread. Sinks are written by the threads that
// trace, one record at a time (each sink serialises its own writes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "P7_Trace.h"

// One trace as the client received it.
struct P7_Record {
    std::wstring channel;  // the channel's name
    std::wstring module;   // the module's name, empty for no module (or an unknown handle)
    eP7Trace_Level level = EP7TRACE_LEVEL_TRACE;
    std::uint16_t traceId = 0;
    std::uint16_t line = 0;
    std::string file;      // as passed (8-bit), empty for null
    std::string function;  // as passed (8-bit), empty for null
    std::wstring text;     // the formatted message
};

class IP7_Sink {
  public:
    virtual ~IP7_Sink() = default;
    // Called on the tracing thread; must not throw.
    virtual void Write(const P7_Record& record) noexcept = 0;
};

// Writes each record as one UTF-8 line to the standard error stream.
P7_API std::shared_ptr<IP7_Sink> P7_Create_Stderr_Sink();
// Appends each record as one UTF-8 line to the file at `utf8Path`; null when it cannot be opened.
P7_API std::shared_ptr<IP7_Sink> P7_Create_File_Sink(const std::string& utf8Path);
// One record as the line the text sinks write (without the line end).
P7_API std::string P7_Format_Line(const P7_Record& record);

// Keeps every record in memory, for tests.
class P7_API P7_Memory_Sink final : public IP7_Sink {
  public:
    void Write(const P7_Record& record) noexcept override;

    std::vector<P7_Record> Records() const;
    void Clear();
    // The records whose text equals `text`.
    std::vector<P7_Record> WithText(const std::wstring& text) const;
    // Waits until `done` holds for the records, at most `timeout`; true when it does.
    bool WaitFor(const std::function<bool(const std::vector<P7_Record>&)>& done,
                 std::chrono::milliseconds timeout) const;
    // Waits until a record with this exact text has arrived.
    bool WaitForText(const std::wstring& text, std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<P7_Record> records_;
};

// A new client writing to `sink` (one reference for the caller); null for a null sink.
P7_API IP7_Client* P7_Create_Client(std::shared_ptr<IP7_Sink> sink);
// Shares `client` under `name` (the registry keeps a reference). False when the name is taken or
// an argument is null.
P7_API bool P7_Share_Client(IP7_Client* client, const wchar_t* name);
// Withdraws the client shared under `name` and drops the registry's reference; false when none.
P7_API bool P7_Unshare_Client(const wchar_t* name);
// The references held on a client (its own count), for tests that prove a library released it.
P7_API std::int32_t P7_Client_References(IP7_Client* client);

// Formats a Windows-convention wide format (see P7_Trace.h) as the channels do.
P7_API std::wstring P7_Format(const wchar_t* format, ...);
P7_API std::wstring P7_Format_V(const wchar_t* format, va_list args);

// What the client holds right now, process wide, for tests that prove cleanup.
struct P7_Counters {
    std::int64_t clients = 0;   // live tracing clients
    std::int64_t channels = 0;  // live trace channels
};
P7_API P7_Counters P7_Get_Counters();
// Makes the next `times` calls of `call` ("P7_Client_Get_Shared" or "P7_Create_Trace") give null
// (times < 0: every call until cleared), for tests.
P7_API void P7_Inject_Fault(const std::string& call, int times = 1);
P7_API void P7_Clear_Faults();

// What the engine's callback reported to the example host: each notification is printed as it
// arrives and kept, so the main thread can wait for initialisation and session creation and see
// a failure.
//
// Threads: Callback runs on the engine's dispatcher thread; every other method on any thread.
// One instance per process (the callback is a plain function).
#pragma once

#include <tarnwell/tarnwell.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace host {

class HostEvents {
  public:
    static HostEvents& Get();
    // The engine's callback; nothing thrown leaves it.
    static void Callback(uint32_t sessionId,
                         uint32_t type,
                         TarnwellResult hr,
                         const wchar_t* text) noexcept;

    // The notification kind of a stream notification type (1 to 8), 0 for others.
    static uint32_t KindOf(uint32_t type);

    // Waits (at most `patience` of wall time) for initialisation's outcome: true for "Initialized",
    // false with the reason for a failure, no answer or an interruption (Interrupted() then
    // tells the signal).
    bool WaitForInitialized(std::chrono::milliseconds patience, std::string& reason);
    // Waits for "Session created" (kind 3) of `sessionId`; false with the reason on a failure, no
    // answer or an interruption.
    bool WaitForCreated(uint32_t sessionId,
                        std::chrono::milliseconds patience,
                        std::string& reason);
    // The failure that ends the run: initialisation type 1, a session's kind 6 then kind 1, or a
    // session lost (kind 2: disconnected and not rebuilt) or not reloaded (kind 7).
    std::optional<std::string> Failure();

    // The recording the host asks for next: session `sessionId` into `files` (named in the
    // messages). Called before the request.
    void ExpectRecording(uint32_t sessionId, const std::string& files);
    // That recording's kind 1, which also fails the run: it could not be created (which also ends
    // WaitForCreated of it), or a write failed once it ran.
    std::optional<std::string> RecordingFailure();

    // A signal that asks the run to stop (the first one is kept), and it (0: none). Interrupt
    // wakes the waits above; it is not safe in a signal handler.
    void Interrupt(int signal);
    int Interrupted();

    // Serialises the terminal between the callback and the progress line.
    std::mutex& Terminal() { return terminal_; }

  private:
    void Record(uint32_t sessionId, uint32_t type, TarnwellResult hr, const wchar_t* text);
    // The outcome of a wait that ended in time (mutex_ held).
    bool Answer(std::string& reason) const;

    std::mutex terminal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool initialized_ = false;
    std::uint32_t createdMask_ = 0;  // bit n: session n (< 32) created
    std::uint32_t createFailedMask_ = 0;
    std::optional<std::string> failure_;
    std::uint32_t recordingId_ = 0;  // 0: no recording asked for
    std::string recordingFiles_;
    std::optional<std::string> recordingFailure_;
    int interrupted_ = 0;
};

}  // namespace host

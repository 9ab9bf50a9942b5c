// Stops the example host's run on SIGINT or SIGTERM instead of ending the process: the handler
// only writes the signal's number to a pipe, and a watcher thread hands it to
// HostEvents::Interrupt, which wakes the main thread's waits; the main thread then stops, destroys
// the engine (which closes the recordings) and writes what was processed. The first signal puts
// the default action back, so the same signal again ends the process at once.
//
// Threads: constructed and destroyed on the host's main thread; the watcher thread is the
// object's own. The object owns the pipe and the thread, and holds the handlers from construction
// to destruction (one object per process).
#pragma once

#include <csignal>
#include <thread>

#include "host_events.h"

namespace host {

class SignalWatch {
  public:
    // Installs the handlers; throws std::system_error when the pipe or a handler cannot be set up.
    explicit SignalWatch(HostEvents& events);
    // Restores the handlers found, waits for a handler still running on another thread, then
    // closes the pipe and ends the watcher.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    // Puts the handlers found back and ends the watcher; harmless when done already.
    void Stop();
    void Watch(HostEvents& events) const;

    int readFd_ = -1;
    int writeFd_ = -1;
    struct sigaction oldInt_ {};  // SIG_DFL until read
    struct sigaction oldTerm_ {};
    std::thread watcher_;
};

// The exit status of a run stopped by `signal` (128 + its number: 130 for SIGINT, 143 for
// SIGTERM), and its name.
int InterruptedStatus(int signal);
const char* SignalName(int signal);

}  // namespace host

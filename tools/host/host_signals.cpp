#include "host_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace host {

namespace {

// The pipe's write end for the handler (-1: none), and the handlers running now, on any thread.
// A handler counts itself before it reads the descriptor, so once the descriptor is -1 and the
// count is 0, no handler can still write to it (both lock-free, so safe in a handler).
std::atomic<int> g_signalFd{-1};
std::atomic<int> g_handlersRunning{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int signal) {
    const int saved = errno;
    ++g_handlersRunning;
    const auto byte = static_cast<unsigned char>(signal);
    const int fd = g_signalFd;
    if (fd >= 0 && write(fd, &byte, 1) < 0) {
        // Nothing to do in a handler: the pipe is full only when a signal is already pending.
    }
    --g_handlersRunning;
    errno = saved;
}

[[noreturn]] void Throw(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

SignalWatch::SignalWatch(HostEvents& events) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        Throw("cannot make the signal pipe");
    readFd_ = fds[0];
    writeFd_ = fds[1];
    // The handler never waits on a full pipe.
    if (fcntl(writeFd_, F_SETFL, O_NONBLOCK) != 0) {
        const int error = errno;
        Stop();
        errno = error;
        Throw("cannot make the signal pipe");
    }
    try {
        watcher_ = std::thread([this, &events] { Watch(events); });
    } catch (...) {
        Stop();
        throw;
    }
    g_signalFd = writeFd_;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    // A signal ignored when the host started (a background job's SIGINT) stays ignored.
    for (const auto& [signal, old] : {std::pair{SIGINT, &oldInt_}, std::pair{SIGTERM, &oldTerm_}}) {
        if (sigaction(signal, nullptr, old) != 0 ||
            (old->sa_handler != SIG_IGN && sigaction(signal, &action, nullptr) != 0)) {
            const int error = errno;
            Stop();
            errno = error;
            Throw("cannot handle SIGINT and SIGTERM");
        }
    }
}

SignalWatch::~SignalWatch() {
    Stop();
}

void SignalWatch::Stop() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    // No handler starts any more; one that started on another thread before may still be about
    // to write to the pipe: the pipe is closed once it has ended (a handler's few instructions
    // and one write that never blocks).
    g_signalFd = -1;
    while (g_handlersRunning != 0)
        std::this_thread::yield();
    if (writeFd_ >= 0)
        close(writeFd_);  // the watcher reads the end of the pipe and returns
    writeFd_ = -1;
    if (watcher_.joinable())
        watcher_.join();
    if (readFd_ >= 0)
        close(readFd_);
    readFd_ = -1;
}

void SignalWatch::Watch(HostEvents& events) const {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(readFd_, &byte, 1);
        if (n == 1)
            events.Interrupt(byte);
        else if (n == 0 || errno != EINTR)
            return;
    }
}

int InterruptedStatus(int signal) {
    return 128 + signal;
}

const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace host

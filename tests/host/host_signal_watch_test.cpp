// The example host's signal watch (host::SignalWatch) as it ends: a signal handler that is still
// running on another thread when the watch is destroyed must find its pipe open until it has
// written. The handler's write() comes here first (the linker's --wrap): on the thread the case
// signals, it holds still, as a handler preempted after reading the descriptor would, until the
// main thread is in the watch's destructor, and then watches the descriptor while the destructor
// runs on.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "host_events.h"
#include "host_signals.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWatchdog = 30s;
// How long the held handler watches its descriptor while the destructor runs on: a destructor
// that closes it without waiting does so within microseconds.
constexpr auto kHeld = 200ms;

std::atomic<long> g_heldThread{0};  // the thread whose handler is held (0: none)
std::atomic<bool> g_inHandler{false};
std::atomic<bool> g_destroying{false};
std::atomic<bool> g_closedUnderHandler{false};
std::atomic<bool> g_watchdogHit{false};

long ThreadId() {
    return static_cast<long>(syscall(SYS_gettid));
}

}  // namespace

extern "C" ssize_t __real_write(int fd, const void* data, size_t size);
extern "C" ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (g_heldThread.load() != 0 && g_heldThread.load() == ThreadId()) {
        g_inHandler = true;
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        while (!g_destroying && std::chrono::steady_clock::now() < deadline) {
        }
        if (!g_destroying)
            g_watchdogHit = true;
        const auto held = std::chrono::steady_clock::now() + kHeld;
        while (!g_closedUnderHandler && std::chrono::steady_clock::now() < held)
            if (fcntl(fd, F_GETFD) == -1)
                g_closedUnderHandler = true;
    }
    return __real_write(fd, data, size);
}

namespace {

extern "C" void IgnoreSignal(int) {}

// The handler of SIGTERM the watch finds, and so puts back (a no-op, so that the case's process
// survives a signal after the watch), for the case's life.
class FoundHandler {
  public:
    FoundHandler() {
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, &old_);
    }
    ~FoundHandler() { sigaction(SIGTERM, &old_, nullptr); }
    FoundHandler(const FoundHandler&) = delete;
    FoundHandler& operator=(const FoundHandler&) = delete;

  private:
    struct sigaction old_ {};
};

TEST(SignalWatch, AHandlerStillRunningOnAnotherThreadWritesToAnOpenPipe) {
    const FoundHandler found;
    auto watch = std::make_unique<host::SignalWatch>(host::HostEvents::Get());
    std::thread signalled([] {
        g_heldThread = ThreadId();
        pthread_kill(pthread_self(), SIGTERM);  // the watch's handler runs here, on this thread
        g_heldThread = 0;
    });
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!g_inHandler && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(g_inHandler) << "watchdog: the handler did not run";
    g_destroying = true;
    watch.reset();
    signalled.join();
    EXPECT_FALSE(g_watchdogHit);
    EXPECT_FALSE(g_closedUnderHandler)
        << "the watch closed its pipe while a handler that had read its descriptor still ran";
    EXPECT_EQ(host::HostEvents::Get().Interrupted(), SIGTERM);
}

}  // namespace

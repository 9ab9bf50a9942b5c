// A host whose use of the library meets the end of its process, run by exit_test.cpp in a process
// of its own:
//
//   qorin_exit_child <folder> <mode>
//
//   atexit          an atexit handler that calls Qorin_Destroy, registered before Qorin_Init;
//                   Init, SetWeight, return from main
//   atexit_session  the same with an open session that cleaned a frame
//   global          the same (with the session) from the destructor of a global object built
//                   before Qorin_Init
//   exit_cleaning   a thread cleans frames without end while main calls exit(0); the last exit
//                   handler waits until that thread has cleaned ten frames (the model's transforms
//                   run among them) after every other exit handler and destructor has run
//
// The model: a passthrough model written into <folder>. Exit status 0 when the process ended as
// described; 2 (with a message) when a step or a call failed; 3 when a wait ran out.
#include <qorin/qorin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "weight-writer/weight_writer.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(10);
constexpr std::uint32_t kFrame = 160;  // 10 ms at 16 kHz

[[noreturn]] void Fail(const char* step, int result = 0) {
    std::fprintf(stderr, "qorin exit child: %s (%d)\n", step, result);
    std::_Exit(2);
}

void DestroyOrFail() {
    const QorinResult result = Qorin_Destroy();
    if (result != QORIN_OK)
        Fail("Qorin_Destroy at exit", result);
    std::printf("qorin exit child: Qorin_Destroy at exit returned\n");
    std::fflush(stdout);
}

// Built before main, so destroyed after everything the library built later.
struct DestroyGuard {
    bool armed = false;
    ~DestroyGuard() {
        if (armed)
            DestroyOrFail();
    }
} g_guard;

// The cleaning thread's record. Never destroyed: the thread runs on through exit.
struct Cleaning {
    std::atomic<long> frames{0};
    std::atomic<int> failure{QORIN_OK};  // the first result other than QORIN_OK
};
Cleaning& TheCleaning() {
    static Cleaning& cleaning = *new Cleaning;
    return cleaning;
}

void CleanForEver(QorinSessionT* session) {
    float in[kFrame] = {};
    float out[kFrame] = {};
    for (;;) {
        const QorinResult result = Qorin_CleanNoise(session, in, kFrame, out, kFrame);
        if (result != QORIN_OK) {
            int none = QORIN_OK;
            TheCleaning().failure.compare_exchange_strong(none, result);
        }
        TheCleaning().frames.fetch_add(1);
    }
}

// Waits until `frames` frames more than `from` are cleaned; false when the wait runs out.
bool WaitForFrames(long from, long frames) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (TheCleaning().frames.load() < from + frames) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();  // the frames take microseconds each
    }
    return true;
}

// The last exit handler (registered first): frames cleaned now meet the library after every
// destructor of exit has run.
void CleanAfterTheDestructors() {
    if (!WaitForFrames(TheCleaning().frames.load(), 10)) {
        std::fprintf(stderr, "qorin exit child: no frame cleaned after the destructors\n");
        std::_Exit(3);
    }
    if (const int failure = TheCleaning().failure.load(); failure != QORIN_OK)
        Fail("Qorin_CleanNoise during exit", failure);
    std::printf("qorin exit child: frames cleaned after the destructors\n");
    std::fflush(stdout);
}

QorinSessionT* OpenSession() {
    QorinSessionT* session = Qorin_CreateSession(16000, 16000, 10, "passthru");
    if (session == nullptr)
        Fail("Qorin_CreateSession");
    float in[kFrame] = {};
    float out[kFrame] = {};
    if (const QorinResult r = Qorin_CleanNoise(session, in, kFrame, out, kFrame); r != QORIN_OK)
        Fail("Qorin_CleanNoise", r);
    return session;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        Fail("usage: qorin_exit_child <folder> atexit|atexit_session|global|exit_cleaning");
    const std::string folder = argv[1];
    const std::string mode = argv[2];
    weight_writer::ModelDims dims;
    dims.filtrEnd = 257;
    dims.compressRate = 0;
    weight_writer::writeModel(folder, "passthru", dims);

    if (mode == "atexit" || mode == "atexit_session") {
        if (std::atexit(DestroyOrFail) != 0)
            Fail("atexit");
    } else if (mode == "global") {
        g_guard.armed = true;
    } else if (mode == "exit_cleaning") {
        if (std::atexit(CleanAfterTheDestructors) != 0)
            Fail("atexit");
    } else {
        Fail("unknown mode");
    }
    if (const QorinResult r = Qorin_Init(folder.c_str()); r != QORIN_OK)
        Fail("Qorin_Init", r);
    if (const QorinResult r = Qorin_SetWeight("passthru.ctl", "passthru"); r != QORIN_OK)
        Fail("Qorin_SetWeight", r);
    if (mode == "atexit")
        return 0;
    QorinSessionT* session = OpenSession();
    if (mode != "exit_cleaning")
        return 0;
    std::thread(CleanForEver, session).detach();
    if (!WaitForFrames(0, 1)) {
        std::fprintf(stderr, "qorin exit child: the thread cleaned nothing\n");
        std::_Exit(3);
    }
    std::exit(0);
}

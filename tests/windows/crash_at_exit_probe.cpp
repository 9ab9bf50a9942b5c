// A library for the test of a crash after main returned (crash_at_exit_test.sh): armed, it
// crashes in the destructor of its static object or of a thread-local object, which run from its
// entry point as the process ends.
#include <cstdio>
#include <cstring>

namespace {

int* volatile g_nowhere = nullptr;  // volatile: the write below is made, and faults

void Crash(const char* what) {
    std::fprintf(stderr, "crash_at_exit_probe: crashing in %s\n", what);
    std::fflush(stderr);
    *g_nowhere = 1;
}

struct StaticCrash {
    bool armed = false;
    ~StaticCrash() {
        if (armed)
            Crash("the library's static destructor");
    }
} g_static;

struct ThreadLocalCrash {
    ~ThreadLocalCrash() { Crash("the library's thread-local destructor"); }
};

}  // namespace

// `where`: "library-static" or "library-thread-local" (for the calling thread); anything else arms
// nothing.
extern "C" __declspec(dllexport) void ArmCrashAtExit(const char* where) {
    if (std::strcmp(where, "library-static") == 0) {
        g_static.armed = true;
    } else if (std::strcmp(where, "library-thread-local") == 0) {
        static thread_local ThreadLocalCrash crash;
        static_cast<void>(&crash);
    }
}

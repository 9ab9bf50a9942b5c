// A test program whose one test passes and which then crashes after main returned, where the
// environment variable QORIN_CRASH_AT_EXIT says: "program-static" (a static destructor of the
// program), "library-static" or "library-thread-local" (crash_at_exit_probe.cpp). Run by
// crash_at_exit_test.sh, which expects each crash to fail the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" __declspec(dllimport) void ArmCrashAtExit(const char* where);

namespace {

int* volatile g_nowhere = nullptr;  // volatile: the write below is made, and faults

struct ProgramStaticCrash {
    bool armed = false;
    ~ProgramStaticCrash() {
        if (!armed)
            return;
        std::fprintf(stderr, "crash_at_exit: crashing in the program's static destructor\n");
        std::fflush(stderr);
        *g_nowhere = 1;
    }
} g_static;

TEST(CrashAtExit, PassesThenCrashesAfterMain) {
    const char* where = std::getenv("QORIN_CRASH_AT_EXIT");
    ASSERT_NE(where, nullptr) << "QORIN_CRASH_AT_EXIT is not set";
    if (std::string(where) == "program-static")
        g_static.armed = true;
    else
        ArmCrashAtExit(where);
}

}  // namespace

// The main of every test program: Google Test's, with a record for the launcher that runs the
// programs under wine (cmake/wine-test-launcher.sh). When QORIN_TEST_STATUS_FILE names a file,
// the program creates it with the line "started" as its first act and adds "returned" when its
// tests have run and main returns. From the file the launcher tells a program that wine never
// started (no file) from one that ran, and a run that ended early (a crash, which wine's debugger
// can end with status 0) from one that returned. The variable is this process's own: it is removed
// before any test runs, so that a program a test starts writes no record of its own there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kStatusFileVariable[] = "QORIN_TEST_STATUS_FILE";

void forgetStatusFile() {
#ifdef _WIN32
    _putenv((std::string(kStatusFileVariable) + "=").c_str());
#else
    unsetenv(kStatusFileVariable);
#endif
}

// Writes one line to the record (a new one, or at its end), in binary mode: the launcher reads it
// with Unix line ends. False (with a message) when it cannot.
bool record(const std::string& path, bool append, const char* line) {
    std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
    const bool written = file && std::fprintf(file, "%s\n", line) >= 0;
    const bool closed = file && std::fclose(file) == 0;
    if (!written || !closed)
        std::fprintf(stderr, "test main: cannot write %s to %s\n", line, path.c_str());
    return written && closed;
}

}  // namespace

int main(int argc, char** argv) {
    std::string statusFile;
    if (const char* named = std::getenv(kStatusFileVariable)) {
        statusFile = named;
        forgetStatusFile();
        // No test runs without the record: the launcher would take such a run for a launch that
        // wine failed, and make it again.
        if (!record(statusFile, false, "started"))
            return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (!statusFile.empty() && !record(statusFile, true, "returned"))
        return 1;
    return status;
}

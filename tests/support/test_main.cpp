// The main of every test program: Google Test's, with a record for the launcher that runs the
// programs under wine (cmake/wine-test-launcher.sh). When QORIN_TEST_STATUS_FILE names a file,
// the program creates it with the line "started" as its first act and adds "returned <status>"
// when its tests have run and main returns. From the file the launcher tells a program that wine
// never started (no file) from one that ran, a run that ended early (a crash, whatever its
// status) from one that returned, and a program that failed after main returned (its status is
// not main's). The variable is this process's own: it is removed before any test runs, so that a
// program a test starts writes no record of its own there.
//
// On Windows a crash after main returned, in a library's static or thread-local destructors (run
// from the library's entry point as the process ends), would otherwise go unseen: the loader
// catches an exception in an entry point and goes on, and the process ends with main's status. So
// from the return of main on, a crash adds "crashed <exception code>" to the record and ends the
// process with that code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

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

#ifdef _WIN32
// The record's path for the crash handler, which runs when the process's own objects may be gone:
// never destroyed, and written with the system's calls only.
char g_crashRecord[MAX_PATH * 4];

bool IsCrash(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_INVALID_DISPOSITION:
        case EXCEPTION_NONCONTINUABLE_EXCEPTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_STACK_OVERFLOW:
        case 0xC0000374:  // STATUS_HEAP_CORRUPTION
        case 0xC0000409:  // STATUS_STACK_BUFFER_OVERRUN
            return true;
        default:
            return false;
    }
}

// Called first for every exception once main has returned (a vectored handler): a crash is
// recorded and ends the process at once, before the loader can catch it.
LONG CALLBACK EndOnCrashAfterMain(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (!IsCrash(code))
        return EXCEPTION_CONTINUE_SEARCH;
    if (g_crashRecord[0] != '\0') {
        const HANDLE file = CreateFileA(g_crashRecord, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char line[32];
            const int length = wsprintfA(line, "crashed %08lx\n", static_cast<unsigned long>(code));
            DWORD written = 0;
            WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
            CloseHandle(file);
        }
    }
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;  // not reached
}
#endif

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
#ifdef _WIN32
    if (statusFile.size() < sizeof(g_crashRecord)) {
        statusFile.copy(g_crashRecord, statusFile.size());
        g_crashRecord[statusFile.size()] = '\0';
    }
    AddVectoredExceptionHandler(1, EndOnCrashAfterMain);
#endif
    if (!statusFile.empty() &&
        !record(statusFile, true, ("returned " + std::to_string(status)).c_str()))
        return 1;
    return status;
}

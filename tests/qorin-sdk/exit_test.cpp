// The library meets the end of its host's process: Qorin_Destroy from an exit handler or from a
// global object's destructor, and a thread that cleans frames while the process exits. Each case
// runs such a host (exit_child.cpp) in a process of its own and expects it to end with status 0,
// neither crashed nor hung, with nothing on its standard error (no library error, no sanitizer
// report). And a host that unloads the library while a thread that cleaned still runs.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <qorin/qorin.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/start_gate.h"
#include "support/temp_dir.h"
#include "weight-writer/weight_writer.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;  // the child's runs take well under a second without sanitizers

struct ExitRow {
    const char* name;
    const char* mode;  // the child's mode
};

std::ostream& operator<<(std::ostream& os, const ExitRow& r) {
    return os << r.name;
}

class LibraryAtExit : public ::testing::TestWithParam<ExitRow> {};

TEST_P(LibraryAtExit, EndsTheProcessCleanly) {
    const test_support::TempDir dir;
    test_support::ExpectCleanExit(
        test_support::RunChild({QORIN_EXIT_CHILD, dir.str(), GetParam().mode}, dir.str(), kBound),
        std::string("the child (") + GetParam().mode + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts,
    LibraryAtExit,
    ::testing::Values(ExitRow{"destroy_in_an_atexit_handler", "atexit"},
                      ExitRow{"destroy_in_an_atexit_handler_with_a_session", "atexit_session"},
                      ExitRow{"destroy_in_a_global_destructor_with_a_session", "global"},
                      ExitRow{"exit_while_a_thread_cleans", "exit_cleaning"}),
    [](const auto& info) { return std::string(info.param.name); });

template <class F>
F Export(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

// Once initialised, the library stays loaded: a thread that cleaned keeps its transform state
// under the library's thread keys, whose destructors run when the thread ends, after the unload.
TEST(LibraryUnload, IsANoOpOnceInitialisedSoAThreadThatCleanedEndsSafely) {
    const test_support::TempDir dir;
    weight_writer::ModelDims dims;
    dims.filtrEnd = 257;
    dims.compressRate = 0;
    weight_writer::writeModel(dir.str(), "passthru", dims);

    void* library = dlopen(QORIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto init = Export<decltype(&Qorin_Init)>(library, "Qorin_Init");
    const auto setWeight = Export<decltype(&Qorin_SetWeight)>(library, "Qorin_SetWeight");
    const auto create = Export<decltype(&Qorin_CreateSession)>(library, "Qorin_CreateSession");
    const auto clean = Export<decltype(&Qorin_CleanNoise)>(library, "Qorin_CleanNoise");
    const auto close = Export<decltype(&Qorin_CloseSession)>(library, "Qorin_CloseSession");
    const auto destroy = Export<decltype(&Qorin_Destroy)>(library, "Qorin_Destroy");
    ASSERT_TRUE(init && setWeight && create && clean && close && destroy);
    ASSERT_EQ(init(dir.str().c_str()), QORIN_OK);
    ASSERT_EQ(setWeight("passthru.ctl", "passthru"), QORIN_OK);
    QorinSessionT* session = create(16000, 16000, 10, "passthru");
    ASSERT_NE(session, nullptr);

    test_support::StartGate cleaned(2);
    test_support::StartGate unloaded(2);
    QorinResult result = QORIN_OK;
    std::thread cleaner([&] {
        float in[160] = {};
        float out[160] = {};
        // Ten frames of 10 ms: the model's transforms (32 ms frames) run on this thread.
        for (int frame = 0; frame < 10 && result == QORIN_OK; ++frame)
            result = clean(session, in, 160, out, 160);
        EXPECT_TRUE(cleaned.arriveAndWait());
        EXPECT_TRUE(unloaded.arriveAndWait());
    });  // ends after the unload: its transform state is freed then
    EXPECT_TRUE(cleaned.arriveAndWait());
    EXPECT_EQ(result, QORIN_OK);
    EXPECT_EQ(close(session), QORIN_OK);
    EXPECT_EQ(destroy(), QORIN_OK);
    EXPECT_EQ(dlclose(library), 0);
    void* again = dlopen(QORIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr) << "the library was unloaded";
    EXPECT_TRUE(unloaded.arriveAndWait());
    cleaner.join();
    if (again != nullptr)
        dlclose(again);
}

}  // namespace

// The engine at its host's process exit. Each case runs a host (unload_child.cpp) in a process of
// its own; a child that has not ended within the bound is killed and the case fails, as does a
// child that crashed or reported a failed step.
//   UnloadWithoutDestroy: the engine's library unloaded right after Initialize, and the process
//   ended with a stream session and a recording running, or while the models were set up.
//   DestroyAtExit: Destroy from an exit handler or a global object's destructor set up before
//   Initialize, and exit(0) while a host thread or the callback is in Destroy.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;  // the child's runs take well under a second without sanitizers

// The leak checker (AddressSanitizer builds) judges every child's exit: what is left to the
// process at exit (an engine not destroyed, with its threads) stays reachable.
struct ChildRow {
    const char* name;
    const char* mode;  // the child's mode
};

std::ostream& operator<<(std::ostream& os, const ChildRow& r) {
    return os << r.name;
}

void RunHost(const ChildRow& row) {
    const test_support::TempDir dir;
    test_support::ExpectCleanExit(
        test_support::RunChild(
            {TARNWELL_UNLOAD_CHILD, TARNWELL_ENGINE_LIBRARY, dir.str(), row.mode}, dir.str(),
            kBound),
        std::string("the child (") + row.mode + ")");
}

class UnloadWithoutDestroy : public ::testing::TestWithParam<ChildRow> {};

TEST_P(UnloadWithoutDestroy, NeitherHangsNorCrashes) {
    RunHost(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hosts,
                         UnloadWithoutDestroy,
                         ::testing::Values(ChildRow{"dlclose_right_after_initialize", "dlclose"},
                                           ChildRow{"exit_with_a_session_and_a_recording", "exit"},
                                           ChildRow{"exit_while_the_models_are_set_up",
                                                    "exit_in_setup"}),
                         [](const auto& info) { return std::string(info.param.name); });

class DestroyAtExit : public ::testing::TestWithParam<ChildRow> {};

TEST_P(DestroyAtExit, EndsTheProcessCleanly) {
    RunHost(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts,
    DestroyAtExit,
    ::testing::Values(
        ChildRow{"in_an_atexit_handler", "atexit"},
        ChildRow{"in_an_atexit_handler_with_a_session_and_a_recording", "atexit_streaming"},
        ChildRow{"in_a_global_destructor", "global"},
        ChildRow{"in_a_global_destructor_with_a_session_and_a_recording", "global_streaming"},
        ChildRow{"exit_while_a_host_thread_is_in_destroy", "exit_in_destroy"},
        ChildRow{"exit_while_the_callback_is_in_destroy", "exit_in_callback_destroy"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

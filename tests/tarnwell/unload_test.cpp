// A host that never calls Destroy: the engine's library unloaded right after Initialize, and the
// process ended with a stream session and a recording running. Each case runs such a host
// (unload_child.cpp) in a process of its own; a child that has not ended within the bound is
// killed and the case fails, as does a child that crashed or reported a failed step.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;  // the child's runs take well under a second without sanitizers

struct UnloadRow {
    const char* name;
    const char* mode;  // the child's mode
    // Whether the leak checker (AddressSanitizer builds) judges the child's exit. Not when the
    // engine still cleans audio then: the noise-suppression library releases its per-thread
    // state at exit, while the engine's threads are left running by design, and the checker
    // would count the state of such a thread as lost.
    bool leakCheck;
};

std::ostream& operator<<(std::ostream& os, const UnloadRow& r) {
    return os << r.name;
}

class UnloadWithoutDestroy : public ::testing::TestWithParam<UnloadRow> {};

TEST_P(UnloadWithoutDestroy, NeitherHangsNorCrashes) {
    const test_support::TempDir dir;
    const std::string folder = dir.str();
    const char* args[] = {TARNWELL_UNLOAD_CHILD, TARNWELL_ENGINE_LIBRARY, folder.c_str(),
                          GetParam().mode, nullptr};
    std::vector<std::string> variables;
    bool asanOptions = false;
    for (char** v = environ; *v != nullptr; ++v) {
        variables.emplace_back(*v);
        if (!GetParam().leakCheck && variables.back().rfind("ASAN_OPTIONS=", 0) == 0) {
            variables.back() += ":detect_leaks=0";
            asanOptions = true;
        }
    }
    if (!GetParam().leakCheck && !asanOptions)
        variables.emplace_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> env;
    for (std::string& v : variables)
        env.push_back(v.data());
    env.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, args[0], nullptr, nullptr, const_cast<char**>(args), env.data()),
              0);
    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);  // polls the child's state until it ends
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child (" << GetParam().mode << ") hung: killed after " << kBound.count()
               << " s";
    }
    ASSERT_EQ(ended, child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child ended by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts,
    UnloadWithoutDestroy,
    ::testing::Values(UnloadRow{"dlclose_right_after_initialize", "dlclose", true},
                      UnloadRow{"exit_with_a_session_and_a_recording", "exit", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Test helper (Linux): runs a program in a child process of its own, with the test's environment,
// and bounds it. For hosts whose faults show only at process exit (a crash in an exit handler, a
// hang at unload), which a test cannot meet inside its own process.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

// How the child ended: hung (killed after the bound), or its wait status; and what it wrote.
struct ChildEnd {
    bool hung = false;
    int status = 0;
    std::string out;  // its standard output
    std::string err;  // its standard error (where the sanitizers report)
};

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs args[0] with args and the test's environment; its standard output and error go to
// child.out and child.err in folder. A child that has not ended within bound is killed.
inline ChildEnd RunChild(const std::vector<std::string>& args,
                         const std::string& folder,
                         std::chrono::milliseconds bound) {
    std::vector<std::string> argCopies = args;
    std::vector<char*> argv;
    for (std::string& a : argCopies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string outPath = folder + "/child.out";
    const std::string errPath = folder + "/child.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ChildEnd end;
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0];
        end.status = -1;
        return end;
    }
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while ((ended = waitpid(child, &end.status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls until the child ends
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &end.status, 0);
        end.hung = true;
    }
    end.out = ReadWhole(outPath);
    end.err = ReadWhole(errPath);
    return end;
}

// Expects a child that ended on its own with exit status 0 and wrote nothing to its standard
// error (no error message, no sanitizer report).
inline void ExpectCleanExit(const ChildEnd& end, const std::string& what) {
    ASSERT_FALSE(end.hung) << what << " hung: killed after the bound\n" << end.err;
    ASSERT_FALSE(WIFSIGNALED(end.status))
        << what << " ended by signal " << WTERMSIG(end.status) << "\n"
        << end.err;
    ASSERT_TRUE(WIFEXITED(end.status)) << what;
    EXPECT_EQ(WEXITSTATUS(end.status), 0) << what << "\n" << end.err;
    EXPECT_EQ(end.err, "") << what << " (its standard output:\n" << end.out << ")";
}

}  // namespace test_support

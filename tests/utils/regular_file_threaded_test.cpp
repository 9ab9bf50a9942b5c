// A path swapped between a regular file and a FIFO (by rename) while another thread reads it:
// every read ends, with the file's content or the refusal of a FIFO. A reader that judged the
// name and then opened it again would, now and then, open the FIFO and wait for a writer that
// never comes; the watchdog then ends the test instead of letting it hang.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/path_swapper.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"
#include "utils/regular_file.h"

namespace {

using NUVEL::UTILS::kMaxTextFileBytes;
using NUVEL::UTILS::readRegularFile;

TEST(RegularFileSwapped, EveryReadEndsWithTheContentOrTheRefusal) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no FIFOs to swap in";
#else
    test_support::TempDir dir;
    const std::string path = dir.file("config");
    const std::string content = "{\"models\": {}}\n";
    // Each outcome must be seen this often (so the swap was really met) within the reads' bound.
    constexpr int kEach = 200;
    constexpr int kMaxReads = 200000;
    test_support::Watchdog watchdog{std::chrono::seconds(60)};
    int contents = 0, refusals = 0, reads = 0;
    std::string unexpected;
    {
        test_support::PathSwapper swapper(path, content);
        for (; reads < kMaxReads && (contents < kEach || refusals < kEach); ++reads) {
            std::string text;
            const std::string problem = readRegularFile(path, kMaxTextFileBytes, text);
            if (problem.empty() && text == content)
                ++contents;
            else if (problem == "not a regular file" && text.empty())
                ++refusals;
            else if (unexpected.empty())
                unexpected = "problem \"" + problem + "\", text \"" + text + "\"";
        }
    }
    EXPECT_EQ(unexpected, "");
    EXPECT_GE(contents, kEach) << reads << " reads";
    EXPECT_GE(refusals, kEach) << reads << " reads";
#endif
}

}  // namespace

// The reader of the files the library and the engine read whole: what it reads and what it
// refuses, with the reason, and that it reads the file it opened whatever the name names later.
#include "utils/regular_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using NUVEL::UTILS::readRegularFile;
using NUVEL::UTILS::RegularFile;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RegularFileRead, WhatIsReadAndWhatIsRefused) {
    test_support::TempDir dir;
    constexpr std::uintmax_t kCap = 64;
    const std::string lines = "KEY value\r\nOTHER 2\n\x1a tail";  // bytes as they are
    writeFile(dir.path() / "lines.txt", lines);
    writeFile(dir.path() / "empty.txt", "");
    writeFile(dir.path() / "at_cap.txt", std::string(kCap, 'a'));
    writeFile(dir.path() / "over_cap.txt", std::string(kCap + 1, 'a'));
    dir.mkdir("folder");
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);  // no writer: an open could wait
    fs::create_symlink(dir.path() / "lines.txt", dir.path() / "link.txt");
    fs::create_symlink(dir.path() / "absent.txt", dir.path() / "dangling.txt");
#endif
    struct Row {
        const char* what;
        fs::path path;
        std::uintmax_t cap;
        std::string problem;  // empty: read
        std::string text;
    };
    const std::vector<Row> rows = {
        {"a regular file", dir.path() / "lines.txt", kCap, "", lines},
        {"an empty file", dir.path() / "empty.txt", kCap, "", ""},
        {"a file of the cap's size", dir.path() / "at_cap.txt", kCap, "", std::string(kCap, 'a')},
        {"a file one byte over the cap", dir.path() / "over_cap.txt", kCap,
         "65 bytes, more than 64", ""},
        {"a missing file", dir.path() / "absent.txt", kCap, "no such file", ""},
        {"a directory", dir.path() / "folder", kCap, "not a regular file", ""},
#if !defined(_WIN32)
        {"a link to a regular file", dir.path() / "link.txt", kCap, "", lines},
        {"a link to nothing", dir.path() / "dangling.txt", kCap, "no such file", ""},
        {"a FIFO", dir.path() / "fifo", kCap, "not a regular file", ""},
        {"a device that never ends", "/dev/zero", kCap, "not a regular file", ""},
        {"an empty device", "/dev/null", kCap, "not a regular file", ""},
        // A regular file that gives its size as 0 and holds more than the cap: the read stops
        // at the cap, as for a file that grows while it is read.
        {"a file that holds more than its size says", "/proc/self/status", 16, "more than 16 bytes",
         ""},
#endif
    };
    for (const Row& row : rows) {
        std::string text = "left over";
        EXPECT_EQ(readRegularFile(row.path, row.cap, text), row.problem) << row.what;
        EXPECT_EQ(text, row.text) << row.what;
        RegularFile file(row.path, row.cap);
        EXPECT_EQ(file.problem(), row.problem.rfind("more than", 0) == 0 ? "" : row.problem)
            << row.what;
    }
}

// Once open, the file is read whatever its name names since: moved away, with a FIFO (another
// file on Windows) in its place, it is still the file the reader reads.
TEST(RegularFileRead, TheOpenedFileIsReadAfterItsNameIsTaken) {
    test_support::TempDir dir;
    const fs::path path = dir.path() / "config";
    writeFile(path, "first content");
    RegularFile file(path, 1024);
    ASSERT_TRUE(file.isOpen()) << file.problem();
    EXPECT_EQ(file.size(), 13u);
    fs::rename(path, dir.path() / "moved");  // shared for deletion on Windows, so allowed
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
#else
    writeFile(path, "another file");
#endif
    std::string text(32, '\0');
    std::size_t got = 0;
    ASSERT_TRUE(file.read(text.data(), text.size(), got));
    text.resize(got);
    EXPECT_EQ(text, "first content");
#if !defined(_WIN32)
    const std::string swapped = "not a regular file";
#else
    const std::string swapped;
#endif
    std::string again;
    EXPECT_EQ(readRegularFile(path, 1024, again), swapped);
}

}  // namespace

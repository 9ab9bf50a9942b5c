#include "qorin-sdk/control_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/temp_dir.h"
#include "weight-writer/weight_writer.h"

namespace {

using NUVEL::SDK::ControlLines;
using NUVEL::SDK::getFileStem;
using NUVEL::SDK::isAbsoluteName;
using NUVEL::SDK::makeFullPath;
using NUVEL::SDK::splitControlLine;
using Pair = std::pair<std::string, std::string>;

TEST(ControlLine, Split) {
    const std::pair<const char*, Pair> cases[] = {
        {"WEIGHT model.bin", {"WEIGHT", "model.bin"}},
        {"  KEY \t value with  inner blanks \t \r", {"KEY", "value with  inner blanks"}},
        {"KEY\tV", {"KEY", "V"}},
        {"\v\fK\fV\v", {"K", "V"}},
        {"  # not a comment", {"#", "not a comment"}},
        {"single", {"", ""}},
        {"  single  \r", {"", ""}},
        {"", {"", ""}},
        {"K\xC2\xA0V", {"", ""}},  // bytes from 0x80 up are never whitespace
        {"K \xC2\xA0", {"K", "\xC2\xA0"}},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(splitControlLine(line), expected) << '"' << line << '"';
}

struct FileCase {
    const char* label;
    std::string text;
    bool readable;
    ControlLines lines;
};

TEST(ControlFile, Read) {
    const FileCase cases[] = {
        {"comments, blanks and whitespace lines", "# c\n\n \t\r\n#x y\n", true, {}},
        {"CR LF and last line without line feed",
         "A 1\r\nB 2 3\r\nC 4",
         true,
         {{"A", "1"}, {"B", "2 3"}, {"C", "4"}}},
        {"indented # is a key", "  # a b\n", true, {{"#", "a b"}}},
        {"a single word spoils the file", "A 1\nB\nC 3\n", false, {}},
        {"indented single #", "  #\n", false, {}},
        {"byte-order mark skipped", "\xEF\xBB\xBFWEIGHT m.bin\n", true, {{"WEIGHT", "m.bin"}}},
        {"byte-order mark before a comment", "\xEF\xBB\xBF# c\nK V\n", true, {{"K", "V"}}},
        {"byte-order mark only at the start",
         "K V\n\xEF\xBB\xBFX Y\n",
         true,
         {{"K", "V"}, {"\xEF\xBB\xBFX", "Y"}}},
        {"repeated keys are all kept", "K 1\nK 2\n", true, {{"K", "1"}, {"K", "2"}}},
        {"NUL bytes are ordinary",
         std::string("K\0 V\0W\n", 7),
         true,
         {{std::string("K\0", 2), std::string("V\0W", 3)}}},
    };
    for (const auto& c : cases) {
        ControlLines lines;
        std::istringstream in(c.text);
        EXPECT_EQ(NUVEL::SDK::readControlFile(lines, in), c.readable) << c.label;
        if (c.readable) {
            EXPECT_EQ(lines, c.lines) << c.label;
        }
    }
}

TEST(ControlFile, ReadFromDisk) {
    test_support::TempDir dir;
    weight_writer::writeTextFile(dir.file("a.ctl"), "WEIGHT x.bin\nK V\n");
    ControlLines lines;
    EXPECT_TRUE(NUVEL::SDK::readControlFile(lines, dir.file("a.ctl")));
    EXPECT_EQ(lines, (ControlLines{{"WEIGHT", "x.bin"}, {"K", "V"}}));
    EXPECT_FALSE(NUVEL::SDK::readControlFile(lines, dir.file("missing.ctl")));
    EXPECT_FALSE(NUVEL::SDK::readControlFile(lines, dir.str()));  // a directory
}

TEST(Paths, AbsoluteNames) {
    for (const char* name : {"/m/x.bin", "\\m\\x.bin", "C:\\m\\x.bin", "C:/x.bin", "z:\\"})
        EXPECT_TRUE(isAbsoluteName(name)) << name;
    for (const char* name : {"x.bin", "m/x.bin", "m\\x.bin", "C:x.bin", ":\\", "..\\x.bin", ""})
        EXPECT_FALSE(isAbsoluteName(name)) << name;
}

TEST(Paths, FullPath) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"x.bin", "/models/", "/models/x.bin"},
        {"sub\\x.bin", "/models/", "/models/sub/x.bin"},
        {"sub/x.bin", "/models\\", "/models/sub/x.bin"},
        {"/abs/x.bin", "/models/", "/abs/x.bin"},
        {"\\abs\\x.bin", "/models/", "/abs/x.bin"},
        {"C:\\m\\x.bin", "/models/", "C:/m/x.bin"},
        {"x.bin", "", "x.bin"},
        {"a\\x.bin", "", "a/x.bin"},
        {"x.bin", "rel/", "rel/x.bin"},
    };
    for (const auto& [name, dir, expected] : cases)
        EXPECT_EQ(makeFullPath(name, dir), expected) << name << " in " << dir;
}

TEST(Paths, StemAndTrailingSeparator) {
    const std::pair<const char*, const char*> stems[] = {{"/m/model_v5.bin", "model_v5"},
                                                         {"C:\\m\\model", "model"},
                                                         {"m.d/file", "file"},
                                                         {"m\\a.b.c", "a.b"},
                                                         {"/m/.bin", ""},
                                                         {"abcd.bin", "abcd"},
                                                         {"dir/", ""},
                                                         {"x", "x"}};
    for (const auto& [path, stem] : stems)
        EXPECT_EQ(getFileStem(path), stem) << path;
    EXPECT_EQ(NUVEL::SDK::withTrailingSeparator(""), "");
    EXPECT_EQ(NUVEL::SDK::withTrailingSeparator("/m"), "/m/");
    EXPECT_EQ(NUVEL::SDK::withTrailingSeparator("/m/"), "/m/");
    EXPECT_EQ(NUVEL::SDK::withTrailingSeparator("C:\\m\\"), "C:\\m\\");
}

TEST(Paths, NormalisedPathNamesOneFileOneWay) {
    test_support::TempDir dir;
    dir.mkdir("a/b");
    weight_writer::writeTextFile(dir.file("a/model.bin"), "x");
    const std::string key = NUVEL::SDK::normalisedPath(dir.file("a/model.bin"));
    EXPECT_EQ(NUVEL::SDK::normalisedPath(dir.file("a/b/../model.bin")), key);
    EXPECT_EQ(NUVEL::SDK::normalisedPath(dir.file("a/./model.bin")), key);
    EXPECT_NE(NUVEL::SDK::normalisedPath(dir.file("a/b/model.bin")), key);
    EXPECT_EQ(NUVEL::SDK::normalisedPath(dir.file("a/missing/../x.bin")),
              NUVEL::SDK::normalisedPath(dir.file("a/x.bin")));
}

TEST(Paths, NormalisedPathFollowsSymbolicLinks) {
    test_support::TempDir dir;
    dir.mkdir("a");
    weight_writer::writeTextFile(dir.file("a/model.bin"), "x");
    std::error_code ec;
    std::filesystem::create_symlink(dir.file("a/model.bin"), dir.file("link.bin"), ec);
    if (ec)  // Windows needs a privilege for them, wine has none
        GTEST_SKIP() << "no symbolic links here: " << ec.message();
    EXPECT_EQ(NUVEL::SDK::normalisedPath(dir.file("link.bin")),
              NUVEL::SDK::normalisedPath(dir.file("a/model.bin")));
}

}  // namespace

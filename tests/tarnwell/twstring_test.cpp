// Wide strings to UTF-8 and paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "twstring.h"

namespace {

using namespace Tarnwell;

TEST(TwString, Utf16AndUtf32ToUtf8) {
    struct Case {
        std::u16string utf16;
        std::u32string utf32;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", U"", ""},
        {u"abc", U"abc", "abc"},
        {u"\u00e9\u0100", U"\u00e9\u0100", "\xc3\xa9\xc4\x80"},
        {u"\u65e5\u672c", U"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
        {u"\U0001F3A4", U"\U0001F3A4", "\xf0\x9f\x8e\xa4"},
        {u"\uffff", U"\uffff", "\xef\xbf\xbf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8);
        EXPECT_EQ(Utf8FromUtf32(c.utf32), c.utf8);
    }
}

TEST(TwString, MalformedInputBecomesReplacementCharacters) {
    const std::string replacement = "\xef\xbf\xbd";
    EXPECT_EQ(Utf8FromUtf16(std::u16string{0xD800}), replacement);
    EXPECT_EQ(Utf8FromUtf16(std::u16string{0xDC00, u'a'}), replacement + "a");
    EXPECT_EQ(Utf8FromUtf16(std::u16string{0xD800, 0xD800, 0xDC00}),
              replacement + "\xf0\x90\x80\x80");
    EXPECT_EQ(Utf8FromUtf32(std::u32string{0x110000}), replacement);
    EXPECT_EQ(Utf8FromUtf32(std::u32string{0xD800, U'b'}), replacement + "b");
    EXPECT_EQ(Utf8FromUtf32(std::u32string{0xFFFFFFFFu}), replacement);
}

TEST(TwString, WideStringsOfThisPlatform) {
    EXPECT_EQ(ToUtf8(L"Mikrofon (\u00e9) \U0001F3A4"), "Mikrofon (\xc3\xa9) \xf0\x9f\x8e\xa4");
    const auto dir = std::filesystem::temp_directory_path() / "twstring_path_test";
    std::filesystem::create_directories(dir);
    const auto path = dir / PathFromWide(L"\u00e9t\u00e9 \u65e5.txt");
    std::ofstream(path) << "x";
    // The file is named by the UTF-8 text (a u8 literal is UTF-8 to std::filesystem everywhere).
    EXPECT_TRUE(std::filesystem::exists(dir / u8"\u00e9t\u00e9 \u65e5.txt"));
    std::filesystem::remove_all(dir);
}

}  // namespace

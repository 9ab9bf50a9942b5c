// Formatting of Windows-convention wide formats by the tracing client.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "P7_Client.h"

namespace {

TEST(P7Format, StringsFollowTheWindowsConvention) {
    EXPECT_EQ(P7_Format(L"%s|%S", L"wide", "narrow"), L"wide|narrow");
    EXPECT_EQ(P7_Format(L"%ls|%ws|%hs|%lS|%hS", L"a", L"b", "c", L"d", "e"), L"a|b|c|d|e");
    EXPECT_EQ(P7_Format(L"%s", L"Mikrofon \u00e9\u65e5\u672c"), L"Mikrofon \u00e9\u65e5\u672c");
    EXPECT_EQ(P7_Format(L"%S", "caf\xc3\xa9 \xe2\x82\xac"), L"caf\u00e9 \u20ac");
    EXPECT_EQ(P7_Format(L"%S", "bad \xff\xfe end"), L"bad \ufffd\ufffd end");
    EXPECT_EQ(P7_Format(L"%s %S", static_cast<const wchar_t*>(nullptr),
                        static_cast<const char*>(nullptr)),
              L"(null) (null)");
    EXPECT_EQ(P7_Format(L"[%6s][%-6s][%.2s][%.1S]", L"ab", L"ab", L"abcdef", "xyz"),
              L"[    ab][ab    ][ab][x]");
    EXPECT_EQ(P7_Format(L"%c%C%lc%hc", L'\u00e9', 'x', L'y', 'z'), L"\u00e9xyz");
    EXPECT_EQ(P7_Format(L"%sbound", L"in"), L"inbound");
}

TEST(P7Format, Numbers) {
    struct Case {
        std::wstring got;
        std::wstring expected;
    };
    const Case cases[] = {
        {P7_Format(L"%d %i %u", -7, 42, 4000000000u), L"-7 42 4000000000"},
        {P7_Format(L"%s, hr: 0x%x", L"Unable", static_cast<std::int32_t>(0x80004005u)),
         L"Unable, hr: 0x80004005"},
        {P7_Format(L"0x%08x %X %o", 0x700u, 0xBEEFu, 8u), L"0x00000700 BEEF 10"},
        {P7_Format(L"%lld %llu %I64d %I64u", -5LL, 6ULL, -7LL, 8ULL), L"-5 6 -7 8"},
        {P7_Format(L"%I32d %zu %hd %hhu", 9, std::size_t{10}, 70000, 257), L"9 10 4464 1"},
        {P7_Format(L"%f %.2f %e %g", 1.5, 2.25, 1e3, 0.5), L"1.500000 2.25 1.000000e+03 0.5"},
        {P7_Format(L"%5d|%-5d|%05d|%+d", 1, 2, 3, 4), L"    1|2    |00003|+4"},
        {P7_Format(L"%*d|%-*d|%.*f", 4, 1, 3, 2, 1, 0.25), L"   1|2  |0.2"},
        {P7_Format(L"%*d|", -4, 1), L"1   |"},
        {P7_Format(L"100%% %d%%", 5), L"100% 5%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
    EXPECT_FALSE(P7_Format(L"%p", static_cast<const void*>(&cases)).empty());
}

TEST(P7Format, FormatsThatCannotBeFollowedAreWrittenAsTheyStand) {
    // Nothing after the bad conversion reads an argument: "%s" here would read a pointer that is
    // not there.
    EXPECT_EQ(P7_Format(L"abc %"), L"abc %");
    EXPECT_EQ(P7_Format(L"%d then %y %s", 5), L"5 then %y %s");
    EXPECT_EQ(P7_Format(L"%Ld %s"), L"%Ld %s");
    EXPECT_EQ(P7_Format(L"%hf %s"), L"%hf %s");
    EXPECT_EQ(P7_Format(L"%Z %s"), L"%Z %s");
    EXPECT_EQ(P7_Format(L"%'d %s"), L"%'d %s");
    EXPECT_EQ(P7_Format(nullptr), L"");
    EXPECT_EQ(P7_Format(L""), L"");
}

TEST(P7Format, NeverWritesThroughAnArgument) {
    int written = -1;
    EXPECT_EQ(P7_Format(L"ab%ncd %d", &written, 3), L"abcd 3");
    EXPECT_EQ(written, -1);
}

TEST(P7Format, HugeFieldsAreBounded) {
    EXPECT_EQ(P7_Format(L"%999999999d", 1).size(), 4096u);
    EXPECT_EQ(P7_Format(L"%*s", 1 << 30, L"x").size(), 4096u);
    EXPECT_EQ(P7_Format(L"%.999999999f", 1.0).size(), 4098u);
}

}  // namespace

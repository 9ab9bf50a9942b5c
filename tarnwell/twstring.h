// Conversion of the engine's wide strings to UTF-8 and to file-system paths.
//
// The engine keeps text as wchar_t, which holds UTF-16 on Windows and UTF-32 on Linux; these
// helpers read either (chosen by the width of wchar_t). Malformed input (a lone surrogate, a value
// above U+10FFFF) becomes U+FFFD; nothing throws but std::bad_alloc. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Tarnwell {

std::string Utf8FromUtf16(std::u16string_view text);
std::string Utf8FromUtf32(std::u32string_view text);

// A wide string of this platform as UTF-8.
std::string ToUtf8(std::wstring_view text);

// The file-system path named by a wide string, with every character kept.
std::filesystem::path PathFromWide(std::wstring_view text);

}  // namespace Tarnwell

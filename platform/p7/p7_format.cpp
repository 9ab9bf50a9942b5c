// Formatting of Windows-convention wide printf formats.
//
// In a Windows wide format "%s" is a wide string and "%S" an 8-bit one; the C library here reads
// them the other way round. Rather than rewrite the format for vswprintf (which would also turn
// 8-bit text through the locale and fail on non-ASCII), each conversion is read and written here:
// strings and characters directly, numbers through snprintf with a conversion string built from
// parsed parts only. A conversion that cannot be followed ends the formatting: the rest of the
// format is written as it stands and no further argument is read, so a bad format never reads
// arguments that are not there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "P7_Client.h"
#include "p7_internal.h"

namespace {

constexpr int kMaxField = 4096;  // bound on widths and precisions, against huge allocations

enum class Length { None, Char, Short, Long, LongLong, Size, IntMax, PtrDiff, LongDouble, Wide };

struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    Length length = Length::None;
};

int ParseNumber(const wchar_t*& p) {
    long value = 0;
    while (*p >= L'0' && *p <= L'9') {
        value = std::min<long>(value * 10 + (*p - L'0'), kMaxField);
        ++p;
    }
    return static_cast<int>(value);
}

int ClampField(int value) {
    return std::clamp(value, 0, kMaxField);
}

void AppendPadded(std::wstring& out, std::wstring_view text, const Spec& spec) {
    const std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
    const std::size_t pad = width > text.size() ? width - text.size() : 0;
    const bool left = spec.flags.find('-') != std::string::npos;
    if (!left)
        out.append(pad, L' ');
    out.append(text);
    if (left)
        out.append(pad, L' ');
}

// Formats one number through snprintf with "%<flags><width>.<precision><lengthPrefix><conv>".
template <typename T>
void AppendNumber(std::wstring& out,
                  const Spec& spec,
                  const char* lengthPrefix,
                  char conversion,
                  T value) {
    std::string format = "%" + spec.flags;
    if (spec.width >= 0)
        format += std::to_string(spec.width);
    if (spec.precision >= 0)
        format += "." + std::to_string(spec.precision);
    format += lengthPrefix;
    format += conversion;
    char buffer[128];
    int length = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
    if (length < 0)
        return;
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        out.append(buffer, buffer + length);
        return;
    }
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    length = std::snprintf(large.data(), large.size(), format.c_str(), value);
    if (length > 0)
        out.append(large.begin(), large.begin() + length);
}

bool WideArgument(wchar_t conversion, Length length) {
    // %s and %c are wide unless 'h'; %S and %C are 8-bit unless 'l' or 'w'.
    if (conversion == L's' || conversion == L'c')
        return length != Length::Short;
    return length == Length::Long || length == Length::Wide;
}

}  // namespace

std::wstring P7_Format_V(const wchar_t* format, va_list args) {
    std::wstring out;
    if (format == nullptr)
        return out;
    va_list ap;
    va_copy(ap, args);
    const wchar_t* p = format;
    while (*p != L'\0') {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        const wchar_t* const start = p++;
        if (*p == L'%') {
            out.push_back(L'%');
            ++p;
            continue;
        }
        Spec spec;
        while (*p != L'\0' && std::wcschr(L"-+ #0", *p) != nullptr) {
            if (spec.flags.find(static_cast<char>(*p)) == std::string::npos)
                spec.flags.push_back(static_cast<char>(*p));
            ++p;
        }
        if (*p == L'*') {
            const int width = va_arg(ap, int);
            if (width < 0 && spec.flags.find('-') == std::string::npos)
                spec.flags.push_back('-');
            spec.width = width < 0 ? (width == INT32_MIN ? kMaxField : ClampField(-width))
                                   : ClampField(width);
            ++p;
        } else if (*p >= L'0' && *p <= L'9') {
            spec.width = ParseNumber(p);
        }
        if (*p == L'.') {
            ++p;
            if (*p == L'*') {
                const int precision = va_arg(ap, int);
                spec.precision = precision < 0 ? -1 : ClampField(precision);
                ++p;
            } else {
                spec.precision = ParseNumber(p);
            }
        }
        switch (*p) {
            case L'h':
                ++p;
                spec.length = *p == L'h' ? (++p, Length::Char) : Length::Short;
                break;
            case L'l':
                ++p;
                spec.length = *p == L'l' ? (++p, Length::LongLong) : Length::Long;
                break;
            case L'L':
                ++p, spec.length = Length::LongDouble;
                break;
            case L'z':
                ++p, spec.length = Length::Size;
                break;
            case L'j':
                ++p, spec.length = Length::IntMax;
                break;
            case L't':
                ++p, spec.length = Length::PtrDiff;
                break;
            case L'w':
                ++p, spec.length = Length::Wide;
                break;
            case L'I':
                if (p[1] == L'6' && p[2] == L'4') {
                    p += 3, spec.length = Length::LongLong;
                } else if (p[1] == L'3' && p[2] == L'2') {
                    p += 3;
                } else {
                    ++p, spec.length = Length::Size;
                }
                break;
            default:
                break;
        }
        const wchar_t conversion = *p;
        bool understood = true;
        switch (conversion) {
            case L'd':
            case L'i': {
                long long value = 0;
                switch (spec.length) {
                    case Length::Char:
                        value = static_cast<signed char>(va_arg(ap, int));
                        break;
                    case Length::Short:
                        value = static_cast<short>(va_arg(ap, int));
                        break;
                    case Length::None:
                        value = va_arg(ap, int);
                        break;
                    case Length::Long:
                        value = va_arg(ap, long);
                        break;
                    case Length::LongLong:
                        value = va_arg(ap, long long);
                        break;
                    case Length::Size:
                    case Length::PtrDiff:
                        value = va_arg(ap, std::ptrdiff_t);
                        break;
                    case Length::IntMax:
                        value = va_arg(ap, std::intmax_t);
                        break;
                    default:
                        understood = false;
                        break;
                }
                if (understood) {
                    spec.flags.erase(std::remove(spec.flags.begin(), spec.flags.end(), '#'),
                                     spec.flags.end());
                    AppendNumber(out, spec, "ll", 'd', value);
                }
                break;
            }
            case L'u':
            case L'o':
            case L'x':
            case L'X': {
                unsigned long long value = 0;
                switch (spec.length) {
                    case Length::Char:
                        value = static_cast<unsigned char>(va_arg(ap, unsigned int));
                        break;
                    case Length::Short:
                        value = static_cast<unsigned short>(va_arg(ap, unsigned int));
                        break;
                    case Length::None:
                        value = va_arg(ap, unsigned int);
                        break;
                    case Length::Long:
                        value = va_arg(ap, unsigned long);
                        break;
                    case Length::LongLong:
                        value = va_arg(ap, unsigned long long);
                        break;
                    case Length::Size:
                    case Length::PtrDiff:
                        value = va_arg(ap, std::size_t);
                        break;
                    case Length::IntMax:
                        value = va_arg(ap, std::uintmax_t);
                        break;
                    default:
                        understood = false;
                        break;
                }
                if (understood) {
                    if (conversion == L'u') {
                        spec.flags.erase(std::remove(spec.flags.begin(), spec.flags.end(), '#'),
                                         spec.flags.end());
                    }
                    AppendNumber(out, spec, "ll", static_cast<char>(conversion), value);
                }
                break;
            }
            case L'e':
            case L'E':
            case L'f':
            case L'F':
            case L'g':
            case L'G':
            case L'a':
            case L'A':
                if (spec.length == Length::LongDouble) {
                    AppendNumber(out, spec, "L", static_cast<char>(conversion),
                                 va_arg(ap, long double));
                } else if (spec.length == Length::None || spec.length == Length::Long) {
                    AppendNumber(out, spec, "", static_cast<char>(conversion), va_arg(ap, double));
                } else {
                    understood = false;
                }
                break;
            case L'p': {
                std::wstring text;
                AppendNumber(text, Spec{}, "", 'p', va_arg(ap, void*));
                AppendPadded(out, text, spec);
                break;
            }
            case L'c':
            case L'C': {
                const int value = va_arg(ap, int);
                std::wstring text;
                if (WideArgument(conversion, spec.length)) {
                    text.push_back(static_cast<wchar_t>(value));
                } else {
                    const char byte = static_cast<char>(value);
                    text = p7::detail::WideFromUtf8(std::string_view(&byte, 1));
                }
                AppendPadded(out, text, spec);
                break;
            }
            case L's':
            case L'S': {
                if (WideArgument(conversion, spec.length)) {
                    const wchar_t* text = va_arg(ap, const wchar_t*);
                    if (text == nullptr)
                        text = L"(null)";
                    const std::size_t length =
                        spec.precision >= 0
                            ? ::wcsnlen(text, static_cast<std::size_t>(spec.precision))
                            : std::wcslen(text);
                    AppendPadded(out, std::wstring_view(text, length), spec);
                } else {
                    const char* text = va_arg(ap, const char*);
                    if (text == nullptr)
                        text = "(null)";
                    const std::size_t length =
                        spec.precision >= 0
                            ? ::strnlen(text, static_cast<std::size_t>(spec.precision))
                            : std::strlen(text);
                    AppendPadded(out, p7::detail::WideFromUtf8(std::string_view(text, length)),
                                 spec);
                }
                break;
            }
            case L'n':
                // Writing through an argument is never done: the pointer is read and skipped.
                (void)va_arg(ap, void*);
                break;
            default:
                understood = false;
                break;
        }
        if (!understood) {
            out.append(start);
            break;
        }
        ++p;
    }
    va_end(ap);
    return out;
}

std::wstring P7_Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = P7_Format_V(format, args);
    va_end(args);
    return text;
}

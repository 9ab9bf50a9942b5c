// Compile-time check of a trace statement's arguments against its format.
//
// Trace formats follow the Windows convention: "%s" takes a wide string (`const wchar_t*`, so
// `.c_str()` of a std::wstring), "%S" an 8-bit one, numbers as usual. Passing a std::wstring object
// or a `char*` where the format wants a wide string compiles silently with a C variadic call and
// reads garbage at run time. TWTraceFormat<Args...> is built from the format literal at compile
// time and rejects such a statement: the compiler then names one of the functions below
// (TraceArgumentIsNotAWideString, ...) in its error.
//
// The sizes checked are those the tracing client reads: no length or "h"/"hh" for integers up to
// 32 bits, "l" for `long`, "ll"/"I64"/"j" for 64 bits, "z"/"I"/"t" for size_t.
#pragma once

#include <cstddef>
#include <type_traits>

namespace Tarnwell {
namespace TraceCheck {

// Reaching one of these in a constant evaluation is a compile error that names the fault.
void TraceArgumentIsNotAWideString();
void TraceArgumentIsNotAnEightBitString();
void TraceArgumentIsNotAnInteger();
void TraceIntegerSizeDiffersFromFormat();
void TraceArgumentIsNotAFloatingPointNumber();
void TraceArgumentIsNotAPointer();
void TraceFormatWantsMoreArguments();
void TraceFormatHasTooManyArguments();
void TraceFormatUnknownConversion();
void TraceFormatIsNull();

struct ArgInfo {
    bool integer = false;
    std::size_t size = 0;  // of an integer
    bool floating = false;
    bool longDouble = false;
    bool wideString = false;
    bool narrowString = false;
    bool pointer = false;
};

template <class T>
consteval ArgInfo Describe() {
    using D = std::decay_t<T>;
    ArgInfo info;
    if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
        info.integer = true;
        info.size = sizeof(D);
    } else if constexpr (std::is_same_v<D, long double>) {
        info.longDouble = true;
    } else if constexpr (std::is_floating_point_v<D>) {
        info.floating = true;
    } else if constexpr (std::is_null_pointer_v<D>) {
        info.pointer = true;
    } else if constexpr (std::is_pointer_v<D>) {
        using P = std::remove_cv_t<std::remove_pointer_t<D>>;
        info.pointer = true;
        info.wideString = std::is_same_v<P, wchar_t>;
        info.narrowString = std::is_same_v<P, char>;
    }
    return info;  // anything else (a class object) matches no conversion
}

enum class Length { None, Char, Short, Long, LongLong, Size, LongDouble, Wide };

consteval void CheckInteger(const ArgInfo& arg, Length length) {
    if (!arg.integer)
        TraceArgumentIsNotAnInteger();
    switch (length) {
        case Length::None:
        case Length::Char:
        case Length::Short:
            if (arg.size > 4)
                TraceIntegerSizeDiffersFromFormat();
            break;
        case Length::Long:
            if (arg.size != sizeof(long))
                TraceIntegerSizeDiffersFromFormat();
            break;
        case Length::LongLong:
            if (arg.size != 8)
                TraceIntegerSizeDiffersFromFormat();
            break;
        case Length::Size:
            if (arg.size != sizeof(std::size_t))
                TraceIntegerSizeDiffersFromFormat();
            break;
        default:
            TraceFormatUnknownConversion();
    }
}

template <class... Args>
consteval void CheckFormat(const wchar_t* format) {
    if (format == nullptr)
        TraceFormatIsNull();
    constexpr ArgInfo args[sizeof...(Args) + 1] = {Describe<Args>()..., ArgInfo{}};
    std::size_t next = 0;
    const auto take = [&]() -> const ArgInfo& {
        if (next >= sizeof...(Args))
            TraceFormatWantsMoreArguments();
        return args[next++];
    };
    const auto digits = [&](const wchar_t*& p) {
        while (*p >= L'0' && *p <= L'9')
            ++p;
    };
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        if (*p != L'%')
            continue;
        ++p;
        if (*p == L'%')
            continue;
        while (*p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0')
            ++p;
        if (*p == L'*') {
            CheckInteger(take(), Length::None);
            ++p;
        } else {
            digits(p);
        }
        if (*p == L'.') {
            ++p;
            if (*p == L'*') {
                CheckInteger(take(), Length::None);
                ++p;
            } else {
                digits(p);
            }
        }
        Length length = Length::None;
        switch (*p) {
            case L'h':
                length = p[1] == L'h' ? (p += 2, Length::Char) : (++p, Length::Short);
                break;
            case L'l':
                length = p[1] == L'l' ? (p += 2, Length::LongLong) : (++p, Length::Long);
                break;
            case L'L':
                ++p, length = Length::LongDouble;
                break;
            case L'z':
            case L't':
                ++p, length = Length::Size;
                break;
            case L'j':
                ++p, length = Length::LongLong;
                break;
            case L'w':
                ++p, length = Length::Wide;
                break;
            case L'I':
                if (p[1] == L'6' && p[2] == L'4')
                    p += 3, length = Length::LongLong;
                else if (p[1] == L'3' && p[2] == L'2')
                    p += 3;
                else
                    ++p, length = Length::Size;
                break;
            default:
                break;
        }
        switch (*p) {
            case L's':
            case L'S': {
                const bool wide = *p == L's' ? length != Length::Short
                                             : (length == Length::Long || length == Length::Wide);
                const ArgInfo& arg = take();
                if (wide && !arg.wideString)
                    TraceArgumentIsNotAWideString();
                if (!wide && !arg.narrowString)
                    TraceArgumentIsNotAnEightBitString();
                break;
            }
            case L'c':
            case L'C':
                CheckInteger(take(), Length::None);
                break;
            case L'd':
            case L'i':
            case L'u':
            case L'x':
            case L'X':
            case L'o':
                CheckInteger(take(), length);
                break;
            case L'f':
            case L'F':
            case L'e':
            case L'E':
            case L'g':
            case L'G':
            case L'a':
            case L'A': {
                const ArgInfo& arg = take();
                if (length == Length::LongDouble ? !arg.longDouble : !arg.floating)
                    TraceArgumentIsNotAFloatingPointNumber();
                break;
            }
            case L'p':
                if (!take().pointer)
                    TraceArgumentIsNotAPointer();
                break;
            default:  // also "%n" and a '%' at the end
                TraceFormatUnknownConversion();
                return;
        }
    }
    if (next != sizeof...(Args))
        TraceFormatHasTooManyArguments();
}

}  // namespace TraceCheck

// A trace format checked at compile time against the argument types `Args`.
template <class... Args>
class TWTraceFormat {
  public:
    // NOLINTNEXTLINE(google-explicit-constructor): built from the literal of a trace statement
    consteval TWTraceFormat(const wchar_t* format) : format_(format) {
        TraceCheck::CheckFormat<Args...>(format);
    }
    const wchar_t* Get() const { return format_; }

  private:
    const wchar_t* format_;
};

}  // namespace Tarnwell

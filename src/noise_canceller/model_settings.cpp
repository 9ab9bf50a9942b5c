#include "noise_canceller/model_settings.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <system_error>

namespace NUVEL::NOISE_CANCELLER {

// Numbers are read here rather than with the C library's strtod: its answer depends on the
// process locale (a German locale reads "0.25" as 0), and the Windows C libraries read "inf",
// "nan" and hexadecimal texts otherwise than glibc does. std::from_chars is locale-independent and
// correctly rounded; the code around it gives it glibc's rules in the C locale: leading white
// space, one optional sign, "inf", "infinity", "nan" and "nan(...)" in any case, "0x" hexadecimal
// with an optional binary exponent, the longest number at the front, 0 when there is none, and
// +-HUGE_VAL or 0 beyond the double range.
namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool startsWithWord(const char* p, const char* word) {
    for (; *word != '\0'; ++p, ++word) {
        if (lower(*p) != *word)
            return false;
    }
    return true;
}

// The sign of the decimal (or, for hexadecimal, binary) exponent of the number at the front of
// first: positive when it is 1 or more. Decides which end of the range a number beyond it went.
bool atLeastOne(const char* first, const char* last, bool hex) {
    auto digit = hex ? isHexDigit : isDigit;
    const long long step = hex ? 4 : 1;
    const long long cap = 1'000'000'000;
    long long exponent = 0;
    bool nonZero = false;
    const char* p = first;
    for (; p < last && digit(*p); ++p) {
        nonZero = nonZero || *p != '0';
        if (nonZero && exponent < cap)
            exponent += step;
    }
    if (p < last && *p == '.') {
        for (++p; p < last && digit(*p); ++p) {
            if (!nonZero && *p == '0' && exponent > -cap)
                exponent -= step;
            nonZero = nonZero || *p != '0';
        }
    }
    if (p < last && lower(*p) == (hex ? 'p' : 'e')) {
        const char* q = p + 1;
        bool negative = false;
        if (q < last && (*q == '+' || *q == '-'))
            negative = *q++ == '-';
        long long written = 0;
        for (; q < last && isDigit(*q); ++q)
            written = std::min(cap, written * 10 + (*q - '0'));
        exponent += negative ? -written : written;
    }
    return exponent > 0;
}

// The unsigned number at the front of [first, last), in the given format.
double readUnsigned(const char* first, const char* last, std::chars_format format) {
    double value = 0.0;
    const auto result = std::from_chars(first, last, value, format);
    if (result.ec == std::errc::result_out_of_range)
        return atLeastOne(first, last, format == std::chars_format::hex) ? HUGE_VAL : 0.0;
    return result.ec == std::errc() ? value : 0.0;
}

}  // namespace

double parseCDouble(const std::string& text) {
    const char* p = text.c_str();
    const char* const last = p + std::strlen(p);
    while (isCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    double value = 0.0;
    if (startsWithWord(p, "inf") || startsWithWord(p, "nan")) {
        (void)std::from_chars(p, last, value);  // takes "infinity" and "nan(...)" whole
    } else if (p[0] == '0' && lower(p[1]) == 'x' &&
               (isHexDigit(p[2]) || (p[2] == '.' && isHexDigit(p[3])))) {
        value = readUnsigned(p + 2, last, std::chars_format::hex);
    } else if (isDigit(*p) || *p == '.') {
        value = readUnsigned(p, last, std::chars_format::general);
    }
    return negative ? -value : value;
}

int parseCInt(const std::string& text) {
    const char* p = text.c_str();
    while (isCSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // The magnitude, held just past the int range once it is beyond it.
    const long long cap = static_cast<long long>(INT_MAX) + 2;
    long long magnitude = 0;
    for (; isDigit(*p); ++p)
        magnitude = std::min(cap, magnitude * 10 + (*p - '0'));
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::optional<std::string> ModelSettings::text(const std::string& key) const {
    if (auto value = map.get<std::string>(key))
        return *value;
    return std::nullopt;
}

bool ModelSettings::isTrue(const std::string& key) const {
    const auto value = text(key);
    return value && *value == "TRUE";
}

ModelSettings::Real ModelSettings::readReal(const std::string& key) const {
    Real result;
    const auto value = text(key);
    if (!value)
        return result;
    result.present = true;
    const double parsed = parseCDouble(*value);
    result.finite = std::isfinite(parsed) && std::fabs(parsed) <= FLT_MAX;
    result.value = result.finite ? static_cast<float>(parsed) : 0.0f;
    return result;
}

std::optional<int> ModelSettings::readInt(const std::string& key) const {
    const auto value = text(key);
    if (!value)
        return std::nullopt;
    return parseCInt(*value);
}

}  // namespace NUVEL::NOISE_CANCELLER

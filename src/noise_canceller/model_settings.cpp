#include "noise_canceller/model_settings.h"

#include <locale.h>
#include <stdlib.h>

#include <cfloat>
#include <climits>
#include <cmath>

namespace NUVEL::NOISE_CANCELLER {

namespace {

// The C locale, made once and kept for the life of the process.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

double parseCDouble(const std::string& text) {
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr))
        return 0.0;
    return strtod_l(text.c_str(), nullptr, locale);
}

int parseCInt(const std::string& text) {
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(nullptr))
        return 0;
    const long long value = strtoll_l(text.c_str(), nullptr, 10, locale);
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

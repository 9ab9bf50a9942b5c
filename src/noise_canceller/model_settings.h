// Reading a model version's settings from its model's settings map, where registration stored
// every control-file setting as text. Settings are read once, when a cleaner is built.
//
//  - a switch is on only for the exact text "TRUE";
//  - numbers are read as glibc's atof and atoi read them in the C locale, whatever the process
//    locale and on every platform: the longest number at the front of the text, 0 when there is
//    none;
//    integers beyond the int range are taken as its nearest end;
//  - a number that is not finite (the texts "nan", "inf", or a value beyond the float range)
//    is no valid value: readReal() reports it as absent-but-invalid, so the caller keeps the
//    default and prints its warning.
//
// Threads: called while a cleaner is built, under the library mutex.
#pragma once

#include <optional>
#include <string>

#include "containers/any_map.h"

namespace NUVEL::NOISE_CANCELLER {

class ModelSettings {
  public:
    explicit ModelSettings(const NUVEL::CONTAINERS::AnyMap& map) : map(map) {}

    // The text under key, if there is one.
    std::optional<std::string> text(const std::string& key) const;
    bool has(const std::string& key) const { return text(key).has_value(); }
    // True when key holds exactly "TRUE".
    bool isTrue(const std::string& key) const;

    struct Real {
        bool present = false;  // the key exists
        bool finite = false;   // its value is a finite float
        float value = 0.0f;    // atof of the text, as float (meaningful when finite)
    };
    Real readReal(const std::string& key) const;

    // atoi of the text under key (absent: nullopt).
    std::optional<int> readInt(const std::string& key) const;

  private:
    const NUVEL::CONTAINERS::AnyMap& map;
};

// atof and atoi as glibc reads them in the C locale (exposed for tests).
double parseCDouble(const std::string& text);
int parseCInt(const std::string& text);

}  // namespace NUVEL::NOISE_CANCELLER

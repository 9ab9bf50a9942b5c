// The settings that the model versions share, read from the model's settings map with the
// version's key suffix ("NUVEL_<NAME>_v0_0_X"). Each version reads them in its own order (the
// order decides only the order of the warnings) through these readers:
//
//   readSmoothing     SMOOT_COEF, 0 < v <= 1, else its warning and 1
//   readFlag          any switch: "TRUE" on, any other present value off, absent unchanged
//   readClipPoint     CLIP_FIX_POINT (integer), 1 <= v <= 32768, else its warning and 25000
//   readThreshCutRef  THRESH_CUT_REF_EN (integer), 1 <= v <= 1000, else its warning and 100
//   readRmThreshold   RM_THRESHOLD, 0 < v <= 1, else its warning and 0.5
//   readRescaleLevels RESCALE_REF_AMPL and RESCALE_REF_EN, each finite and above 0, else its
//                     warning and 2000 (amplitude) or 100 (energy)
//
// A missing key keeps the value in force (whose default passes its range). Numbers that are not
// finite are invalid: the setting falls back to its default with the warning. The warnings go to
// the standard output stream without a line end.
//
// Numbers: versions 0.0.1, 0.0.2 and 0.0.5 read them as the C library's atof does (in the C
// locale); versions 0.0.3 and 0.0.4 read only the decimal form (optional sign, digits with an
// optional point and exponent), so "inf", "nan" and hexadecimal texts read as 0 (or as their
// leading decimal digits). Integers are read as atoi reads them in every version.
//
// Threads: called while a cleaner is built, under the library mutex.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "noise_canceller/model_settings.h"

namespace NUVEL::NOISE_CANCELLER {

enum class NumberForm { CLibrary, Decimal };

// The decimal-only reading of a number (see above), in double precision.
double parseDecimal(const std::string& text);

class VersionSettings {
  public:
    // suffix: "_v0_0_1" ... "_v0_0_5"; warn: false for a check that prints nothing.
    VersionSettings(const NUVEL::CONTAINERS::AnyMap& map,
                    std::string suffix,
                    NumberForm form,
                    bool warn = true);
    VersionSettings(const VersionSettings&) = delete;
    VersionSettings& operator=(const VersionSettings&) = delete;

    std::string key(const char* name) const { return std::string("NUVEL_") + name + suffix; }
    const ModelSettings& raw() const noexcept { return settings; }
    // Where the warnings go (nothing is written there for a silent check).
    std::ostream& warnings() const noexcept { return *out; }

    // The number under the key in this version's form.
    ModelSettings::Real readReal(const std::string& key) const;

    void readFlag(const char* name, bool& value) const;
    void readSmoothing(float& value) const;
    void readClipPoint(float& value) const;
    void readThreshCutRef(float& value) const;
    void readRmThreshold(float& value) const;
    void readRescaleLevels(float& amplitude, float& energy) const;

  private:
    ModelSettings settings;
    std::string suffix;
    NumberForm form;
    // A silent check's own stream, which drops everything (a null buffer). Not a thread_local
    // object: on Windows mingw's emulated thread-local storage can free such an object before its
    // destructor runs, and that destructor then writes into freed heap memory at thread exit.
    mutable std::ostream silent{nullptr};
    std::ostream* out;  // the standard output stream, or silent
};

}  // namespace NUVEL::NOISE_CANCELLER

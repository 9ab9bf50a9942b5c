#include "noise_canceller/mask_settings.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <iostream>

namespace NUVEL::NOISE_CANCELLER {

double parseDecimal(const std::string& text) {
    std::size_t i = 0;
    const auto digit = [&](std::size_t j) {
        return j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) != 0;
    };
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    bool digits = false;
    while (digit(i)) {
        ++i;
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (digit(i)) {
            ++i;
            digits = true;
        }
    }
    if (!digits)
        return 0.0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (digit(j)) {
            while (digit(j))
                ++j;
            i = j;
        }
    }
    return parseCDouble(text.substr(start, i - start));
}

VersionSettings::VersionSettings(const NUVEL::CONTAINERS::AnyMap& map,
                                 std::string suffix,
                                 NumberForm form,
                                 bool warn)
    : settings(map), suffix(std::move(suffix)), form(form), out(warn ? &std::cout : &silent) {}

ModelSettings::Real VersionSettings::readReal(const std::string& key) const {
    if (form == NumberForm::CLibrary)
        return settings.readReal(key);
    ModelSettings::Real result;
    const auto value = settings.text(key);
    if (!value)
        return result;
    result.present = true;
    const double parsed = parseDecimal(*value);
    result.finite = std::isfinite(parsed) && std::fabs(parsed) <= FLT_MAX;
    result.value = result.finite ? static_cast<float>(parsed) : 0.0f;
    return result;
}

void VersionSettings::readFlag(const char* name, bool& value) const {
    const std::string k = key(name);
    if (settings.has(k))
        value = settings.isTrue(k);
}

void VersionSettings::readSmoothing(float& value) const {
    const ModelSettings::Real smooth = readReal(key("SMOOT_COEF"));
    if (smooth.present)
        value = smooth.value;
    if ((smooth.present && !smooth.finite) || !(value > 0.0f && value <= 1.0f)) {
        *out << "WARNING OF SMOOTH COEF NUMBER VALUE. IT MUST BE iIN INTERVALK (0,1] \n "
                "DEFAULT VALUE 1.f";
        value = 1.0f;
    }
}

void VersionSettings::readClipPoint(float& value) const {
    if (const auto point = settings.readInt(key("CLIP_FIX_POINT"))) {
        value = static_cast<float>(*point);
        if (!(value >= 1.0f && value <= 32768.0f)) {
            *out << "WARNING OF CLIP_FIX_POINT NUMBER VALUE. IT MUST BE IN INTERVALK "
                    "(1,32768) \n DEFAULT VALUE 25000";
            value = 25000.0f;
        }
    }
}

void VersionSettings::readThreshCutRef(float& value) const {
    if (const auto energy = settings.readInt(key("THRESH_CUT_REF_EN"))) {
        value = static_cast<float>(*energy);
        if (!(value >= 1.0f && value <= 1000.0f)) {
            *out << "WARNING OF THRESH_CUT_REF VALUE. IT MUST BE iIN INTERVALK [1,1000] "
                    "\n DEFAULT VALUE 100";
            value = 100.0f;
        }
    }
}

void VersionSettings::readRmThreshold(float& value) const {
    const ModelSettings::Real threshold = readReal(key("RM_THRESHOLD"));
    if (threshold.present)
        value = threshold.value;
    if ((threshold.present && !threshold.finite) || !(value > 0.0f && value <= 1.0f)) {
        *out << "WARNING OF RM_THRESHOLD VALUE. IT MUST BE iIN INTERVALK [0.0,1.0] \n "
                "DEFAULT VALUE 0.5";
        value = 0.5f;
    }
}

void VersionSettings::readRescaleLevels(float& amplitude, float& energy) const {
    // The features are taken of the input times amplitude / sqrt(mean active energy): an amplitude
    // of 0 takes them of silence, a negative one of the opposite signal (the logarithm of negative
    // magnitudes in 0.0.3), and an energy threshold of 0 or less counts every frame, digital
    // silence included, as active.
    const auto readPositive = [this](const char* name, float& value, float fallback,
                                     const char* warning) {
        const ModelSettings::Real v = readReal(key(name));
        if (!v.present)
            return;  // the default, which is valid
        if (v.finite && v.value > 0.0f) {
            value = v.value;
            return;
        }
        *out << warning;
        value = fallback;
    };
    readPositive("RESCALE_REF_AMPL", amplitude, 2000.0f,
                 "WARNING OF RESCALE_REF_AMPL VALUE. IT MUST BE A FINITE NUMBER ABOVE 0 \n "
                 "DEFAULT VALUE 2000");
    readPositive("RESCALE_REF_EN", energy, 100.0f,
                 "WARNING OF RESCALE_REF_EN VALUE. IT MUST BE A FINITE NUMBER ABOVE 0 \n "
                 "DEFAULT VALUE 100");
}

}  // namespace NUVEL::NOISE_CANCELLER

#include "host_options.h"

#include <charconv>
#include <cmath>

namespace host {

namespace {

bool ParseInt(const std::string& text, int low, int high, int& value) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool ParseSpeed(const std::string& text, double& value) {
    std::size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    if (used != text.size() || !std::isfinite(v) || v < 1.0 || v > 1000.0)
        return false;
    value = v;
    return true;
}

bool ParseType(const std::string& text, SampleType& type) {
    if (text == "float")
        type = SampleType::Float32;
    else if (text == "16")
        type = SampleType::Int16;
    else if (text == "24")
        type = SampleType::Int24;
    else if (text == "32")
        type = SampleType::Int32;
    else
        return false;
    return true;
}

}  // namespace

int BitsOf(SampleType type) {
    switch (type) {
        case SampleType::Int16:
            return 16;
        case SampleType::Int24:
            return 24;
        case SampleType::Float32:
        case SampleType::Int32:
            break;
    }
    return 32;
}

std::string Usage() {
    return "usage: tarnwell-host IN.wav OUT.wav [--inbound] [--record DIR] [--no-ns] "
           "[--realtime] [--speed X]\n"
           "       [--device-rate HZ] [--device-channels N] [--device-format float|16|24|32]\n"
           "       [--trace FILE|-] [--tail-ms MS] [--engine LIB] [--models-config FILE] "
           "[--models-dir DIR]\n"
           "       tarnwell-host --help\n";
}

std::string CheckInputRate(const std::string& input, int rate) {
    if (rate >= kLowestDeviceRate && rate <= kHighestDeviceRate)
        return {};
    return input + " is at " + std::to_string(rate) + " Hz: a simulated device takes " +
           std::to_string(kLowestDeviceRate) + " to " + std::to_string(kHighestDeviceRate) +
           " Hz (--device-rate gives another)";
}

std::string CheckInputChannels(const std::string& input, int channels) {
    if (channels >= kFewestDeviceChannels && channels <= kMostDeviceChannels)
        return {};
    return input + " has " + std::to_string(channels) + " channels: a simulated device takes " +
           std::to_string(kFewestDeviceChannels) + " to " + std::to_string(kMostDeviceChannels) +
           " (--device-channels gives another)";
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args,
                                    const Options& defaults,
                                    std::string& error) {
    Options o = defaults;
    for (const std::string& a : args)
        if (a == "--help") {
            o.help = true;
            return o;
        }
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool last = i + 1 >= args.size();
        auto value = [&](std::string& into) {
            if (last) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            if (into.empty()) {
                error = a + " needs a value";
                return false;
            }
            return true;
        };
        std::string v;
        if (a == "--inbound") {
            o.inbound = true;
        } else if (a == "--no-ns") {
            o.noiseSuppression = false;
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--record") {
            if (!value(o.recordDir))
                return std::nullopt;
        } else if (a == "--trace") {
            if (!value(o.trace))
                return std::nullopt;
        } else if (a == "--engine") {
            if (!value(o.engine))
                return std::nullopt;
        } else if (a == "--models-config") {
            if (!value(o.modelsConfig))
                return std::nullopt;
        } else if (a == "--models-dir") {
            if (!value(o.modelsDir))
                return std::nullopt;
        } else if (a == "--speed") {
            if (!value(v))
                return std::nullopt;
            if (!ParseSpeed(v, o.speed)) {
                error = "--speed takes a number from 1 to 1000, not " + v;
                return std::nullopt;
            }
        } else if (a == "--device-rate") {
            if (!value(v))
                return std::nullopt;
            if (!ParseInt(v, kLowestDeviceRate, kHighestDeviceRate, o.deviceRate)) {
                error = "--device-rate takes a rate from " + std::to_string(kLowestDeviceRate) +
                        " to " + std::to_string(kHighestDeviceRate) + " Hz, not " + v;
                return std::nullopt;
            }
        } else if (a == "--device-channels") {
            if (!value(v))
                return std::nullopt;
            if (!ParseInt(v, kFewestDeviceChannels, kMostDeviceChannels, o.deviceChannels)) {
                error = "--device-channels takes " + std::to_string(kFewestDeviceChannels) +
                        " to " + std::to_string(kMostDeviceChannels) + ", not " + v;
                return std::nullopt;
            }
        } else if (a == "--device-format") {
            if (!value(v))
                return std::nullopt;
            if (!ParseType(v, o.deviceType)) {
                error = "--device-format takes float, 16, 24 or 32, not " + v;
                return std::nullopt;
            }
        } else if (a == "--tail-ms") {
            if (!value(v))
                return std::nullopt;
            if (!ParseInt(v, 0, 60000, o.tailMs)) {
                error = "--tail-ms takes 0 to 60000, not " + v;
                return std::nullopt;
            }
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            error = "unknown option " + a;
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        error = "expected IN.wav and OUT.wav";
        return std::nullopt;
    }
    o.input = positional[0];
    o.output = positional[1];
    if (o.inbound && !o.recordDir.empty()) {
        error = "--record records the microphone, so it needs the outbound direction";
        return std::nullopt;
    }
    if (o.trace.empty())
        o.trace = o.output + ".trace";
    return o;
}

}  // namespace host

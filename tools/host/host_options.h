// The example host's command line.
//
//   tarnwell-host IN.wav OUT.wav [--inbound] [--record DIR] [--no-ns] [--realtime] [--speed X]
//                 [--device-rate HZ] [--device-channels N] [--device-format float|16|24|32]
//                 [--trace FILE|-] [--tail-ms MS] [--engine LIB] [--models-config FILE]
//                 [--models-dir DIR]
//   tarnwell-host --help
//
// Threads: used on the host's main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

// The sample type of a simulated device.
enum class SampleType { Float32, Int16, Int24, Int32 };

// The sample rates a simulated device may have (--device-rate, or the input file's rate).
constexpr int kLowestDeviceRate = 8000;
constexpr int kHighestDeviceRate = 192000;
// The channel counts a simulated device may have (--device-channels, or the input file's).
constexpr int kFewestDeviceChannels = 1;
constexpr int kMostDeviceChannels = 8;

struct Options {
    bool help = false;  // --help: print the usage; nothing else is read
    std::string input;
    std::string output;
    bool inbound = false;   // the virtual speaker to a simulated speaker, not mic to virtual mic
    std::string recordDir;  // empty: no recording
    bool noiseSuppression = true;
    bool realtime = false;
    double speed = 25.0;     // simulated seconds per second of wall time when accelerated
    int deviceRate = 0;      // 0: the input file's rate
    int deviceChannels = 0;  // 0: the input file's channel count
    SampleType deviceType = SampleType::Float32;
    std::string trace;  // a file, "-" for the standard error stream, empty for <OUT>.trace
    int tailMs = 500;   // simulated time run after the input ends
    std::string engine;
    std::string modelsConfig;
    std::string modelsDir;
};

// Parses argv[1..]; on failure returns nothing and sets `error` to the reason. `defaults` gives
// the engine and models paths used when the options do not name them. With --help anywhere the
// result has `help` set and nothing else parsed.
std::optional<Options> ParseOptions(const std::vector<std::string>& args,
                                    const Options& defaults,
                                    std::string& error);

std::string Usage();

// The reason the input file's rate cannot be the simulated device's rate; empty when it can.
std::string CheckInputRate(const std::string& input, int rate);
// The reason the input file's channel count cannot be the simulated device's; empty when it can.
std::string CheckInputChannels(const std::string& input, int channels);

// Bits per sample of a device sample type.
int BitsOf(SampleType type);

}  // namespace host

// Test helper of the live-audio tests: the private sound server of tools/live-audio-server, as the
// Windows build sees it under wine. Its devices are found by their friendly names; commands of the
// machine under the emulator (the server's own control program) run from the test; the pipe
// source's FIFO is fed through its Z: path; captured and rendered audio is converted to mono float.
//
// Threads: ListEndpoints and FindEndpoint from a thread in the multithreaded apartment; RunOnHost
// from one thread at a time (it passes the command through the process's environment); the rest
// from any thread. A MicrophoneFeed belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "twhandle.h"
#include "twplatform.h"

namespace live_audio {

// Friendly names of the server's devices (tools/live-audio-server). The "Lost" pair is for the
// device-loss test alone, which unloads and loads it again.
inline constexpr const wchar_t* kMicrophone = L"Qorin Live Microphone";
inline constexpr const wchar_t* kSpeaker = L"Qorin Live Speaker";
inline constexpr const wchar_t* kSpeakerMonitor = L"Monitor of Qorin Live Speaker";
inline constexpr const wchar_t* kLostMicrophone = L"Qorin Lost Microphone";
inline constexpr const wchar_t* kLostSpeaker = L"Qorin Lost Speaker";
// Their names on the server, by which the device-loss test finds their modules.
inline constexpr const char* kLostMicrophoneName = "qorin_lost_microphone";
inline constexpr const char* kLostSpeakerName = "qorin_lost_speaker";

// The environment variables that name the microphones' FIFOs (Unix paths).
inline constexpr const char* kMicrophoneFifo = "QORIN_LIVE_AUDIO_FIFO";
inline constexpr const char* kLostMicrophoneFifo = "QORIN_LIVE_AUDIO_LOST_FIFO";

// Why the live tests cannot run here, or empty when the server is set up (PULSE_SERVER and the
// FIFOs' variables in the environment).
std::string MissingServer();

// An audio endpoint of the platform, as its device enumerator lists it.
struct Endpoint {
    std::wstring id;
    std::wstring name;  // friendly name; empty when it has none
    DWORD state = 0;    // DEVICE_STATE_*
};

// The endpoints of `flow` (eRender or eCapture) in any of `states` (DEVICE_STATE_* bits), in the
// enumerator's order; empty when the enumerator cannot list them.
std::vector<Endpoint> ListEndpoints(EDataFlow flow, DWORD states);

// The endpoint id of the active device of `flow` whose friendly name is `name`; empty when there
// is none.
std::wstring FindEndpoint(EDataFlow flow, const wchar_t* name);

// What a command of the machine printed (stdout and stderr) and its exit status.
struct HostResult {
    int status = -1;
    std::string output;
};

// Runs `command` with the machine's own shell (/bin/bash -c) and returns its result once it has
// ended; nothing when it did not end within `bound`. Wine starts a Unix program without a handle
// to wait on, so the command reports back over a loopback TCP connection that the test accepts.
std::optional<HostResult> RunOnHost(const std::string& command, std::chrono::milliseconds bound);

// The writing end of a microphone's FIFO (signed 16-bit samples), opened through its Z: path.
// The source passes on what is written as fast as it comes and the capture stream holds 50 ms, so
// a feed keeps pace with what the capture returns.
class MicrophoneFeed {
  public:
    // `variable`: kMicrophoneFifo or kLostMicrophoneFifo.
    explicit MicrophoneFeed(const char* variable);
    bool Opened() const { return fifo_.Valid(); }
    // Writes all of `samples`; false on failure.
    bool Write(const int16_t* samples, size_t count);

  private:
    Tarnwell::TWScopedHandle fifo_;
};

// Interleaved frames of a checked mix format as mono float (channels averaged); empty when the
// format is not usable.
std::vector<float> ToMono(const WAVEFORMATEX* format, const uint8_t* bytes, uint32_t frames);

// Mono float samples as interleaved frames of `format` (every channel the same signal).
std::vector<uint8_t> FromMono(const WAVEFORMATEX* format, const std::vector<float>& samples);

}  // namespace live_audio

// Skips a live test, with the reason, on a machine without the private server.
#define SKIP_WITHOUT_LIVE_SERVER()                                    \
    do {                                                              \
        const std::string missing = live_audio::MissingServer();      \
        if (!missing.empty())                                         \
            GTEST_SKIP() << "no live-audio server here: " << missing; \
    } while (false)

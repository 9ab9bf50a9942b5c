// tarnwell-host: an example host application. It traces through the shared client "Tarnwell",
// loads the engine's shared library and drives it through its nine exports over the stand-in's
// simulated world: a microphone (or the virtual speaker, with --inbound) plays a WAV file, the
// engine cleans it, and what reaches the virtual microphone (or the simulated speaker) is written
// to a WAV file. See Usage() for the options. SIGINT or SIGTERM stops the run early: the engine is
// destroyed, what was processed is written, and the exit status is 130 or 143. A recording asked
// for (--record) that fails stops it the same way, with exit status 1.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "P7_Client.h"
#include "engine_library.h"
#include "host_audio.h"
#include "host_events.h"
#include "host_options.h"
#include "host_signals.h"
#include "mic_player.h"
#include "winshim/audio.h"
#include "winshim/clock.h"
#include "winshim/driver.h"

namespace {

using namespace std::chrono_literals;
using host::SampleType;

constexpr const wchar_t* kMicrophone = L"{host-microphone}";
constexpr const wchar_t* kSpeaker = L"{host-speaker}";
constexpr int kOutbound = 0;
constexpr int kInbound = 1;
constexpr int kSession = 1;
constexpr int kRecording = 2;
constexpr uint32_t kNoiseSuppression = 1;
// The virtual audio driver's fixed stream format.
constexpr int kDriverRate = 48000;
constexpr int kDriverChannels = 2;
constexpr SampleType kDriverType = SampleType::Int16;
constexpr auto kPatience = 120s;  // wall time for any one answer of the engine

std::wstring Widen(const std::string& s) {
    std::wstring w(s.size() + 1, L'\0');
    const std::size_t n = std::mbstowcs(w.data(), s.c_str(), w.size());
    if (n == static_cast<std::size_t>(-1))
        return std::wstring(s.begin(), s.end());
    w.resize(n);
    return w;
}

double Seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

// Says why the run fails.
void Say(const std::string& reason) {
    std::fprintf(stderr, "\ntarnwell-host: %s\n", reason.c_str());
}

int Fail(const std::string& reason) {
    Say(reason);
    return 1;
}

// The shared tracing client for the run; withdrawn at the end.
class SharedTracing {
  public:
    bool Start(const std::string& target, std::string& error) {
        std::shared_ptr<IP7_Sink> sink =
            target == "-" ? P7_Create_Stderr_Sink() : P7_Create_File_Sink(target);
        if (!sink) {
            error = "cannot open the trace file " + target;
            return false;
        }
        client_ = P7_Create_Client(sink);
        if (client_ == nullptr || !P7_Share_Client(client_, L"Tarnwell")) {
            error = "cannot share the tracing client \"Tarnwell\"";
            return false;
        }
        shared_ = true;
        return true;
    }
    ~SharedTracing() {
        if (shared_)
            P7_Unshare_Client(L"Tarnwell");
        if (client_ != nullptr)
            client_->Release();
    }

  private:
    IP7_Client* client_ = nullptr;
    bool shared_ = false;
};

// Destroys the engine on every way out once Initialize has been accepted.
class EngineRun {
  public:
    explicit EngineRun(host::EngineLibrary& engine) : engine_(engine) {}
    ~EngineRun() { engine_.Destroy(); }
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

  private:
    host::EngineLibrary& engine_;
};

std::size_t OutputSize(bool inbound) {
    return inbound ? winshim::RenderedBytes(kSpeaker).size() : winshim::driver::MicAudio().size();
}

// Bytes the engine has read from the virtual speaker so far.
std::size_t SpeakerBytesRead() {
    std::size_t sum = 0;
    for (const std::uint32_t size : winshim::driver::ReadSizes())
        sum += size;
    return sum;
}

// Clock readings at the moment the input starts playing.
struct PlayStart {
    std::chrono::nanoseconds sim;
    std::chrono::steady_clock::time_point wall;
};

// Asks for the direction's session (and with --record the recording) and starts the input: false
// with the reason when the engine reports a failure or a signal cuts it short. `outputStart` is
// the output already there when the input starts.
bool StartStreams(const host::Options& o,
                  host::EngineLibrary& engine,
                  host::HostEvents& events,
                  host::MicPlayer& mic,
                  const std::vector<std::uint8_t>& played,
                  PlayStart& start,
                  std::size_t& outputStart,
                  std::string& error) {
    if (!events.WaitForInitialized(kPatience, error))
        return false;
    const int direction = o.inbound ? kInbound : kOutbound;
    const std::wstring deviceId = o.inbound ? kSpeaker : kMicrophone;
    const bool recording = !o.recordDir.empty();
    // Without a recording the input is there from the session's first period on, so the engine's
    // first frame is the input's first. A recording's stream starts later: then the input waits
    // until both streams run, so each gets it whole.
    if (o.inbound)
        winshim::driver::QueueSpeakerAudio(played);
    else if (!recording)
        mic.Start();
    start = {winshim::ClockNow(), std::chrono::steady_clock::now()};

    engine.SetFeatureState(direction, kNoiseSuppression, o.noiseSuppression);
    engine.SetActivityState(direction, true);
    engine.SessionSetDevice(direction, kSession, deviceId.c_str());
    if (!events.WaitForCreated(kSession, kPatience, error))
        return false;
    if (!recording)
        return true;
    std::filesystem::create_directories(o.recordDir);
    const std::filesystem::path dir(o.recordDir);
    const std::wstring source = Widen((dir / "source.wav").string());
    const std::wstring before = Widen((dir / "before.wav").string());
    const std::wstring after = Widen((dir / "after.wav").string());
    events.ExpectRecording(kRecording, (dir / "source.wav").string() + ", before.wav, after.wav");
    engine.RecordSession(direction, kRecording, deviceId.c_str(), source.c_str(), before.c_str(),
                         after.c_str());
    if (!events.WaitForCreated(kRecording, kPatience, error))
        return false;
    const auto wallStart = std::chrono::steady_clock::now();
    while (winshim::GetDeviceStatus(kMicrophone).startedStreams < 2) {
        if (auto failure = events.Failure()) {
            error = *failure;
            return false;
        }
        if (auto failure = events.RecordingFailure()) {
            error = *failure;
            return false;
        }
        if (events.Interrupted() != 0) {
            error = "interrupted";
            return false;
        }
        if (std::chrono::steady_clock::now() - wallStart > kPatience) {
            error = "the recording's stream did not start";
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    outputStart = OutputSize(false);
    mic.Start();
    start = {winshim::ClockNow(), std::chrono::steady_clock::now()};
    return true;
}

int Run(const host::Options& o) {
    host::HostEvents& events = host::HostEvents::Get();
    // From here on SIGINT and SIGTERM stop the run rather than the process.
    host::SignalWatch signals(events);
    host::Audio input;
    std::string error;
    if (!host::ReadWav(o.input, input, error))
        return Fail(error);
    // A device at the input's own rate or channel count must have one a device takes.
    if (o.deviceRate == 0) {
        error = host::CheckInputRate(o.input, input.rate);
        if (!error.empty())
            return Fail(error);
    }
    if (o.deviceChannels == 0) {
        error = host::CheckInputChannels(o.input, input.channels);
        if (!error.empty())
            return Fail(error);
    }
    const double inputSeconds = static_cast<double>(input.Frames()) / input.rate;

    // The simulated device the host owns: the microphone, or the speaker with --inbound.
    const int deviceRate = o.deviceRate != 0 ? o.deviceRate : input.rate;
    const int deviceChannels = o.deviceChannels != 0 ? o.deviceChannels : input.channels;
    const bool deviceFloat = o.deviceType == SampleType::Float32;
    const auto deviceBits = static_cast<WORD>(host::BitsOf(o.deviceType));

    SharedTracing tracing;
    if (!tracing.Start(o.trace, error))
        return Fail(error);

    if (o.realtime)
        winshim::SetClockMode(winshim::ClockMode::Real);
    else
        winshim::SetClockMode(winshim::ClockMode::Accelerated, o.speed);
    winshim::driver::Install();
    winshim::DeviceConfig device;
    device.id = o.inbound ? kSpeaker : kMicrophone;
    device.flow = o.inbound ? winshim::DataFlow::Render : winshim::DataFlow::Capture;
    device.mixFormat = winshim::MakeWaveFormat(deviceFloat, static_cast<WORD>(deviceChannels),
                                               static_cast<DWORD>(deviceRate), deviceBits, true);
    winshim::AddDevice(device);

    // What the host plays: into the microphone in its format, or into the virtual speaker in the
    // driver's.
    const std::vector<std::uint8_t> played =
        o.inbound ? host::Encode(host::Convert(input, kDriverRate, kDriverChannels), kDriverType)
                  : host::Encode(host::Convert(input, deviceRate, deviceChannels), o.deviceType);
    host::MicPlayer mic(o.inbound ? std::vector<std::uint8_t>{} : played);
    if (!o.inbound)
        winshim::SetCaptureSource(kMicrophone, mic.Source());

    host::EngineLibrary engine;
    if (!engine.Load(o.engine, error))
        return Fail(error);
    std::printf("engine: %s (%s a virtual machine)\n", o.engine.c_str(),
                engine.IsRunningOnVM() ? "on" : "not on");
    if (const int signal = events.Interrupted()) {
        std::printf("interrupted by %s before the engine started: nothing written\n",
                    host::SignalName(signal));
        return host::InterruptedStatus(signal);
    }

    const std::wstring config = Widen(o.modelsConfig);
    const std::wstring folder = Widen(o.modelsDir);
    const TarnwellResult started =
        engine.Initialize(config.c_str(), folder.c_str(), &host::HostEvents::Callback);
    if (started != TARNWELL_S_OK) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(started));
        return Fail(std::string("Initialize refused: ") + code);
    }
    EngineRun run(engine);
    const int direction = o.inbound ? kInbound : kOutbound;
    PlayStart play{winshim::ClockNow(), std::chrono::steady_clock::now()};
    std::size_t outputStart = 0;
    const bool streaming = StartStreams(o, engine, events, mic, played, play, outputStart, error);
    if (!streaming && events.Interrupted() == 0)
        return Fail(error);

    // Seconds of the input that went in so far.
    auto processed = [&] {
        return std::min(inputSeconds, o.inbound
                                          ? static_cast<double>(SpeakerBytesRead()) /
                                                static_cast<double>(played.size()) * inputSeconds
                                          : static_cast<double>(mic.Played()) /
                                                static_cast<double>(played.size()) * inputSeconds);
    };
    // Runs until the input has gone in, then for the tail (model and resampler delays), or until
    // a signal or a failed recording stops it. A recording that fails fails the run: the run
    // stops at once (the recording asked for can no longer be whole), and OUT.wav keeps what was
    // processed (the main output is good).
    const auto tail = std::chrono::milliseconds(o.tailMs);
    const auto cap =
        std::chrono::nanoseconds(static_cast<std::int64_t>(inputSeconds * 1e9)) + tail + 60s;
    std::optional<std::chrono::nanoseconds> inputEnd;
    auto lastPrint = play.wall - 1s;
    int interrupted = 0;
    bool recordingFailed = false;
    while (streaming) {
        if (auto failure = events.Failure())
            return Fail(*failure);
        if ((interrupted = events.Interrupted()) != 0)
            break;
        if (auto failure = events.RecordingFailure()) {
            std::lock_guard terminal(events.Terminal());
            Say(*failure);
            recordingFailed = true;
            break;
        }
        const auto now = winshim::ClockNow();
        if (!inputEnd && (o.inbound ? SpeakerBytesRead() >= played.size() : mic.Done()))
            inputEnd = now;
        const double done = processed();
        const bool finished = inputEnd && now - *inputEnd >= tail;
        if (finished || std::chrono::steady_clock::now() - lastPrint >= 100ms) {
            lastPrint = std::chrono::steady_clock::now();
            std::lock_guard terminal(events.Terminal());
            std::printf("\r%6.2f s of %.2f s processed, activity %2d", done, inputSeconds,
                        engine.GetStreamActivityLevel(direction));
            std::fflush(stdout);
        }
        if (finished)
            break;
        if (now - play.sim > cap)
            return Fail("the input did not go through in time");
        std::this_thread::sleep_for(5ms);
    }
    if (!streaming)
        interrupted = events.Interrupted();
    const double simSeconds = Seconds(winshim::ClockNow() - play.sim);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - play.wall).count();
    const double doneSeconds = processed();

    // What the engine took in (the speaker's reads, or the microphone's packets since the start)
    // and what it gave out, taken together.
    const double capturedSeconds =
        o.inbound
            ? static_cast<double>(SpeakerBytesRead()) /
                  static_cast<double>(kDriverRate * host::FrameBytes(kDriverChannels, kDriverType))
            : static_cast<double>(mic.Handed()) /
                  static_cast<double>(static_cast<std::size_t>(deviceRate) *
                                      host::FrameBytes(deviceChannels, o.deviceType));
    std::vector<std::uint8_t> output =
        o.inbound ? winshim::RenderedBytes(kSpeaker) : winshim::driver::MicAudio();
    output.erase(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(outputStart, output.size())));
    engine.Destroy();
    // A recording that failed after the loop's last look (the recordings close in Destroy).
    if (!recordingFailed && interrupted == 0 && !o.recordDir.empty()) {
        if (auto failure = events.RecordingFailure()) {
            Say(*failure);
            recordingFailed = true;
        }
    }

    const int outRate = o.inbound ? deviceRate : kDriverRate;
    const int outChannels = o.inbound ? deviceChannels : kDriverChannels;
    const SampleType outType = o.inbound ? o.deviceType : kDriverType;
    const double outSeconds =
        static_cast<double>(output.size() / host::FrameBytes(outChannels, outType)) / outRate;
    if (interrupted != 0 && output.empty()) {
        std::printf(
            "\ninterrupted by %s after %.2f s of %.2f s of input: no output, %s not "
            "written\n",
            host::SignalName(interrupted), doneSeconds, inputSeconds, o.output.c_str());
        return host::InterruptedStatus(interrupted);
    }
    if (recordingFailed && output.empty()) {
        std::printf(
            "\nstopped: the recording failed after %.2f s of %.2f s of input: no output, %s not "
            "written\n",
            doneSeconds, inputSeconds, o.output.c_str());
        return 1;
    }
    if (!host::WriteWav(o.output, output, outRate, outChannels, outType, error))
        return Fail(error);
    if (recordingFailed) {
        std::printf(
            "\nstopped: the recording failed after %.2f s of %.2f s of input: %.2f s of output "
            "kept\n",
            doneSeconds, inputSeconds, outSeconds);
    } else if (interrupted != 0) {
        std::printf("\ninterrupted by %s after %.2f s of %.2f s of input: %.2f s of output kept\n",
                    host::SignalName(interrupted), doneSeconds, inputSeconds, outSeconds);
    } else {
        std::printf(
            "\n%.2f s of input (%.2f s of audio with the tail) in %.3f s of wall time: "
            "%.1f x real time\n",
            inputSeconds, simSeconds, wallSeconds, simSeconds / wallSeconds);
        // Audio the engine's threads could not keep up with is dropped on the way (the devices
        // run on the clock); what is in flight at the end is less than kInFlight.
        constexpr double kInFlight = 0.2;
        if (outSeconds + 0.05 < inputSeconds || outSeconds + kInFlight < capturedSeconds)
            std::printf(
                "warning: %.2f s of output for %.2f s taken in (%.2f s of input): audio was lost "
                "(lower --speed)\n",
                outSeconds, capturedSeconds, inputSeconds);
        else
            std::printf("%.2f s of output for %.2f s taken in\n", outSeconds, capturedSeconds);
    }
    std::printf("%s: %s (%d Hz, %d channels, %d-bit%s)\n",
                o.inbound ? "simulated speaker" : "virtual microphone", o.output.c_str(), outRate,
                outChannels, host::BitsOf(outType), outType == SampleType::Float32 ? " float" : "");
    if (!o.recordDir.empty() && !recordingFailed)
        std::printf("recording: %s/source.wav, before.wav, after.wav\n", o.recordDir.c_str());
    std::printf("traces: %s\n", o.trace == "-" ? "standard error" : o.trace.c_str());
    if (recordingFailed)
        return 1;
    return interrupted != 0 ? host::InterruptedStatus(interrupted) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    host::Options defaults;
    defaults.engine = TARNWELL_HOST_ENGINE;
    defaults.modelsDir = TARNWELL_HOST_MODELS;
    defaults.modelsConfig = std::string(TARNWELL_HOST_MODELS) + "/models-config.json";
    std::string error;
    const auto options =
        host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), defaults, error);
    if (!options) {
        std::fprintf(stderr, "tarnwell-host: %s\n%s", error.c_str(), host::Usage().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(host::Usage().c_str(), stdout);
        return 0;
    }
    try {
        return Run(*options);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}

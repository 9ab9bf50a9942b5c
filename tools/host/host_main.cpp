// tarnwell-host: an example host of the engine on the stand-in's simulated devices.
//
//   tarnwell-host [options] IN.wav OUT.wav
//
// Outbound (the default): a microphone plays IN.wav (its rate, channels and sample type), the
// engine cleans it and writes it to the virtual driver's microphone, which OUT.wav receives
// (48 kHz stereo 16-bit). --inbound: IN.wav plays into the driver's virtual speaker, the engine
// cleans it and plays it on a simulated speaker, which OUT.wav receives.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "P7_Client.h"
#include "engine_library.h"
#include "host_audio.h"
#include "winshim/audio.h"
#include "winshim/clock.h"
#include "winshim/driver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const wchar_t* kMic = L"{host-microphone}";
constexpr const wchar_t* kSpeaker = L"{host-speaker}";
constexpr int kSession = 7;
constexpr int kRecording = 9;

struct Options {
    std::string input, output, recordDir, trace;
    std::string modelsConfig = HOST_MODELS_DIR "/models-config.json";
    std::string modelsDir = HOST_MODELS_DIR;
    std::string engine = HOST_ENGINE_PATH;
    bool inbound = false;
    bool noiseSuppression = true;
    bool realtime = false;
    double speed = 50;
    int speakerRate = 48000, speakerChannels = 2;
    bool speakerFloat = true;
};

void Usage() {
    std::fprintf(
        stderr,
        "usage: tarnwell-host [options] IN.wav OUT.wav\n"
        "  --inbound           IN plays into the driver's speaker, OUT is the speaker\n"
        "  --record DIR        also record the microphone into DIR/{source,before,after}.wav\n"
        "  --no-ns             noise suppression off (format conversion only)\n"
        "  --realtime          run in real time (default: as fast as allowed)\n"
        "  --speed X           simulated seconds per second when not real time (50)\n"
        "  --speaker R,C,f32|s16  the simulated speaker's format (48000,2,f32)\n"
        "  --models-config F   models configuration (the bundled one)\n"
        "  --models-dir D      folder of the models (the bundled one)\n"
        "  --engine PATH       the engine's shared library\n"
        "  --trace FILE        engine traces to FILE (default: OUT.wav.trace)\n");
}

Options Parse(int argc, char** argv) {
    Options o;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--inbound") {
            o.inbound = true;
        } else if (a == "--record") {
            o.recordDir = value();
        } else if (a == "--no-ns") {
            o.noiseSuppression = false;
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--speed") {
            o.speed = std::stod(value());
            if (!(o.speed > 0))
                throw std::invalid_argument("--speed must be above 0");
        } else if (a == "--speaker") {
            char type[8] = {0};
            const std::string v = value();
            if (std::sscanf(v.c_str(), "%d,%d,%3s", &o.speakerRate, &o.speakerChannels, type) !=
                    3 ||
                o.speakerRate <= 0 || o.speakerChannels <= 0 ||
                (std::strcmp(type, "f32") != 0 && std::strcmp(type, "s16") != 0))
                throw std::invalid_argument("--speaker wants RATE,CHANNELS,f32|s16");
            o.speakerFloat = std::strcmp(type, "f32") == 0;
        } else if (a == "--models-config") {
            o.modelsConfig = value();
        } else if (a == "--models-dir") {
            o.modelsDir = value();
        } else if (a == "--engine") {
            o.engine = value();
        } else if (a == "--trace") {
            o.trace = value();
        } else if (!a.empty() && a[0] == '-') {
            throw std::invalid_argument("unknown option " + a);
        } else if (positional == 0) {
            o.input = a, ++positional;
        } else if (positional == 1) {
            o.output = a, ++positional;
        } else {
            throw std::invalid_argument("too many arguments");
        }
    }
    if (positional != 2)
        throw std::invalid_argument("IN.wav and OUT.wav are needed");
    if (o.trace.empty())
        o.trace = o.output + ".trace";
    return o;
}

// A path of the command line (in the locale's encoding, UTF-8 as a rule) as a wide string.
std::wstring Wide(const std::string& s) {
    std::wstring wide(s.size(), L'\0');
    const std::size_t n = std::mbstowcs(wide.data(), s.c_str(), wide.size());
    if (n == static_cast<std::size_t>(-1))
        throw std::invalid_argument("not a valid path: " + s);
    wide.resize(n);
    return wide;
}

// The tracing client shared under "Tarnwell" while the engine runs.
class SharedTraceClient {
  public:
    explicit SharedTraceClient(const std::string& path)
        : client_(P7_Create_Client(P7_Create_File_Sink(path))) {
        P7_Share_Client(client_, L"Tarnwell");
    }
    ~SharedTraceClient() {
        P7_Unshare_Client(L"Tarnwell");
        client_->Release();
    }
    SharedTraceClient(const SharedTraceClient&) = delete;
    SharedTraceClient& operator=(const SharedTraceClient&) = delete;

  private:
    IP7_Client* const client_;
};

// What the callback saw; written on the engine's dispatcher thread.
std::atomic<bool> g_initialized{false};
std::atomic<bool> g_failed{false};
std::atomic<bool> g_createFailed{false};

void OnNotification(uint32_t sessionId, uint32_t type, TarnwellResult hr, const wchar_t* text) {
    std::printf("\nnotification: session %u, type 0x%x, hr 0x%08x, %ls\n", sessionId, type,
                static_cast<unsigned>(hr), text);
    std::fflush(stdout);
    const uint32_t kind = type >= 0x10000 ? type / 0x10000 : type >= 0x100 ? type / 0x100 : 0;
    if (sessionId == 0 && type == 2)
        g_initialized = true;
    else if (sessionId == 0 && type == 1)
        g_failed = true;
    else if (kind == 6)
        g_createFailed = true;
    else if (kind == 1 && g_createFailed.load())
        g_failed = true;
}

// Waits (wall time) until `done`, or `g_failed`; false when it did not happen in `patience`.
template <class Done>
bool WaitFor(Done done, std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    while (!done()) {
        if (g_failed.load() || Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

double SimulatedSeconds() {
    return std::chrono::duration<double>(winshim::ClockNow()).count();
}

int Run(const Options& o) {
    const host::Audio input = host::ReadWav(o.input);
    // The world: the microphone plays the file in its own format; the driver; a speaker.
    winshim::DeviceConfig mic{kMic, winshim::DataFlow::Capture};
    mic.mixFormat = winshim::MakeWaveFormat(input.isFloat, static_cast<WORD>(input.channels),
                                            static_cast<DWORD>(input.rate),
                                            static_cast<WORD>(input.bits), true);
    winshim::AddDevice(mic);
    winshim::DeviceConfig speaker{kSpeaker, winshim::DataFlow::Render};
    speaker.mixFormat =
        winshim::MakeWaveFormat(o.speakerFloat, static_cast<WORD>(o.speakerChannels),
                                static_cast<DWORD>(o.speakerRate), o.speakerFloat ? 32 : 16, true);
    winshim::AddDevice(speaker);
    winshim::driver::Install();
    if (o.realtime)
        winshim::SetClockMode(winshim::ClockMode::Real);
    else
        winshim::SetClockMode(winshim::ClockMode::Accelerated, o.speed);

    const SharedTraceClient traces(o.trace);
    int status = 0;
    {
        host::EngineLibrary engine(o.engine);
        std::printf("engine loaded; running on a hypervisor: %s\n",
                    engine.IsRunningOnVM() ? "yes" : "no");
        const std::wstring config = Wide(o.modelsConfig), folder = Wide(o.modelsDir);
        if (engine.Initialize(config.c_str(), folder.c_str(), &OnNotification) != 0)
            throw std::runtime_error("Initialize refused");
        if (!WaitFor([] { return g_initialized.load(); }, std::chrono::seconds(30))) {
            std::fprintf(stderr, "tarnwell-host: the engine did not initialise (see above)\n");
            return 1;
        }
        const int direction = o.inbound ? 1 : 0;
        int micStreams = 0;
        if (!o.recordDir.empty()) {
            mkdir(o.recordDir.c_str(), 0755);
            const std::wstring src = Wide(o.recordDir + "/source.wav"),
                               before = Wide(o.recordDir + "/before.wav"),
                               after = Wide(o.recordDir + "/after.wav");
            engine.RecordSession(0, kRecording, kMic, src.c_str(), before.c_str(), after.c_str());
            ++micStreams;
        }
        // The driver hands out the speaker's audio from the first read on, so the stream's first
        // frame is the file's first.
        if (o.inbound)
            winshim::driver::QueueSpeakerAudio(
                host::ToInt16(host::Conform(input, 48000, 2).samples));
        engine.SessionSetDevice(direction, kSession, o.inbound ? kSpeaker : kMic);
        engine.SetFeatureState(direction, 1, o.noiseSuppression);
        engine.SetActivityState(direction, true);
        micStreams += o.inbound ? 0 : 1;
        // The microphone plays the file once every stream that takes it runs, so none misses its
        // beginning (the packets before are silent, whole frames).
        const bool running = WaitFor(
            [&] {
                return winshim::GetDeviceStatus(kMic).startedStreams >= micStreams &&
                       winshim::GetDeviceStatus(kSpeaker).startedStreams >= (o.inbound ? 1 : 0);
            },
            std::chrono::seconds(30));
        if (!running) {
            std::fprintf(stderr, "tarnwell-host: the session did not start (see above)\n");
            return 1;
        }
        if (!o.inbound || !o.recordDir.empty()) {
            if (!winshim::SetCaptureWavFile(kMic, o.input))
                throw std::runtime_error("the microphone cannot play " + o.input);
        }

        // Runs until the whole signal, and the delays of the model and the resamplers, came out.
        const double outRate = o.inbound ? o.speakerRate : 48000;
        const double outFrameBytes =
            o.inbound ? o.speakerChannels * (o.speakerFloat ? 4.0 : 2.0) : 4.0;
        const auto outSeconds = [&] {
            const auto bytes = o.inbound ? winshim::RenderedBytes(kSpeaker).size()
                                         : winshim::driver::MicAudio().size();
            return static_cast<double>(bytes) / outFrameBytes / outRate;
        };
        const double wanted = input.Seconds() + 0.3;
        const auto wallStart = Clock::now();
        const double simStart = SimulatedSeconds();
        auto lastLine = Clock::now() - std::chrono::seconds(1);
        while (outSeconds() < wanted && !g_failed.load()) {
            if (Clock::now() - lastLine > std::chrono::milliseconds(200)) {
                std::printf("\r%7.2f s of %.2f s processed, activity %2d", outSeconds(),
                            input.Seconds(), engine.GetStreamActivityLevel(direction));
                std::fflush(stdout);
                lastLine = Clock::now();
            }
            if (SimulatedSeconds() - simStart > wanted + 30) {
                g_failed = true;
                std::fprintf(stderr, "\ntarnwell-host: the output stopped coming\n");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        const double simulated = SimulatedSeconds() - simStart;
        std::printf("\r%7.2f s of %.2f s processed                \n", outSeconds(),
                    input.Seconds());
        engine.Destroy();
        status = g_failed.load() ? 1 : 0;
        std::printf("speed: %.1f seconds of audio per second of wall time\n",
                    simulated / (wall > 0 ? wall : 1e-9));

        host::Audio out;
        out.rate = static_cast<int>(outRate);
        if (o.inbound) {
            const auto bytes = winshim::RenderedBytes(kSpeaker);
            out.channels = o.speakerChannels;
            out.samples = o.speakerFloat ? host::FromFloat32(bytes) : host::FromInt16(bytes);
        } else {
            out.channels = 2;
            out.samples = host::FromInt16(winshim::driver::MicAudio());
        }
        host::WriteWav(o.output, out, o.inbound && o.speakerFloat);
        std::printf("input:   %s\noutput:  %s\ntraces:  %s\n", o.input.c_str(), o.output.c_str(),
                    o.trace.c_str());
        if (!o.recordDir.empty())
            std::printf("records: %s/{source,before,after}.wav\n", o.recordDir.c_str());
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "");  // for the paths of the command line
    try {
        return Run(Parse(argc, argv));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "tarnwell-host: %s\n", e.what());
        Usage();
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnwell-host: %s\n", e.what());
        return 1;
    }
}

// A host whose engine meets the end of its process, run by unload_test.cpp in a process of its own:
//
//   tarnwell_unload_child <engine library> <folder> <mode>
//
// Without Destroy:
//   dlclose       loads the engine's library, calls Initialize and unloads the library as soon as
//                 the engine has started setting up its models; then waits for "Initialized" (the
//                 engine runs on) and returns from main.
//   exit          runs an inbound stream session and an outbound recording, waits for the driver
//                 to read audio, and calls exit(0).
//   exit_in_setup calls exit(0) while the engine registers its models (one for each direction);
//                 the setup is held after the first model until exit's other handlers and
//                 destructors have run, and the last exit handler waits for "Initialized".
// Destroy from an exit-time hook, set up before Initialize, after "Initialized":
//   atexit, atexit_streaming   an atexit handler calls Destroy; returns from main (streaming: with
//                              the session and the recording of `exit` running)
//   global, global_streaming   the destructor of a global object calls Destroy
// exit(0) while the engine is torn down (with the session and the recording running); the teardown
// is held at its first step on the engine's dispatcher until exit's other handlers and destructors
// have run, and the last exit handler waits for it to end (with a Destroy of its own):
//   exit_in_destroy            a host thread is in Destroy
//   exit_in_callback_destroy   the callback called Destroy (the teardown runs on another thread
//                              of the engine)
//
// The simulated world: a microphone, a speaker and the driver; a passthrough model in <folder>.
// Exit status 0 when the process ended as described; 2 (with a message) when a step failed; 3 when
// a held trace waited too long for its gate.
#include <dlfcn.h>

#include <tarnwell/tarnwell.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "P7_Client.h"
#include "passthrough_models.h"
#include "winshim/audio.h"
#include "winshim/clock.h"
#include "winshim/driver.h"

namespace {

constexpr const wchar_t* kMic = L"{mic}";
constexpr const wchar_t* kSpeaker = L"{speaker}";
constexpr auto kPatience = std::chrono::seconds(10);
// The first trace of a teardown on the engine's dispatcher: the final request's (it ends the
// sessions), or, when the teardown began while a request was being handled (the final request is
// then not run), the dispatcher's last.
constexpr const wchar_t* kTeardownTraces[] = {
    L"Internal notification for session [0] 0x00000002 (Suspending)",
    L"Message queue dispatcher complete"};
// The note that makes the callback call Destroy in exit_in_callback_destroy.
constexpr const wchar_t* kDestroyNote = L"77:1280:Invalid session id on destroy";

// The notes the callback received. Never destroyed: the engine's threads outlive main here.
struct Notes {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::wstring> texts;  // "<session>:<type hex>:<text>"
};
Notes& TheNotes() {
    static Notes& notes = *new Notes;
    return notes;
}

[[noreturn]] void Fail(const char* step) {
    std::fprintf(stderr, "unload child: %s; the notes:\n", step);
    {
        std::lock_guard lock(TheNotes().mutex);
        for (const std::wstring& t : TheNotes().texts)
            std::fprintf(stderr, "  %ls\n", t.c_str());
    }
    std::_Exit(2);
}

[[noreturn]] void RanOut(const char* wait) {
    std::fprintf(stderr, "unload child: %s ran out\n", wait);
    std::_Exit(3);
}

// The engine's traces, kept in memory; the first trace that starts with one of the armed texts is
// held on its thread until the gate opens. Never destroyed: the engine may trace after main.
class GateSink final : public IP7_Sink {
  public:
    void Write(const P7_Record& record) noexcept override {
        memory->Write(record);
        std::unique_lock lock(mutex_);
        if (held_ || std::none_of(armed_.begin(), armed_.end(), [&](const std::wstring& text) {
                return record.text.rfind(text, 0) == 0;
            }))
            return;
        held_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, 2 * kPatience, [&] { return open_; }))
            RanOut("the held trace's wait for the gate");
    }
    void Arm(const std::vector<std::wstring>& texts) {
        std::lock_guard lock(mutex_);
        armed_ = texts;
    }
    bool WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return held_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    const std::shared_ptr<P7_Memory_Sink> memory = std::make_shared<P7_Memory_Sink>();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::wstring> armed_;
    bool held_ = false;
    bool open_ = false;
};
const std::shared_ptr<GateSink>& TheSink() {
    static const auto& sink = *new std::shared_ptr<GateSink>(std::make_shared<GateSink>());
    return sink;
}

void (*g_destroy)() = nullptr;
std::atomic<bool> g_destroyOnNote{false};

void Callback(uint32_t sessionId, uint32_t type, TarnwellResult, const wchar_t* text) {
    Notes& notes = TheNotes();
    std::wstring note = std::to_wstring(sessionId) + L":" + std::to_wstring(type) + L":" +
                        (text != nullptr ? text : L"");
    if (note == kDestroyNote && g_destroyOnNote.exchange(false))
        g_destroy();  // the teardown goes on on another thread of the engine
    std::lock_guard lock(notes.mutex);
    notes.texts.push_back(std::move(note));
    notes.changed.notify_all();
}

bool WaitForNote(const std::wstring& note) {
    Notes& notes = TheNotes();
    std::unique_lock lock(notes.mutex);
    return notes.changed.wait_for(lock, kPatience, [&] {
        for (const std::wstring& t : notes.texts) {
            if (t == note)
                return true;
        }
        return false;
    });
}

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

template <class F>
F Export(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
        Fail(name);
    return reinterpret_cast<F>(symbol);
}

void DestroyAtExit() {
    g_destroy();
    std::printf("unload child: Destroy at exit returned\n");
    std::fflush(stdout);
}

// Built before main, so destroyed after everything the engine built later.
struct DestroyGuard {
    bool armed = false;
    ~DestroyGuard() {
        if (armed)
            DestroyAtExit();
    }
} g_guard;

// The last exit handler of exit_in_setup (registered first): lets the held setup go on, now that
// every other exit handler and destructor has run, and waits for its outcome.
void FinishTheSetup() {
    TheSink()->Open();
    if (!WaitForNote(L"0:2:Initialized"))
        Fail("no Initialized during exit");
    std::printf("unload child: the models were set up during exit\n");
    std::fflush(stdout);
}

// The last exit handler of the exit_in_*destroy modes (registered first): lets the held teardown
// go on, now that every other exit handler and destructor has run, and waits for it to end with a
// Destroy of its own (a Destroy waits for a teardown under way, and joins the engine's thread that
// a callback's Destroy hands the teardown to). A teardown that never ends hangs the child.
void FinishTheTeardown() {
    TheSink()->Open();
    g_destroy();
    std::printf("unload child: the teardown ended during exit\n");
    std::fflush(stdout);
}

// The passthrough model for the inbound direction and a copy of it under another name for the
// outbound one (so the engine registers two); returns the path of the models configuration.
std::string WriteTwoModels(const std::string& folder) {
    WritePassthroughModels(folder);
    weight_writer::ModelDims dims;
    dims.filtrBegin = 0;
    dims.filtrEnd = 257;
    dims.compressRate = 0;
    weight_writer::writeModel(folder, "passthru2", dims);
    const std::string rates = R"("default":true,"minRate":8000,"maxRate":96001}])";
    const std::string config = folder + "/two-models.json";
    weight_writer::writeTextFile(
        config, R"({"models":{"inbound":[{"name":"passthru","config":"passthru.ctl",)" + rates +
                    R"(,"outbound":[{"name":"passthru2","config":"passthru2.ctl",)" + rates + "}}");
    return config;
}

// An inbound stream session with activity on and an outbound recording; returns once the driver
// has read audio.
void StartStreaming(void* library, const std::string& folder) {
    const auto setDevice = Export<decltype(&SessionSetDevice)>(library, "SessionSetDevice");
    const auto record = Export<decltype(&RecordSession)>(library, "RecordSession");
    const auto setActivity = Export<decltype(&SetActivityState)>(library, "SetActivityState");
    if (setDevice(1, 1, kSpeaker) != TARNWELL_S_OK || !WaitForNote(L"1:768:Session created"))
        Fail("no inbound session");
    if (setActivity(1, true) != TARNWELL_S_OK)
        Fail("SetActivityState");
    const std::wstring base = Wide(folder + "/rec");
    if (record(0, 2, kMic, (base + L"-source.wav").c_str(), (base + L"-before.wav").c_str(),
               (base + L"-after.wav").c_str()) != TARNWELL_S_OK ||
        !WaitForNote(L"2:196608:Recording Session created"))
        Fail("no outbound recording");
    if (!winshim::driver::WaitForReads(2, kPatience))
        Fail("the driver read nothing");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        Fail("usage: tarnwell_unload_child <engine library> <folder> <mode>");
    const std::string folder = argv[2];
    const std::string mode = argv[3];
    const bool streaming = mode == "exit" || mode == "atexit_streaming" ||
                           mode == "global_streaming" || mode == "exit_in_destroy" ||
                           mode == "exit_in_callback_destroy";

    if (mode == "atexit" || mode == "atexit_streaming") {
        if (std::atexit(DestroyAtExit) != 0)
            Fail("atexit");
    } else if (mode == "global" || mode == "global_streaming") {
        g_guard.armed = true;
    } else if (mode == "exit_in_destroy" || mode == "exit_in_callback_destroy") {
        if (std::atexit(FinishTheTeardown) != 0)
            Fail("atexit");
    } else if (mode == "exit_in_setup") {
        if (std::atexit(FinishTheSetup) != 0)
            Fail("atexit");
    } else if (mode != "dlclose" && mode != "exit") {
        Fail("unknown mode");
    }

    winshim::AddDevice({kMic, winshim::DataFlow::Capture});
    winshim::AddDevice({kSpeaker, winshim::DataFlow::Render});
    winshim::driver::Install();
    std::wstring config = Wide(WritePassthroughModels(folder));
    if (mode == "exit_in_setup")
        config = Wide(WriteTwoModels(folder));
    const std::wstring models = Wide(folder);

    P7_Share_Client(P7_Create_Client(TheSink()), L"Tarnwell");

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        Fail(dlerror());
    const auto initialize = Export<decltype(&Initialize)>(library, "Initialize");
    g_destroy = Export<decltype(&Destroy)>(library, "Destroy");
    const std::wstring setupTrace =
        L"Initialize engine # models config(folder): " + config + L"(" + models + L")";
    if (mode == "exit_in_setup")
        TheSink()->Arm({L"NC model set: "});
    if (initialize(config.c_str(), models.c_str(), &Callback) != TARNWELL_S_OK)
        Fail("Initialize");
    if (mode == "exit_in_setup") {
        if (!TheSink()->WaitUntilHeld())
            Fail("no setup");
        std::printf("unload child: exit during the setup of the models\n");
        std::fflush(stdout);
        std::exit(0);
    }

    if (mode == "dlclose") {
        // Unloaded while the dispatcher sets the models up (its first use of the library).
        if (!TheSink()->memory->WaitForText(setupTrace, kPatience))
            Fail("the initialisation did not start");
        if (dlclose(library) != 0)
            Fail("dlclose");
        std::printf("unload child: dlclose returned\n");
        std::fflush(stdout);
        if (!WaitForNote(L"0:2:Initialized"))
            Fail("no Initialized after dlclose");
        return 0;
    }
    if (!WaitForNote(L"0:2:Initialized"))
        Fail("no Initialized");
    if (streaming)
        StartStreaming(library, folder);
    if (mode == "exit") {
        std::printf("unload child: exit with a session and a recording running\n");
        std::fflush(stdout);
        std::exit(0);
    }
    if (mode == "exit_in_destroy" || mode == "exit_in_callback_destroy") {
        TheSink()->Arm({std::begin(kTeardownTraces), std::end(kTeardownTraces)});
        if (mode == "exit_in_destroy") {
            std::thread(g_destroy).detach();
        } else {
            g_destroyOnNote = true;
            const auto release = Export<decltype(&SessionRelease)>(library, "SessionRelease");
            if (release(1, 77) != TARNWELL_S_OK)
                Fail("SessionRelease");
        }
        if (!TheSink()->WaitUntilHeld())
            Fail("no teardown");
        std::printf("unload child: exit during the teardown\n");
        std::fflush(stdout);
        std::exit(0);
    }
    return 0;  // Destroy runs in the exit handler or the global destructor
}

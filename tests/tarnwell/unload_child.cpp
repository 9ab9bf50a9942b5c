// A host that never calls Destroy, run by unload_test.cpp in a process of its own:
//
//   tarnwell_unload_child <engine library> <folder> dlclose
//       loads the engine's library, calls Initialize and unloads the library as soon as the engine
//       has started setting up its models; then waits for "Initialized" (the engine runs on) and
//       returns from main.
//   tarnwell_unload_child <engine library> <folder> exit
//       runs an inbound stream session and an outbound recording, waits for the driver to read
//       audio, and calls exit(0).
//
// The simulated world: a microphone, a speaker and the driver; a passthrough model in <folder>.
// Exit status 0 when the process ended as described; 2 (with a message) when a step failed.
#include <dlfcn.h>

#include <tarnwell/tarnwell.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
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

void Callback(uint32_t sessionId, uint32_t type, TarnwellResult, const wchar_t* text) {
    Notes& notes = TheNotes();
    std::lock_guard lock(notes.mutex);
    notes.texts.push_back(std::to_wstring(sessionId) + L":" + std::to_wstring(type) + L":" +
                          (text != nullptr ? text : L""));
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

[[noreturn]] void Fail(const char* step) {
    std::fprintf(stderr, "unload child: %s; the notes:\n", step);
    {
        std::lock_guard lock(TheNotes().mutex);
        for (const std::wstring& t : TheNotes().texts)
            std::fprintf(stderr, "  %ls\n", t.c_str());
    }
    std::_Exit(2);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        Fail("usage: tarnwell_unload_child <engine library> <folder> dlclose|exit");
    const std::string folder = argv[2];
    const std::string mode = argv[3];

    winshim::AddDevice({kMic, winshim::DataFlow::Capture});
    winshim::AddDevice({kSpeaker, winshim::DataFlow::Render});
    winshim::driver::Install();
    const std::wstring config = Wide(WritePassthroughModels(folder));
    const std::wstring models = Wide(folder);

    // The engine's traces, kept in memory (and for ever: the engine may trace after main).
    static const auto& sink =
        *new std::shared_ptr<P7_Memory_Sink>(std::make_shared<P7_Memory_Sink>());
    P7_Share_Client(P7_Create_Client(sink), L"Tarnwell");

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        Fail(dlerror());
    const auto initialize = Export<decltype(&Initialize)>(library, "Initialize");
    if (initialize(config.c_str(), models.c_str(), &Callback) != TARNWELL_S_OK)
        Fail("Initialize");

    if (mode == "dlclose") {
        // Unloaded while the dispatcher sets the models up (its first use of the library).
        if (!sink->WaitForText(
                L"Initialize engine # models config(folder): " + config + L"(" + models + L")",
                kPatience))
            Fail("the initialisation did not start");
        if (dlclose(library) != 0)
            Fail("dlclose");
        std::printf("unload child: dlclose returned\n");
        std::fflush(stdout);
        if (!WaitForNote(L"0:2:Initialized"))
            Fail("no Initialized after dlclose");
        return 0;
    }
    if (mode != "exit")
        Fail("unknown mode");
    const auto setDevice = Export<decltype(&SessionSetDevice)>(library, "SessionSetDevice");
    const auto record = Export<decltype(&RecordSession)>(library, "RecordSession");
    const auto setActivity = Export<decltype(&SetActivityState)>(library, "SetActivityState");
    if (!WaitForNote(L"0:2:Initialized"))
        Fail("no Initialized");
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
    std::printf("unload child: exit with a session and a recording running\n");
    std::fflush(stdout);
    std::exit(0);
}

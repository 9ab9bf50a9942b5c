// A stand-in engine library for the example host's tests (loaded with --engine): every export is
// passed to the real engine, and on the host's third query of the activity level (its progress
// line, once the input plays) the device of the live session is removed from the simulated world,
// as an unplugged device would be. The engine then cannot rebuild the session and reports it
// disconnected.
//
// Threads: the exports are called on the host's threads, as the real engine's are; the device is
// removed on the thread of that query. The library shares the host's stand-in (one libwinshim per
// process).
#include <dlfcn.h>
#include <tarnwell/tarnwell.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "winshim/audio.h"

namespace {

struct Real {
    void* handle = nullptr;
    decltype(&::Initialize) initialize = nullptr;
    decltype(&::Destroy) destroy = nullptr;
    decltype(&::SessionSetDevice) sessionSetDevice = nullptr;
    decltype(&::RecordSession) recordSession = nullptr;
    decltype(&::SessionRelease) sessionRelease = nullptr;
    decltype(&::SetActivityState) setActivityState = nullptr;
    decltype(&::SetFeatureState) setFeatureState = nullptr;
    decltype(&::IsRunningOnVM) isRunningOnVM = nullptr;
    decltype(&::GetStreamActivityLevel) getStreamActivityLevel = nullptr;
};

template <typename F>
void Find(void* handle, const char* name, F& into) {
    into = reinterpret_cast<F>(dlsym(handle, name));
    if (into == nullptr) {
        std::fprintf(stderr, "unplugging engine: the real engine has no %s\n", name);
        std::abort();
    }
}

// The real engine, loaded on first use and kept for the process.
const Real& Engine() {
    static const Real real = [] {
        Real r;
        r.handle = dlopen(REAL_ENGINE, RTLD_NOW | RTLD_LOCAL);
        if (r.handle == nullptr) {
            std::fprintf(stderr, "unplugging engine: %s\n", dlerror());
            std::abort();
        }
        Find(r.handle, "Initialize", r.initialize);
        Find(r.handle, "Destroy", r.destroy);
        Find(r.handle, "SessionSetDevice", r.sessionSetDevice);
        Find(r.handle, "RecordSession", r.recordSession);
        Find(r.handle, "SessionRelease", r.sessionRelease);
        Find(r.handle, "SetActivityState", r.setActivityState);
        Find(r.handle, "SetFeatureState", r.setFeatureState);
        Find(r.handle, "IsRunningOnVM", r.isRunningOnVM);
        Find(r.handle, "GetStreamActivityLevel", r.getStreamActivityLevel);
        return r;
    }();
    return real;
}

std::mutex g_mutex;
std::wstring g_device;  // the live session's device (guarded by g_mutex)
std::atomic<int> g_queries{0};

}  // namespace

extern "C" {

TARNWELL_API TarnwellResult Initialize(const wchar_t* modelsConfig,
                                       const wchar_t* modelsFolder,
                                       TarnwellNotifyCallback callback) {
    return Engine().initialize(modelsConfig, modelsFolder, callback);
}

TARNWELL_API void Destroy(void) {
    Engine().destroy();
}

TARNWELL_API TarnwellResult SessionSetDevice(int direction,
                                             int sessionId,
                                             const wchar_t* deviceId) {
    try {
        std::lock_guard lock(g_mutex);
        g_device = deviceId != nullptr ? deviceId : L"";
    } catch (...) {
        std::fputs("unplugging engine: the device id could not be kept\n", stderr);
        std::abort();
    }
    return Engine().sessionSetDevice(direction, sessionId, deviceId);
}

TARNWELL_API TarnwellResult RecordSession(int direction,
                                          int sessionId,
                                          const wchar_t* deviceId,
                                          const wchar_t* sourcePath,
                                          const wchar_t* beforePath,
                                          const wchar_t* afterPath) {
    return Engine().recordSession(direction, sessionId, deviceId, sourcePath, beforePath,
                                  afterPath);
}

TARNWELL_API TarnwellResult SessionRelease(int direction, int sessionId) {
    return Engine().sessionRelease(direction, sessionId);
}

TARNWELL_API TarnwellResult SetActivityState(int direction, bool active) {
    return Engine().setActivityState(direction, active);
}

TARNWELL_API TarnwellResult SetFeatureState(int direction, uint32_t feature, bool enabled) {
    return Engine().setFeatureState(direction, feature, enabled);
}

TARNWELL_API bool IsRunningOnVM(void) {
    return Engine().isRunningOnVM();
}

TARNWELL_API int GetStreamActivityLevel(int direction) {
    if (g_queries.fetch_add(1) + 1 == 3) {
        try {
            std::lock_guard lock(g_mutex);
            if (!winshim::RemoveDevice(g_device))
                std::fputs("unplugging engine: no device to remove\n", stderr);
        } catch (...) {
            std::fputs("unplugging engine: the device could not be removed\n", stderr);
            std::abort();
        }
    }
    return Engine().getStreamActivityLevel(direction);
}

}  // extern "C"

// The engine's shared library, loaded at run time as a host application loads it, with its nine
// exports looked up by name.
//
// Threads: loaded and unloaded on the host's main thread; the function pointers may be called on
// any thread. The object owns the library handle; the engine must be destroyed (Destroy) before
// the object goes.
#pragma once

#include <tarnwell/tarnwell.h>

#include <string>

namespace host {

class EngineLibrary {
  public:
    EngineLibrary() = default;
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // Loads `path` and looks up every export; false with the reason when one is missing.
    bool Load(const std::string& path, std::string& error);

    decltype(&::Initialize) Initialize = nullptr;
    decltype(&::Destroy) Destroy = nullptr;
    decltype(&::SessionSetDevice) SessionSetDevice = nullptr;
    decltype(&::RecordSession) RecordSession = nullptr;
    decltype(&::SessionRelease) SessionRelease = nullptr;
    decltype(&::SetActivityState) SetActivityState = nullptr;
    decltype(&::SetFeatureState) SetFeatureState = nullptr;
    decltype(&::IsRunningOnVM) IsRunningOnVM = nullptr;
    decltype(&::GetStreamActivityLevel) GetStreamActivityLevel = nullptr;

  private:
    void* handle_ = nullptr;
};

}  // namespace host

// The engine's shared library, loaded at run time as a host application loads it: dlopen, then
// the nine exports looked up by name. The library is closed (after Destroy) when this goes.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include <tarnwell/tarnwell.h>

namespace host {

class EngineLibrary {
  public:
    explicit EngineLibrary(const std::string& path)
        : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr)
            throw std::runtime_error(std::string("cannot load the engine: ") + dlerror());
        Find(Initialize, "Initialize");
        Find(Destroy, "Destroy");
        Find(SessionSetDevice, "SessionSetDevice");
        Find(RecordSession, "RecordSession");
        Find(SessionRelease, "SessionRelease");
        Find(SetActivityState, "SetActivityState");
        Find(SetFeatureState, "SetFeatureState");
        Find(IsRunningOnVM, "IsRunningOnVM");
        Find(GetStreamActivityLevel, "GetStreamActivityLevel");
    }
    ~EngineLibrary() {
        Destroy();  // required before unloading
        dlclose(handle_);
    }
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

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
    template <class F>
    void Find(F& function, const char* name) {
        function = reinterpret_cast<F>(dlsym(handle_, name));
        if (function == nullptr) {
            dlclose(handle_);
            throw std::runtime_error(std::string("the engine does not export ") + name);
        }
    }

    void* handle_;
};

}  // namespace host

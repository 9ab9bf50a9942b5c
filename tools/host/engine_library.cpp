#include "engine_library.h"

#include <dlfcn.h>

namespace host {

namespace {

template <typename F>
bool Find(void* handle, const char* name, F& into, std::string& error) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        error = std::string("the engine library has no export ") + name;
        return false;
    }
    into = reinterpret_cast<F>(symbol);
    return true;
}

}  // namespace

EngineLibrary::~EngineLibrary() {
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool EngineLibrary::Load(const std::string& path, std::string& error) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error = "cannot load the engine library " + path + ": " + (why != nullptr ? why : "?");
        return false;
    }
    return Find(handle_, "Initialize", Initialize, error) &&
           Find(handle_, "Destroy", Destroy, error) &&
           Find(handle_, "SessionSetDevice", SessionSetDevice, error) &&
           Find(handle_, "RecordSession", RecordSession, error) &&
           Find(handle_, "SessionRelease", SessionRelease, error) &&
           Find(handle_, "SetActivityState", SetActivityState, error) &&
           Find(handle_, "SetFeatureState", SetFeatureState, error) &&
           Find(handle_, "IsRunningOnVM", IsRunningOnVM, error) &&
           Find(handle_, "GetStreamActivityLevel", GetStreamActivityLevel, error);
}

}  // namespace host

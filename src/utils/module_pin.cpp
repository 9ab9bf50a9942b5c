#include "utils/module_pin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace NUVEL::UTILS {

namespace {
const char kAnchor = 0;  // an address inside this module
}  // namespace

void pinThisModule() noexcept {
    const void* const here = &kAnchor;
#if defined(_WIN32)
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCWSTR>(here), &module);
#else
    Dl_info info{};
    if (dladdr(here, &info) == 0 || info.dli_fname == nullptr)
        return;
    // Found among the loaded modules (never loaded here) and marked so that no dlclose unloads
    // it; the count this takes is given back, the mark stays.
    if (void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
        dlclose(handle);
#endif
}

}  // namespace NUVEL::UTILS

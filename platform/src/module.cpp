// Loaded modules: GetModuleHandleExW by address, over the dynamic loader.
#include <dlfcn.h>
#include <link.h>

#include "internal.h"

using winshim::detail::TakeFault;

extern "C" BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
    if (module != nullptr)
        *module = nullptr;
    if (auto fault = TakeFault("GetModuleHandleExW")) {
        SetLastError(*fault);
        return FALSE;
    }
    constexpr DWORD kPin = GET_MODULE_HANDLE_EX_FLAG_PIN;
    constexpr DWORD kUnchanged = GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    constexpr DWORD kFromAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    if (module == nullptr || (flags & ~(kPin | kUnchanged | kFromAddress)) != 0 ||
        (flags & (kPin | kUnchanged)) == (kPin | kUnchanged)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((flags & kFromAddress) == 0 || (flags & (kPin | kUnchanged)) == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Dl_info info;
    link_map* map = nullptr;
    if (moduleName == nullptr ||
        dladdr1(moduleName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // The program itself (no name) is never unloaded. A library is found among the loaded ones
    // (never loaded here) and, to pin it, marked so that no dlclose unloads it.
    const bool program = map->l_name == nullptr || map->l_name[0] == '\0';
    void* handle = program ? dlopen(nullptr, RTLD_NOW)
                           : dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD |
                                                     ((flags & kPin) != 0 ? RTLD_NODELETE : 0));
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    dlclose(handle);  // gives back the count dlopen took; a pinned library stays all the same
    *module = reinterpret_cast<HMODULE>(handle);
    return TRUE;
}

// GetModuleHandleExW by address: a pinned library stays loaded after its last dlclose, one looked
// up with its count unchanged does not; the refusals and the injected failure.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>

#include "windows.h"
#include "winshim/control.h"

namespace {

constexpr DWORD kFromAddress = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;

LPCWSTR Address(const void* p) {
    return static_cast<LPCWSTR>(p);
}

bool Loaded() {
    void* handle = dlopen(WINSHIM_MODULE_PROBE, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

// Loads the probe, looks it up by the address of its variable with `flags`, unloads it; true
// when it is still loaded then.
bool StaysLoadedAfterDlclose(DWORD flags) {
    void* library = dlopen(WINSHIM_MODULE_PROBE, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    if (library == nullptr)
        return false;
    HMODULE module = nullptr;
    EXPECT_TRUE(GetModuleHandleExW(flags, Address(dlsym(library, "module_probe_value")), &module));
    EXPECT_NE(module, nullptr);
    dlclose(library);
    return Loaded();
}

TEST(ModuleTest, UnchangedRefcountLeavesTheLibraryToItsOwnerAndPinKeepsIt) {
    ASSERT_FALSE(Loaded());
    EXPECT_FALSE(
        StaysLoadedAfterDlclose(kFromAddress | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT));
    EXPECT_TRUE(StaysLoadedAfterDlclose(kFromAddress | GET_MODULE_HANDLE_EX_FLAG_PIN));
}

TEST(ModuleTest, TheProgramItselfIsFound) {
    static const int inProgram = 1;
    HMODULE module = nullptr;
    EXPECT_TRUE(GetModuleHandleExW(kFromAddress | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                   Address(&inProgram), &module));
    EXPECT_NE(module, nullptr);
}

TEST(ModuleTest, RefusalsAndAnInjectedFailure) {
    static const int inProgram = 1;
    const auto heap = std::make_unique<int>(0);
    struct Row {
        DWORD flags;
        LPCWSTR address;
        DWORD error;
    };
    const Row rows[] = {
        {GET_MODULE_HANDLE_EX_FLAG_PIN, L"tarnwell", ERROR_NOT_SUPPORTED},  // by name
        {kFromAddress, Address(&inProgram), ERROR_NOT_SUPPORTED},           // a counted reference
        {kFromAddress | GET_MODULE_HANDLE_EX_FLAG_PIN |
             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
         Address(&inProgram), ERROR_INVALID_PARAMETER},
        {kFromAddress | GET_MODULE_HANDLE_EX_FLAG_PIN | 0x8u, Address(&inProgram),
         ERROR_INVALID_PARAMETER},
        {kFromAddress | GET_MODULE_HANDLE_EX_FLAG_PIN, Address(heap.get()), ERROR_MOD_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        HMODULE module = reinterpret_cast<HMODULE>(1);
        EXPECT_FALSE(GetModuleHandleExW(row.flags, row.address, &module));
        EXPECT_EQ(GetLastError(), row.error);
        EXPECT_EQ(module, nullptr);
    }
    EXPECT_FALSE(GetModuleHandleExW(kFromAddress | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    Address(&inProgram), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    winshim::InjectFault("GetModuleHandleExW", ERROR_NOT_ENOUGH_MEMORY);
    HMODULE module = nullptr;
    EXPECT_FALSE(GetModuleHandleExW(kFromAddress | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    Address(&inProgram), &module));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    winshim::ClearFaults();
}

}  // namespace

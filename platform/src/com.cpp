// COM apartments (a depth and a kind per thread) and the counting task allocator.
#include <cstdlib>

#include "internal.h"
#include "objbase.h"
#include "winshim/control.h"

namespace winshim {
namespace detail {
namespace {

struct Apartment {
    int depth = 0;
    bool multithreaded = true;
};

thread_local Apartment t_apartment;

}  // namespace
}  // namespace detail

bool InApartment() {
    return detail::t_apartment.depth > 0;
}

}  // namespace winshim

using namespace winshim::detail;

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
    if (auto fault = TakeFault("CoInitializeEx"))
        return static_cast<HRESULT>(*fault);
    if (reserved != nullptr)
        return E_INVALIDARG;
    const bool multithreaded = (coInit & COINIT_APARTMENTTHREADED) == 0;
    Apartment& apartment = t_apartment;
    if (apartment.depth == 0) {
        apartment.depth = 1;
        apartment.multithreaded = multithreaded;
        g_apartmentThreads.fetch_add(1);
        return S_OK;
    }
    if (apartment.multithreaded != multithreaded)
        return RPC_E_CHANGED_MODE;
    ++apartment.depth;
    return S_FALSE;
}

void WINAPI CoUninitialize() {
    Apartment& apartment = t_apartment;
    if (apartment.depth == 0)
        return;
    if (--apartment.depth == 0)
        g_apartmentThreads.fetch_sub(1);
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) {
    if (TakeFault("CoTaskMemAlloc"))
        return nullptr;
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr)
        g_taskMemBlocks.fetch_add(1);
    return block;
}

void WINAPI CoTaskMemFree(LPVOID block) {
    if (block == nullptr)
        return;
    std::free(block);
    g_taskMemBlocks.fetch_sub(1);
}

}  // extern "C"

// COM basics: apartments per thread, the task allocator and the IUnknown interface.
//
// Part of the Linux stand-in for the Windows platform (libwinshim). Apartments are counted per
// thread (CoInitializeEx/CoUninitialize pairs) and the task allocator counts its live blocks;
// winshim/control.h reads both counters so that tests can prove every path releases what it took.
#pragma once

#include "windows.h"

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_ALL = 0x17,
};

inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

inline constexpr IID IID_IUnknown = {0x00000000,
                                     0x0000,
                                     0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

  protected:
    ~IUnknown() = default;
};

extern "C" {

// Enters an apartment on the calling thread: S_OK the first time, S_FALSE when the thread is
// already in an apartment of the same kind (each success needs one CoUninitialize),
// RPC_E_CHANGED_MODE when it is in the other kind (no CoUninitialize then). `reserved` must be null
// (E_INVALIDARG).
HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
// Leaves one level of the calling thread's apartment; does nothing on a thread outside one.
void WINAPI CoUninitialize();

// Creates an object of a registered class: the stand-in registers the audio device enumerator
// (CLSID_MMDeviceEnumerator, mmdeviceapi.h) only. CO_E_NOTINITIALIZED on a thread outside an
// apartment, REGDB_E_CLASSNOTREG for another class, E_NOINTERFACE for an interface the object does
// not have, E_POINTER for a null out-pointer. Can be made to fail by name ("CoCreateInstance").
HRESULT WINAPI
CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object);

// The task allocator: CoTaskMemAlloc gives null when out of memory; CoTaskMemFree accepts null.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes);
void WINAPI CoTaskMemFree(LPVOID block);

}  // extern "C"

// The audio device enumerator and devices by endpoint id, as the stream engine uses them.
//
// Part of the Linux stand-in for the Windows platform (libwinshim). Only the methods the engine
// calls are declared. The devices are those of the simulated audio world (winshim/audio.h).
// Every method can be made to fail by name ("IMMDeviceEnumerator::GetDevice",
// "IMMDevice::Activate", "IMMDevice::GetId") with winshim::InjectFault. Threads: every method may
// be called on any thread inside a COM apartment.
#pragma once

#include "objbase.h"

struct PROPVARIANT;

enum EDataFlow : DWORD { eRender = 0, eCapture = 1, eAll = 2 };

inline constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
inline constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
inline constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
inline constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;

// {BCDE0395-E52F-467C-8E3D-C4579291692E}
inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395,
    0xE52F,
    0x467C,
    {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
// {A95664D2-9614-4F35-A746-DE8DB63617E6}
inline constexpr IID IID_IMMDeviceEnumerator = {0xA95664D2,
                                                0x9614,
                                                0x4F35,
                                                {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
// {D666063F-1587-4E43-81F1-B948E807363F}
inline constexpr IID IID_IMMDevice = {0xD666063F,
                                      0x1587,
                                      0x4E43,
                                      {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};

struct IMMDevice : IUnknown {
    // Activates an interface of the device: IID_IAudioClient or IID_IAudioSessionManager2.
    // AUDCLNT_E_DEVICE_INVALIDATED when the device is no longer present and active,
    // AUDCLNT_E_SERVICE_NOT_RUNNING while the audio service is stopped, E_NOINTERFACE for another
    // interface, E_POINTER for a null out-pointer. `context` and `parameters` are not used.
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid,
                                               DWORD context,
                                               PROPVARIANT* parameters,
                                               void** object) = 0;
    // The endpoint id string, allocated with CoTaskMemAlloc for the caller to free.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) = 0;

  protected:
    ~IMMDevice() = default;
};

struct IMMDeviceEnumerator : IUnknown {
    // The device with the endpoint id `id`: E_NOTFOUND for an id that names no device (also an
    // empty one), E_POINTER for a null argument.
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) = 0;

  protected:
    ~IMMDeviceEnumerator() = default;
};

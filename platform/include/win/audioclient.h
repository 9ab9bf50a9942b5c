// The shared-mode audio client and its capture and render services, as the stream engine uses
// them.
//
// Part of the Linux stand-in for the Windows platform (libwinshim). Only the methods the engine
// calls are declared. Behind them is the simulated audio world (winshim/audio.h): one packet of
// one device period per period while a capture stream runs, render padding drained one period per
// period. Every method can be made to fail by name, "IAudioClient::Initialize",
// "IAudioCaptureClient::GetBuffer" and so on, with winshim::InjectFault.
// Threads: every method may be called on any thread inside a COM apartment.
#pragma once

#include "mmreg.h"
#include "objbase.h"

using REFERENCE_TIME = LONGLONG;  // 100-nanosecond units

enum AUDCLNT_SHAREMODE : DWORD { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };

inline constexpr DWORD AUDCLNT_STREAMFLAGS_CROSSPROCESS = 0x00010000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr DWORD AUDCLNT_STREAMFLAGS_NOPERSIST = 0x00080000;

// Flags of a capture packet.
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
inline constexpr DWORD AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

constexpr HRESULT AudioClientError(DWORD n) {
    return static_cast<HRESULT>(0x88890000u | n);
}
inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = AudioClientError(0x001);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = AudioClientError(0x002);
inline constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = AudioClientError(0x003);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = AudioClientError(0x004);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = AudioClientError(0x005);
inline constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = AudioClientError(0x006);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = AudioClientError(0x007);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = AudioClientError(0x008);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = AudioClientError(0x009);
inline constexpr HRESULT AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED = AudioClientError(0x00E);
inline constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = AudioClientError(0x010);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED = AudioClientError(0x011);
inline constexpr HRESULT AUDCLNT_E_EVENTHANDLE_NOT_SET = AudioClientError(0x014);
inline constexpr HRESULT AUDCLNT_E_RESOURCES_INVALIDATED = AudioClientError(0x026);
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001u);

// {1CB9AD4C-DBFA-4C32-B178-C2F568A703B2}
inline constexpr IID IID_IAudioClient = {0x1CB9AD4C,
                                         0xDBFA,
                                         0x4C32,
                                         {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
// {C8ADBD64-E71E-48A0-A4DE-185C395CD317}
inline constexpr IID IID_IAudioCaptureClient = {0xC8ADBD64,
                                                0xE71E,
                                                0x48A0,
                                                {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
// {F294ACFC-3146-4483-A7BF-ADDCA7C260E2}
inline constexpr IID IID_IAudioRenderClient = {0xF294ACFC,
                                               0x3146,
                                               0x4483,
                                               {0xA7, 0xBF, 0xAD, 0xDC, 0xA7, 0xC2, 0x60, 0xE2}};

// Every method fails with AUDCLNT_E_SERVICE_NOT_RUNNING while the audio service is stopped and
// with AUDCLNT_E_DEVICE_INVALIDATED once the device was disconnected; those are not repeated below.
struct IAudioClient : IUnknown {
    // Opens the stream: shared mode only (AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED), with the device's
    // mix format exactly (AUDCLNT_E_UNSUPPORTED_FORMAT otherwise), flags LOOPBACK (render devices
    // only, else AUDCLNT_E_WRONG_ENDPOINT_TYPE), EVENTCALLBACK, NOPERSIST. The buffer holds at
    // least `bufferDuration` and at least one period, in whole periods.
    // AUDCLNT_E_ALREADY_INITIALIZED on a second call, E_POINTER for a null format.
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE shareMode,
                                                 DWORD streamFlags,
                                                 REFERENCE_TIME bufferDuration,
                                                 REFERENCE_TIME periodicity,
                                                 const WAVEFORMATEX* format,
                                                 LPCGUID sessionGuid) = 0;
    // Buffer size in frames (after Initialize).
    virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) = 0;
    // Frames queued: captured and not yet read, or written and not yet played.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) = 0;
    // The device's mix format, allocated with CoTaskMemAlloc for the caller to free; also before
    // Initialize.
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) = 0;
    // Starts the stream: AUDCLNT_E_NOT_STOPPED when running, AUDCLNT_E_EVENTHANDLE_NOT_SET for an
    // event-driven stream without its event.
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    // Stops the stream; S_FALSE when it was not running.
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Drops what is queued; AUDCLNT_E_NOT_STOPPED while running.
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // The event set once per period while the stream runs (the caller keeps owning it).
    // AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED without EVENTCALLBACK, E_INVALIDARG for a null handle.
    virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) = 0;
    // IID_IAudioCaptureClient (capture or loopback streams), IID_IAudioRenderClient (render
    // streams), IID_IAudioSessionControl; AUDCLNT_E_WRONG_ENDPOINT_TYPE for a client of the other
    // data flow, E_NOINTERFACE for anything else.
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) = 0;

  protected:
    ~IAudioClient() = default;
};

struct IAudioCaptureClient : IUnknown {
    // The oldest captured packet (one device period), with its flags; AUDCLNT_S_BUFFER_EMPTY with
    // 0 frames and a null pointer when none is queued. AUDCLNT_E_OUT_OF_ORDER while the previous
    // packet was not released. The two positions may be null and are set to 0 when given.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data,
                                                UINT32* frames,
                                                DWORD* flags,
                                                UINT64* devicePosition,
                                                UINT64* counterPosition) = 0;
    // Releases the packet: all its frames, or 0 to keep it for the next GetBuffer;
    // AUDCLNT_E_INVALID_SIZE for any other count, AUDCLNT_E_OUT_OF_ORDER without a packet.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) = 0;
    // Frames of the next packet, 0 when none is queued.
    virtual HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) = 0;

  protected:
    ~IAudioCaptureClient() = default;
};

struct IAudioRenderClient : IUnknown {
    // Room for `frames` frames: AUDCLNT_E_BUFFER_TOO_LARGE above the free space (buffer size minus
    // padding), AUDCLNT_E_OUT_OF_ORDER while the previous room was not released.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) = 0;
    // Queues the first `frames` frames written (AUDCLNT_E_INVALID_SIZE above the frames asked for;
    // AUDCLNT_BUFFERFLAGS_SILENT queues silence instead).
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) = 0;

  protected:
    ~IAudioRenderClient() = default;
};

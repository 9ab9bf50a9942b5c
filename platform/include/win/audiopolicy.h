// Audio session control with session events, and the session manager with duck notifications,
// as the stream engine uses them.
//
// Part of the Linux stand-in for the Windows platform (libwinshim). Only the methods the engine
// calls are declared. Notifications arrive asynchronously on the stand-in's notifier thread, which
// holds a reference on the sink while it delivers; unregistering does not wait for a delivery in
// progress. Every method can be made to fail by name ("IAudioSessionControl::Register...").
#pragma once

#include "objbase.h"

enum AudioSessionState : DWORD {
    AudioSessionStateInactive = 0,
    AudioSessionStateActive = 1,
    AudioSessionStateExpired = 2,
};

enum AudioSessionDisconnectReason : DWORD {
    DisconnectReasonDeviceRemoval = 0,
    DisconnectReasonServerShutdown = 1,
    DisconnectReasonFormatChanged = 2,
    DisconnectReasonSessionLogoff = 3,
    DisconnectReasonSessionDisconnected = 4,
    DisconnectReasonExclusiveModeOverride = 5,
};

// {24918ACC-64B3-37C1-8CA9-74A66E9957A8}
inline constexpr IID IID_IAudioSessionEvents = {0x24918ACC,
                                                0x64B3,
                                                0x37C1,
                                                {0x8C, 0xA9, 0x74, 0xA6, 0x6E, 0x99, 0x57, 0xA8}};
// {F4B1A599-7266-4319-A8CA-E70ACB11E8CD}
inline constexpr IID IID_IAudioSessionControl = {0xF4B1A599,
                                                 0x7266,
                                                 0x4319,
                                                 {0xA8, 0xCA, 0xE7, 0x0A, 0xCB, 0x11, 0xE8, 0xCD}};
// {C3B284D4-6D39-4359-B3CF-B56DDB3BB39C}
inline constexpr IID IID_IAudioVolumeDuckNotification = {
    0xC3B284D4,
    0x6D39,
    0x4359,
    {0xB3, 0xCF, 0xB5, 0x6D, 0xDB, 0x3B, 0xB3, 0x9C}};
// {77AA99A0-1BD6-484F-8BC7-2C654C9A9B6F}
inline constexpr IID IID_IAudioSessionManager2 = {0x77AA99A0,
                                                  0x1BD6,
                                                  0x484F,
                                                  {0x8B, 0xC7, 0x2C, 0x65, 0x4C, 0x9A, 0x9B, 0x6F}};

// A sink of session events, implemented by the application.
struct IAudioSessionEvents : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR newName, LPCGUID context) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR newPath, LPCGUID context) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float volume,
                                                            BOOL mute,
                                                            LPCGUID context) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD channelCount,
                                                             float volumes[],
                                                             DWORD changedChannel,
                                                             LPCGUID context) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID groupingParam,
                                                             LPCGUID context) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState state) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    OnSessionDisconnected(AudioSessionDisconnectReason reason) = 0;

  protected:
    ~IAudioSessionEvents() = default;
};

struct IAudioSessionControl : IUnknown {
    // Adds a sink (one reference taken) for the events of this client's session; E_POINTER for
    // null.
    virtual HRESULT STDMETHODCALLTYPE
    RegisterAudioSessionNotification(IAudioSessionEvents* sink) = 0;
    // Removes the sink (its reference released); E_NOTFOUND for a sink that is not registered.
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterAudioSessionNotification(IAudioSessionEvents* sink) = 0;

  protected:
    ~IAudioSessionControl() = default;
};

// A sink of duck notifications, implemented by the application.
struct IAudioVolumeDuckNotification : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE
    OnVolumeDuckNotification(LPCWSTR sessionId, UINT32 countCommunicationSessions) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnVolumeUnduckNotification(LPCWSTR sessionId) = 0;

  protected:
    ~IAudioVolumeDuckNotification() = default;
};

struct IAudioSessionManager2 : IUnknown {
    // Adds a sink (one reference taken) for the duck notifications of the device: with a null
    // session id it receives every duck and unduck of the device; with a session id, only those
    // of that session instance (so an empty string receives none). E_POINTER for a null sink.
    virtual HRESULT STDMETHODCALLTYPE
    RegisterDuckNotification(LPCWSTR sessionId, IAudioVolumeDuckNotification* sink) = 0;
    // Removes the sink (its reference released); E_NOTFOUND for a sink that is not registered.
    virtual HRESULT STDMETHODCALLTYPE
    UnregisterDuckNotification(IAudioVolumeDuckNotification* sink) = 0;

  protected:
    ~IAudioSessionManager2() = default;
};

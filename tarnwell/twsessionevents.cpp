#include "twsessionevents.h"

#include <exception>
#include <string>
#include <string_view>

#include "tw7logger.h"

namespace Tarnwell {

TWSessionNotificationClient* TWSessionNotificationClient::Create(IAudioClient* client,
                                                                 DisconnectCallback callback) {
    auto* created = new TWSessionNotificationClient;
    if (FAILED(created->Initialize(client, std::move(callback)))) {
        created->Destroy();
        created->Release();
        return nullptr;
    }
    return created;
}

HRESULT TWSessionNotificationClient::Initialize(IAudioClient* client, DisconnectCallback callback) {
    {
        std::lock_guard lock(callbackMutex_);
        callback_ = std::move(callback);
    }
    HRESULT hr = client->GetService(IID_IAudioSessionControl, sessionControl_.ReceiveVoid());
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to retrieve audio session control", hr);
        return hr;
    }
    hr = sessionControl_->RegisterAudioSessionNotification(this);
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                L"Unable to register for audio stream notifications", hr);
        return hr;
    }
    return S_OK;
}

void TWSessionNotificationClient::Destroy() {
    // Unregister first, so no new delivery starts; then wait for one in progress by taking the
    // callback's mutex before the callback goes.
    if (sessionControl_) {
        const HRESULT hr = sessionControl_->UnregisterAudioSessionNotification(this);
        if (hr != S_OK) {
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                    L"Unable to unregister for session notifications", hr);
        }
        sessionControl_.Reset();
    }
    DisconnectCallback dropped;  // destroyed after the lock
    std::lock_guard lock(callbackMutex_);
    dropped.swap(callback_);
}

HRESULT STDMETHODCALLTYPE TWSessionNotificationClient::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IAudioSessionEvents)) {
        *object = static_cast<IAudioSessionEvents*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TWSessionNotificationClient::AddRef() {
    return ++references_;
}

ULONG STDMETHODCALLTYPE TWSessionNotificationClient::Release() {
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE TWSessionNotificationClient::OnDisplayNameChanged(LPCWSTR newName,
                                                                            LPCGUID) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnDisplayNameChanged # %s", newName != nullptr ? newName : L"");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TWSessionNotificationClient::OnIconPathChanged(LPCWSTR newPath, LPCGUID) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnIconPathChanged # %s", newPath != nullptr ? newPath : L"");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TWSessionNotificationClient::OnSimpleVolumeChanged(float volume,
                                                                             BOOL,
                                                                             LPCGUID) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnSimpleVolumeChanged # %f", static_cast<double>(volume));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TWSessionNotificationClient::OnChannelVolumeChanged(DWORD channelCount,
                                                                              float[],
                                                                              DWORD,
                                                                              LPCGUID) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnChannelVolumeChanged # %x", static_cast<unsigned>(channelCount));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TWSessionNotificationClient::OnGroupingParamChanged(LPCGUID, LPCGUID) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnGroupingParamChanged");
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TWSessionNotificationClient::OnStateChanged(AudioSessionState state) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnStateChanged # %x", static_cast<unsigned>(state));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
TWSessionNotificationClient::OnSessionDisconnected(AudioSessionDisconnectReason reason) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnSessionDisconnected # %x", static_cast<unsigned>(reason));
    try {
        std::lock_guard lock(callbackMutex_);
        if (callback_)
            callback_(reason);
    } catch (const std::exception& e) {
        // Nothing may leave a notification callback.
        std::wstring what;
        for (const unsigned char c : std::string_view(e.what()))
            what.push_back(static_cast<wchar_t>(c));
        TWTRACE(TW_LEVEL_WARNING, L"Session disconnect callback failed with %s", what.c_str());
    } catch (...) {
        TWTRACE(TW_LEVEL_WARNING, L"Session disconnect callback failed with %s", L"unknown");
    }
    return S_OK;
}

}  // namespace Tarnwell

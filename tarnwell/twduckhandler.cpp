#include "twduckhandler.h"

#include <exception>
#include <memory>
#include <string_view>

#include "tw7logger.h"
#include "twglobals.h"
#include "twtypes.h"

namespace Tarnwell {
namespace {

inline constexpr uint32_t kDuckedCode = 0x700;  // kind 7, inbound position

struct TaskMemFree {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

std::wstring Widen(const char* text) {
    std::wstring wide;
    for (const unsigned char c : std::string_view(text))
        wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

}  // namespace

HRESULT TWDuckHandler::Initialize(IMMDevice* device) {
    HRESULT hr = device->Activate(IID_IAudioSessionManager2, CLSCTX_INPROC_SERVER, nullptr,
                                  sessionManager_.ReceiveVoid());
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                L"Unable to activate render media device audio client", hr);
        return hr;
    }
    LPWSTR id = nullptr;
    hr = device->GetId(&id);
    const std::unique_ptr<wchar_t, TaskMemFree> idBlock(id);
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to get endpoint id", hr);
        return hr;
    }
    endpointId_ = id != nullptr ? id : L"";
    // A null session id asks for the ducks of every session of the device.
    hr = sessionManager_->RegisterDuckNotification(nullptr, this);
    if (hr == E_NOTIMPL) {
        // The platform has no duck notifications: nothing is registered, so Destroy has nothing
        // to unregister.
        TWTRACE(TW_LEVEL_WARNING, L"%s, hr: 0x%x",
                L"Ducking notification not available for render media device", hr);
        sessionManager_.Reset();
        return S_FALSE;
    }
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to register ducking notification", hr);
        return hr;
    }
    TWTRACE(TW_LEVEL_DEBUG, L"Registered for ducking notification: %s", endpointId_.c_str());
    return S_OK;
}

void TWDuckHandler::Destroy() {
    if (!sessionManager_)
        return;
    const HRESULT hr = sessionManager_->UnregisterDuckNotification(this);
    if (hr != S_OK) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to unregister for duck notifications",
                hr);
    }
    sessionManager_.Reset();
}

void TWDuckHandler::OnRendererStarted() {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == kDuckBeforeStart) {
            state_ = kDuckReported;
            post = true;
        }
        started_ = true;
    }
    if (post)
        PostDucked();
}

void TWDuckHandler::OnRendererStopped() {
    std::lock_guard lock(mutex_);
    started_ = false;
    state_ = kDuckNone;
}

uint32_t TWDuckHandler::DuckState() {
    std::lock_guard lock(mutex_);
    return state_;
}

int32_t TWDuckHandler::DuckCount() {
    std::lock_guard lock(mutex_);
    return count_;
}

bool TWDuckHandler::Matches(LPCWSTR sessionId) const {
    const std::wstring_view id = sessionId != nullptr ? sessionId : L"";
    return id.substr(0, endpointId_.size()) == endpointId_;
}

void TWDuckHandler::PostDucked() const {
    NotifyInternalError(sessionId_, kDuckedCode, kTextDucked);  // no engine: nothing to tell
}

HRESULT STDMETHODCALLTYPE TWDuckHandler::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IAudioVolumeDuckNotification)) {
        *object = static_cast<IAudioVolumeDuckNotification*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TWDuckHandler::AddRef() {
    return ++references_;
}

ULONG STDMETHODCALLTYPE TWDuckHandler::Release() {
    const ULONG left = --references_;
    if (left == 0)
        delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE
TWDuckHandler::OnVolumeDuckNotification(LPCWSTR sessionId, UINT32 countCommunicationSessions) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnVolumeDuckNotification # %d - %s",
            static_cast<int>(countCommunicationSessions), sessionId != nullptr ? sessionId : L"");
    try {
        bool post = false;
        if (Matches(sessionId)) {
            std::lock_guard lock(mutex_);
            if (++count_ == 1 && state_ == kDuckNone) {
                state_ = started_ ? kDuckReported : kDuckBeforeStart;
                post = started_;
            }
        }
        if (post)
            PostDucked();
    } catch (const std::exception& e) {
        TWTRACE(TW_LEVEL_WARNING, L"Ducking callback for session failed with %s",
                Widen(e.what()).c_str());
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TWDuckHandler::OnVolumeUnduckNotification(LPCWSTR sessionId) {
    TWTRACE(TW_LEVEL_DEBUG, L"OnVolumeUnduckNotification # %s",
            sessionId != nullptr ? sessionId : L"");
    try {
        if (Matches(sessionId)) {
            std::lock_guard lock(mutex_);
            if (count_ > 0 && --count_ == 0)
                state_ = kDuckNone;
        }
    } catch (const std::exception& e) {
        TWTRACE(TW_LEVEL_WARNING, L"Unducking callback for session failed with %s",
                Widen(e.what()).c_str());
    }
    return S_OK;
}

}  // namespace Tarnwell

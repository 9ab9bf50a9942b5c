// The stand-in's device enumerator (and CoCreateInstance for it), devices, session controls and
// session managers. Each call checks an injected failure by its name first.
#include <algorithm>
#include <string>

#include "audio_world.h"
#include "src/internal.h"
#include "unknown.h"
#include "winshim/control.h"

namespace winshim::sim {
namespace {

class SessionControl final : public CountedUnknown<IAudioSessionControl, IID_IAudioSessionControl> {
  public:
    explicit SessionControl(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* sink) override {
        WINSHIM_SIM_FAULT("IAudioSessionControl::RegisterAudioSessionNotification");
        if (sink == nullptr)
            return E_POINTER;
        std::lock_guard lock(GetWorld().lock);
        if (GetWorld().serviceStopped)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        sink->AddRef();
        stream_->sinks.push_back(sink);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE
    UnregisterAudioSessionNotification(IAudioSessionEvents* sink) override {
        WINSHIM_SIM_FAULT("IAudioSessionControl::UnregisterAudioSessionNotification");
        {
            std::lock_guard lock(GetWorld().lock);
            auto it = std::find(stream_->sinks.begin(), stream_->sinks.end(), sink);
            if (sink == nullptr || it == stream_->sinks.end())
                return E_NOTFOUND;
            stream_->sinks.erase(it);
        }
        sink->Release();  // a delivery in progress holds its own reference: no wait for it
        return S_OK;
    }

  private:
    const std::shared_ptr<Stream> stream_;
};

class SessionManager final
    : public CountedUnknown<IAudioSessionManager2, IID_IAudioSessionManager2> {
  public:
    explicit SessionManager(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    HRESULT STDMETHODCALLTYPE
    RegisterDuckNotification(LPCWSTR sessionId, IAudioVolumeDuckNotification* sink) override {
        WINSHIM_SIM_FAULT("IAudioSessionManager2::RegisterDuckNotification");
        if (sink == nullptr)
            return E_POINTER;
        std::lock_guard lock(GetWorld().lock);
        if (GetWorld().serviceStopped)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        sink->AddRef();
        DuckSink entry{std::nullopt, sink};
        if (sessionId != nullptr)
            entry.sessionId = std::wstring(sessionId);
        device_->duckSinks.push_back(entry);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE
    UnregisterDuckNotification(IAudioVolumeDuckNotification* sink) override {
        WINSHIM_SIM_FAULT("IAudioSessionManager2::UnregisterDuckNotification");
        {
            std::lock_guard lock(GetWorld().lock);
            auto& sinks = device_->duckSinks;
            auto it = std::find_if(sinks.begin(), sinks.end(),
                                   [sink](const DuckSink& e) { return e.sink == sink; });
            if (sink == nullptr || it == sinks.end())
                return E_NOTFOUND;
            sinks.erase(it);
        }
        sink->Release();  // a delivery in progress holds its own reference: no wait for it
        return S_OK;
    }

  private:
    const std::shared_ptr<Device> device_;
};

class MMDevice final : public CountedUnknown<IMMDevice, IID_IMMDevice> {
  public:
    explicit MMDevice(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid,
                                       DWORD /*context*/,
                                       PROPVARIANT* /*parameters*/,
                                       void** object) override {
        WINSHIM_SIM_FAULT("IMMDevice::Activate");
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        std::lock_guard lock(GetWorld().lock);
        if (GetWorld().serviceStopped)
            return AUDCLNT_E_SERVICE_NOT_RUNNING;
        if (device_->removed || device_->config.state != DEVICE_STATE_ACTIVE)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (iid == IID_IAudioClient) {
            auto stream = std::make_shared<Stream>();
            stream->device = device_;
            device_->streams.push_back(stream);
            *object = NewAudioClient(std::move(stream));
            return S_OK;
        }
        if (iid == IID_IAudioSessionManager2) {
            *object = static_cast<IAudioSessionManager2*>(new SessionManager(device_));
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        WINSHIM_SIM_FAULT("IMMDevice::GetId");
        if (id == nullptr)
            return E_POINTER;
        const std::wstring& text = device_->config.id;  // fixed for the device's life
        auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
        if (copy == nullptr)
            return E_OUTOFMEMORY;
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = L'\0';
        *id = copy;
        return S_OK;
    }

  private:
    const std::shared_ptr<Device> device_;
};

class DeviceEnumerator final : public CountedUnknown<IMMDeviceEnumerator, IID_IMMDeviceEnumerator> {
  public:
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        WINSHIM_SIM_FAULT("IMMDeviceEnumerator::GetDevice");
        if (id == nullptr || device == nullptr)
            return E_POINTER;
        *device = nullptr;
        std::lock_guard lock(GetWorld().lock);
        auto& devices = GetWorld().devices;
        auto it = devices.find(id);
        if (it == devices.end())
            return E_NOTFOUND;
        *device = new MMDevice(it->second);
        return S_OK;
    }
};

}  // namespace

IAudioSessionControl* NewSessionControl(std::shared_ptr<Stream> stream) {
    return new SessionControl(std::move(stream));
}

}  // namespace winshim::sim

extern "C" HRESULT WINAPI
CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*context*/, REFIID iid, LPVOID* object) {
    if (auto fault = winshim::detail::TakeFault("CoCreateInstance"))
        return static_cast<HRESULT>(*fault);
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!winshim::InApartment())
        return CO_E_NOTINITIALIZED;
    if (outer != nullptr || !(clsid == CLSID_MMDeviceEnumerator))
        return REGDB_E_CLASSNOTREG;
    auto* enumerator = new winshim::sim::DeviceEnumerator;
    const HRESULT hr = enumerator->QueryInterface(iid, object);
    enumerator->Release();
    return hr;
}

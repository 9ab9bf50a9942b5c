// The endpoint factory.
#include "endpointprovider.h"

#include <memory>
#include <stdexcept>

#include "mediadevicecapturer.h"
#include "mediadevicerenderer.h"
#include "sorvadevicecapturer.h"
#include "sorvadevicerenderer.h"
#include "tw7logger.h"
#include "twcom.h"

namespace Tarnwell::EndpointProvider {
namespace {

// Looks the device up by its endpoint id. On S_OK *device holds a referenced device, or null.
HRESULT GetMediaDevice(const EndpointDesc& desc, IMMDevice** device) {
    TWComPtr<IMMDeviceEnumerator> enumerator;  // released on every path
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMMDeviceEnumerator, enumerator.ReceiveVoid());
    if (hr != S_OK) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to instantiate device enumerator", hr);
        return hr;
    }
    if (!enumerator) {
        *device = nullptr;
        return S_OK;
    }
    hr = enumerator->GetDevice(desc.deviceId.c_str(), device);
    if (hr != S_OK) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to get device by Id %s. ErrorRes: 0x%x",
                desc.deviceId.c_str(), hr);
        return hr;
    }
    return S_OK;
}

// The device of a device kind, or null with the lookup's result in *result (S_OK when no device
// came back).
TWComPtr<IMMDevice> FindDevice(const EndpointDesc& desc, HRESULT* result) {
    IMMDevice* raw = nullptr;
    *result = GetMediaDevice(desc, &raw);
    TWComPtr<IMMDevice> device(raw);
    if (*result != S_OK)
        device.Reset();
    return device;
}

}  // namespace

ICapturer* CreateCapturer(const EndpointDesc& desc, uint32_t direction) {
    switch (desc.kind) {
        case EP_CAP_MEDIADEVICE_MIC:
        case EP_CAP_MEDIADEVICE_LOOP: {
            const bool loopback = desc.kind == EP_CAP_MEDIADEVICE_LOOP;
            HRESULT hr = S_OK;
            TWComPtr<IMMDevice> device = FindDevice(desc, &hr);
            if (device) {
                auto capturer =
                    std::make_unique<MediaDeviceCapturer>(direction, device.Get(), loopback);
                (void)device.Detach();  // the endpoint holds the reference now
                return capturer.release();
            }
            if (loopback)
                TWTRACE(TW_LEVEL_ERROR,
                        L"Unable to create EP_CAP_MEDIADEVICE_LOOP, id: %s, err: %x",
                        desc.deviceId.c_str(), hr);
            else
                TWTRACE(TW_LEVEL_ERROR, L"Unable to create EP_CAP_MEDIADEVICE_MIC, id: %s, err: %x",
                        desc.deviceId.c_str(), hr);
            return nullptr;
        }
        case EP_CAP_SORVADEVICE:
            return new SorvaDeviceCapturer(direction);
        case EP_CAP_FILE:
            TWTRACE(TW_LEVEL_ERROR, L"Unable to create EP_CAP_FILE");
            throw std::logic_error("No implemented EP_CAP_FILE");
        default:
            return nullptr;
    }
}

IRenderer* CreateRenderer(const EndpointDesc& desc, uint32_t direction) {
    switch (desc.kind) {
        case EP_REND_MEDIADEVICE: {
            HRESULT hr = S_OK;
            TWComPtr<IMMDevice> device = FindDevice(desc, &hr);
            if (device) {
                auto renderer = std::make_unique<MediaDeviceRenderer>(direction, device.Get());
                (void)device.Detach();
                return renderer.release();
            }
            TWTRACE(TW_LEVEL_ERROR, L"Unable to create EP_REND_MEDIADEVICE, id: %s, err: %x",
                    desc.deviceId.c_str(), hr);
            return nullptr;
        }
        case EP_REND_SORVADEVICE:
            return new SorvaDeviceRenderer(direction);
        case EP_REND_FILE:
            TWTRACE(TW_LEVEL_ERROR, L"Unable to create EP_REND_FILE");
            throw std::logic_error("No implemented EP_REND_FILE");
        default:
            return nullptr;
    }
}

}  // namespace Tarnwell::EndpointProvider

#include "mediadeviceclient.h"

#include "tw7logger.h"
#include "twmixformat.h"

namespace Tarnwell {

HRESULT OpenMediaDeviceClient(IMMDevice* device,
                              const MediaClientTexts& texts,
                              TWComPtr<IAudioClient>& client,
                              std::unique_ptr<TWWaveFormat>& format) {
    if (device == nullptr)
        return E_POINTER;
    HRESULT hr =
        device->Activate(IID_IAudioClient, CLSCTX_INPROC_SERVER, nullptr, client.ReceiveVoid());
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", texts.activate, hr);
        return hr;
    }
    WAVEFORMATEX* mix = nullptr;
    hr = client->GetMixFormat(&mix);
    if (hr == S_OK)
        hr = CheckMixFormat(mix);
    if (hr != S_OK) {
        CoTaskMemFree(mix);
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", texts.mixFormat, hr);
        return hr;
    }
    format = std::make_unique<TWWaveFormat>(mix);
    return S_OK;
}

}  // namespace Tarnwell

// The first steps of both device endpoints' Initialize: the device's audio client, activated
// in-process, and its mix format, checked before anything reads it (twmixformat.h).
//
// Threads: the caller's (the dispatcher thread, from an endpoint's Initialize).
// Ownership: the audio client and the format go to the caller's fields; nothing is kept here.
#pragma once

#include <memory>

#include "twcom.h"
#include "twglobals.h"
#include "twplatform.h"

namespace Tarnwell {

// The texts of the two failure traces, which name the endpoint.
struct MediaClientTexts {
    const wchar_t* activate;
    const wchar_t* mixFormat;
};

// E_POINTER (untraced) without a device. Activates the device's IAudioClient into `client`; a
// negative result is traced at error level as "%s, hr: 0x%x" with `texts.activate` and returned.
// Then GetMixFormat: a result other than S_OK, or a mix format that CheckMixFormat refuses, is
// traced at error level as "%s, hr: 0x%x" with `texts.mixFormat` and returned (the block freed).
// Otherwise `format` takes the mix format over and the result is S_OK. On a failure `client`
// keeps what was activated, for the endpoint's Destroy to release.
HRESULT OpenMediaDeviceClient(IMMDevice* device,
                              const MediaClientTexts& texts,
                              TWComPtr<IAudioClient>& client,
                              std::unique_ptr<TWWaveFormat>& format);

}  // namespace Tarnwell

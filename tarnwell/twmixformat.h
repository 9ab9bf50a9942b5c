// Checks of a device's mix format before anything reads it.
//
// The audio client hands out its mix format as a block of 18 bytes plus cbSize; an extensible
// format's sub-format lies beyond the first 18 bytes and may only be read when cbSize covers it.
// A device endpoint refuses a format that its frame arithmetic cannot rely on: no channels, no
// rate, no block align, sample bits other than 8, 16, 24 or 32 (32 for float), a block align
// other than channels x bits / 8, an unknown format tag or sub-format. Bytes per frame are the
// block align of a format that passed.
// Threads: any (pure function).
#pragma once

#include "twplatform.h"

namespace Tarnwell {

// The result for a refused mix format (AUDCLNT_E_UNSUPPORTED_FORMAT).
inline constexpr HRESULT kMixFormatUnsupported = static_cast<HRESULT>(0x88890008u);

// S_OK when `format` can be used; E_POINTER for null; kMixFormatUnsupported otherwise.
HRESULT CheckMixFormat(const WAVEFORMATEX* format);

}  // namespace Tarnwell

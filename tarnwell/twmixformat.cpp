// Checks of a device's mix format.
#include "twmixformat.h"

#include <cstddef>
#include <cstring>

namespace Tarnwell {
namespace {

// {00000001-0000-0010-8000-00AA00389B71} and {00000003-...}: PCM and IEEE float sub-formats.
constexpr GUID kSubtypePcm = {0x00000001,
                              0x0000,
                              0x0010,
                              {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003,
                                0x0000,
                                0x0010,
                                {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

constexpr WORD kExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);  // 22

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

}  // namespace

HRESULT CheckMixFormat(const WAVEFORMATEX* format) {
    if (format == nullptr)
        return E_POINTER;
    const WAVEFORMATEX& f = *format;
    bool isFloat = false;
    switch (f.wFormatTag) {
        case WAVE_FORMAT_PCM:
            break;
        case WAVE_FORMAT_IEEE_FLOAT:
            isFloat = true;
            break;
        case WAVE_FORMAT_EXTENSIBLE: {
            if (f.cbSize < kExtensibleExtra)
                return kMixFormatUnsupported;  // the sub-format lies beyond the block
            GUID sub;
            std::memcpy(&sub,
                        reinterpret_cast<const unsigned char*>(format) +
                            offsetof(WAVEFORMATEXTENSIBLE, SubFormat),
                        sizeof sub);
            if (SameGuid(sub, kSubtypeFloat))
                isFloat = true;
            else if (!SameGuid(sub, kSubtypePcm))
                return kMixFormatUnsupported;
            break;
        }
        default:
            return kMixFormatUnsupported;
    }
    if (f.nChannels == 0 || f.nSamplesPerSec == 0 || f.nBlockAlign == 0)
        return kMixFormatUnsupported;
    const WORD bits = f.wBitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return kMixFormatUnsupported;
    if (isFloat && bits != 32)
        return kMixFormatUnsupported;
    if (f.nBlockAlign != static_cast<unsigned>(f.nChannels) * bits / 8)
        return kMixFormatUnsupported;
    return S_OK;
}

}  // namespace Tarnwell

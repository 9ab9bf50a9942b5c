#include "twsampleconverter.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Tarnwell {

namespace {

constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 384000;
constexpr uint32_t kKnownSpeakers = 0x3FFFF;  // the 18 speaker positions of a channel mask

float Decode(SampleFormat format, const uint8_t* p) {
    switch (format) {
        case SampleFormat::U8:
            return (static_cast<float>(p[0]) - 128.0f) * (1.0f / 128.0f);
        case SampleFormat::S16: {
            int16_t v;
            std::memcpy(&v, p, sizeof v);
            return static_cast<float>(v) * (1.0f / 32768.0f);
        }
        case SampleFormat::S24: {
            // Sign-extend the three little-endian bytes through the top of a 32-bit word.
            const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) |
                               (static_cast<uint32_t>(p[1]) << 16) |
                               (static_cast<uint32_t>(p[2]) << 24);
            return static_cast<float>(static_cast<int32_t>(u)) * (1.0f / 2147483648.0f);
        }
        case SampleFormat::S32: {
            int32_t v;
            std::memcpy(&v, p, sizeof v);
            return static_cast<float>(v) * (1.0f / 2147483648.0f);
        }
        case SampleFormat::F32: {
            float v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        case SampleFormat::Unknown:
            break;
    }
    return 0.0f;
}

// v scaled by 2^(bits-1), rounded half away from zero and saturated; NaN gives 0.
int64_t Quantize(float v, uint32_t bits) {
    if (std::isnan(v))
        return 0;
    const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const double scaled = std::round(static_cast<double>(v) * top);
    if (scaled >= top)
        return static_cast<int64_t>(top) - 1;
    if (scaled < -top)
        return -static_cast<int64_t>(top);
    return static_cast<int64_t>(scaled);
}

void Encode(const PcmFormat& format, float v, uint8_t* p) {
    switch (format.format) {
        case SampleFormat::U8:
            p[0] = static_cast<uint8_t>(Quantize(v, 8) + 128);
            return;
        case SampleFormat::S16: {
            const auto s = static_cast<int16_t>(Quantize(v, 16));
            std::memcpy(p, &s, sizeof s);
            return;
        }
        case SampleFormat::S24: {
            const auto u = static_cast<uint32_t>(Quantize(v, 24));
            p[0] = static_cast<uint8_t>(u);
            p[1] = static_cast<uint8_t>(u >> 8);
            p[2] = static_cast<uint8_t>(u >> 16);
            return;
        }
        case SampleFormat::S32: {
            // With 24 valid bits the value sits in the top three bytes and the low byte is 0.
            const uint32_t shift = 32 - format.validBits;
            const auto u = static_cast<uint32_t>(Quantize(v, format.validBits)) << shift;
            std::memcpy(p, &u, sizeof u);
            return;
        }
        case SampleFormat::F32:
            std::memcpy(p, &v, sizeof v);
            return;
        case SampleFormat::Unknown:
            break;
    }
}

// The speaker bit of channel `index` of a mask (its index-th set bit).
uint32_t SpeakerOf(uint32_t mask, uint32_t index) {
    for (uint32_t i = 0; i < index; ++i)
        mask &= mask - 1;
    return mask & (~mask + 1);
}

}  // namespace

uint32_t StandardChannelMask(uint32_t channels) {
    switch (channels) {
        case 1:
            return SPEAKER_FRONT_CENTER;
        case 2:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        case 3:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER;
        case 4:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT |
                   SPEAKER_BACK_RIGHT;
        case 5:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
                   SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
        case 6:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
                   SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
        case 7:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
                   SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT |
                   SPEAKER_BACK_CENTER;
        case 8:
            return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
                   SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT |
                   SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
        default:
            return 0;
    }
}

const wchar_t* CheckWaveFormat(const WAVEFORMATEX* wf, PcmFormat& out) {
    out = PcmFormat{};
    if (wf == nullptr)
        return L"no format";
    if (wf->nChannels < 1 || wf->nChannels > kMaxChannels)
        return L"unsupported channel count";
    if (wf->nSamplesPerSec < kMinRate || wf->nSamplesPerSec > kMaxRate)
        return L"unsupported sample rate";
    const uint32_t bits = wf->wBitsPerSample;
    uint32_t validBits = bits;
    uint32_t mask = 0;
    bool isFloat = false;
    switch (wf->wFormatTag) {
        case WAVE_FORMAT_PCM:
            break;
        case WAVE_FORMAT_IEEE_FLOAT:
            isFloat = true;
            break;
        case WAVE_FORMAT_EXTENSIBLE: {
            if (wf->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
                return L"extensible format without its extension";
            const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wf);
            if (IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
                isFloat = true;
            else if (!IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
                return L"unsupported sub-format";
            if (ext->Samples.wValidBitsPerSample != 0)
                validBits = ext->Samples.wValidBitsPerSample;
            mask = ext->dwChannelMask;
            break;
        }
        default:
            return L"unsupported format tag";
    }
    if (isFloat) {
        if (bits != 32 || validBits != 32)
            return L"unsupported float sample size";
        out.format = SampleFormat::F32;
    } else {
        switch (bits) {
            case 8:
                out.format = SampleFormat::U8;
                break;
            case 16:
                out.format = SampleFormat::S16;
                break;
            case 24:
                out.format = SampleFormat::S24;
                break;
            case 32:
                out.format = SampleFormat::S32;
                break;
            default:
                return L"unsupported integer sample size";
        }
        if (validBits != bits && !(bits == 32 && validBits == 24))
            return L"unsupported valid bits";
    }
    if (mask != 0 && ((mask & ~kKnownSpeakers) != 0 ||
                      static_cast<uint32_t>(std::popcount(mask)) != wf->nChannels))
        return L"channel mask does not match the channels";
    out.channels = wf->nChannels;
    out.rate = wf->nSamplesPerSec;
    out.bytesPerSample = bits / 8;
    out.validBits = validBits;
    out.channelMask = mask != 0 ? mask : StandardChannelMask(wf->nChannels);
    if (wf->nBlockAlign != out.FrameBytes())
        return L"block align does not match the sample size";
    if (wf->nAvgBytesPerSec != out.rate * out.FrameBytes())
        return L"byte rate does not match the block align";
    return nullptr;
}

SampleConverter::SampleConverter(const PcmFormat& in, const PcmFormat& out) : in_(in), out_(out) {
    const uint32_t m = in.channels;
    const uint32_t n = out.channels;
    if (m == 0 || n == 0 || m > kMaxChannels || n > kMaxChannels)
        return;
    sameLayout_ = m == n && in.channelMask == out.channelMask;
    if (n == 1) {
        for (uint32_t i = 0; i < m; ++i)
            weights_[0][i] = 1.0f / static_cast<float>(m);
        return;
    }
    if (m == 1) {
        for (uint32_t o = 0; o < n; ++o)
            weights_[o][0] = 1.0f;
        return;
    }
    // Inputs whose speaker the output lacks feed every output without a matching input; with no
    // such inputs, those outputs take the average of all inputs.
    uint32_t unmatchedInputs = 0;
    for (uint32_t i = 0; i < m; ++i)
        if ((SpeakerOf(in.channelMask, i) & out.channelMask) == 0)
            unmatchedInputs |= 1u << i;
    const uint32_t pool = unmatchedInputs != 0 ? unmatchedInputs : (1u << m) - 1;
    const float share = 1.0f / static_cast<float>(std::popcount(pool));
    for (uint32_t o = 0; o < n; ++o) {
        const uint32_t speaker = SpeakerOf(out.channelMask, o);
        bool matched = false;
        for (uint32_t i = 0; i < m; ++i) {
            if (SpeakerOf(in.channelMask, i) == speaker) {
                weights_[o][i] = 1.0f;
                matched = true;
            }
        }
        if (!matched)
            for (uint32_t i = 0; i < m; ++i)
                if ((pool >> i) & 1u)
                    weights_[o][i] = share;
    }
}

uint32_t SampleConverter::Convert(uint32_t frames,
                                  const void* in,
                                  uint32_t inBytes,
                                  void* out,
                                  uint32_t outBytes) const {
    const uint64_t inFrame = in_.FrameBytes();
    const uint64_t outFrame = out_.FrameBytes();
    if (frames == 0 || inFrame == 0 || outFrame == 0 || in == nullptr || out == nullptr ||
        frames * inFrame > inBytes || frames * outFrame > outBytes)
        return 0;
    const auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    const uint32_t m = in_.channels;
    const uint32_t n = out_.channels;
    std::array<float, kMaxChannels> x{};
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t i = 0; i < m; ++i)
            x[i] = Decode(in_.format, src + i * in_.bytesPerSample);
        for (uint32_t o = 0; o < n; ++o) {
            float y;
            if (sameLayout_) {
                y = x[o];
            } else {
                y = 0.0f;
                // Zero shares are skipped, so a NaN in a channel that does not feed this output
                // stays out of it.
                for (uint32_t i = 0; i < m; ++i)
                    if (weights_[o][i] != 0.0f)
                        y += weights_[o][i] * x[i];
            }
            Encode(out_, y, dst + o * out_.bytesPerSample);
        }
        src += inFrame;
        dst += outFrame;
    }
    return frames;
}

}  // namespace Tarnwell

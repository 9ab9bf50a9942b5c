#include "twaudiofileencoder.h"

#include "tw7logger.h"
#include "twstring.h"

namespace Tarnwell {

namespace {

// libsndfile's major format WAV with 32-bit IEEE float samples.
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

SNDFILE* OpenForWriting(const std::wstring& path, SF_INFO* info) {
#if defined(_WIN32)  // sf_open reads a narrow path in the code page there, not as UTF-8
    return sf_wchar_open(path.c_str(), SFM_WRITE, info);
#else
    return sf_open(ToUtf8(path).c_str(), SFM_WRITE, info);
#endif
}

}  // namespace

WavEncoder::~WavEncoder() {
    if (file_ != nullptr)
        Close();
}

HRESULT WavEncoder::Create(const std::wstring& path, const WAVEFORMATEX* format, void*) {
    if (file_ != nullptr)
        Close();
    if (&path != &path_)
        path_ = path;
    if (format == nullptr) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to create recording file(%s). Error code: %d.(%S)",
                path_.c_str(), SF_ERR_UNRECOGNISED_FORMAT,
                sf_error_number(SF_ERR_UNRECOGNISED_FORMAT));
        return E_FAIL;
    }
    SF_INFO info{};
    info.frames = 0;
    info.samplerate = static_cast<int>(format->nSamplesPerSec);
    info.channels = format->nChannels;
    info.format = kWavFloat;
    info.sections = 0;
    info.seekable = 0;
    file_ = OpenForWriting(path_, &info);
    if (file_ == nullptr) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to create recording file(%s). Error code: %d.(%S)",
                path_.c_str(), sf_error(nullptr), sf_strerror(nullptr));
        return E_FAIL;
    }
    headerInterval_ = static_cast<sf_count_t>(format->nSamplesPerSec) * format->nChannels;
    sinceHeader_ = 0;
    TWTRACE(TW_LEVEL_DEBUG, L"Recording file(%s) opened.", path_.c_str());
    return S_OK;
}

HRESULT WavEncoder::Write(const float* samples, uint32_t count) {
    if (file_ == nullptr)
        return E_FAIL;
    const sf_count_t written = sf_write_float(file_, samples, count);
    sinceHeader_ += written;
    if (sinceHeader_ >= headerInterval_) {
        sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        sinceHeader_ = 0;
    }
    return written == static_cast<sf_count_t>(count) ? S_OK : E_FAIL;
}

HRESULT WavEncoder::Close() {
    if (file_ == nullptr) {
        // Nothing open (Create failed, or the file was closed): libsndfile refuses the null
        // handle and names the error.
        sf_close(nullptr);
        TWTRACE(TW_LEVEL_ERROR, L"Unable to close recording file(%s). Error code: %d.(%S)",
                path_.c_str(), sf_error(nullptr), sf_strerror(nullptr));
        return E_FAIL;
    }
    const int error = sf_close(file_);
    file_ = nullptr;
    if (error != 0) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to close recording file(%s). Error code: %d.(%S)",
                path_.c_str(), error, sf_error_number(error));
        return E_FAIL;
    }
    TWTRACE(TW_LEVEL_DEBUG, L"Recording file(%s) closed.", path_.c_str());
    return S_OK;
}

}  // namespace Tarnwell

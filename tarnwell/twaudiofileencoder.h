// Recording files: the abstract encoder a recording session writes through, and its WAV form.
//
// A WavEncoder writes one RIFF/WAVE file of 32-bit float samples (libsndfile's WAV | FLOAT) with
// the rate and channel count of a wave format. The header is rewritten after about every second
// of audio written, so a file stays readable, with at most the last second missing, when the
// process ends without closing it.
//
// Threads and ownership: the recording session owns its encoders through shared pointers. Create
// and Close run on the engine's dispatcher thread, Write on the recording worker thread, never at
// the same time (the worker is joined before Close). The destructor closes a file still open.
#pragma once

#include <cstdint>
#include <string>

#include <sndfile.h>

#include "cmnutils.h"
#include "twplatform.h"

namespace Tarnwell {

class IAudioFileEncoder {
  public:
    virtual ~IAudioFileEncoder() = default;

    // Opens `path` for writing with the rate and channel count of `format`. `reserved` is not
    // read. S_OK or E_FAIL (traced).
    virtual HRESULT Create(const std::wstring& path,
                           const WAVEFORMATEX* format,
                           void* reserved) = 0;

    // Appends `count` samples (values, interleaved: 2 x frames for a stereo file). S_OK when all
    // were written, else E_FAIL (not traced: the caller reports it).
    virtual HRESULT Write(const float* samples, uint32_t count) = 0;

    // Closes the file, which completes its header. S_OK or E_FAIL (traced); E_FAIL also when no
    // file is open.
    virtual HRESULT Close() = 0;
};

class WavEncoder final : public IAudioFileEncoder, public CmnUtils::NonCopyMovable {
  public:
    WavEncoder() = default;
    ~WavEncoder() override;

    // A file already open is closed first.
    HRESULT Create(const std::wstring& path, const WAVEFORMATEX* format, void* reserved) override;
    HRESULT Write(const float* samples, uint32_t count) override;
    HRESULT Close() override;

  private:
    SNDFILE* file_ = nullptr;        // null until Create succeeds and again after Close
    std::wstring path_;              // for the traces
    sf_count_t headerInterval_ = 0;  // samples between two header updates: one second
    sf_count_t sinceHeader_ = 0;     // samples written since the last header update
};

}  // namespace Tarnwell

// The calling thread's registration as an "Audio" task of the multimedia class scheduler, for the
// lifetime of the object: made on construction, reverted on destruction. A refused registration
// is traced at error level as "Unable to enable MMCSS on <worker>: %d" with the last error, and
// the thread goes on unregistered.
//
// Threads: made and destroyed on the worker thread that it registers (a stream or recording
// session's worker). Owns the registration's handle.
#pragma once

#include "tw7logger.h"
#include "twplatform.h"

namespace Tarnwell {

class TWScopedMmcss {
  public:
    // `worker` names the thread's function in the failure trace.
    explicit TWScopedMmcss(const wchar_t* worker) {
        DWORD taskIndex = 0;
        handle_ = AvSetMmThreadCharacteristicsW(L"Audio", &taskIndex);
        if (handle_ == nullptr)
            TWTRACE(TW_LEVEL_ERROR, L"Unable to enable MMCSS on %s: %d", worker,
                    static_cast<int>(GetLastError()));
    }
    ~TWScopedMmcss() {
        if (handle_ != nullptr)
            AvRevertMmThreadCharacteristics(handle_);
    }
    TWScopedMmcss(const TWScopedMmcss&) = delete;
    TWScopedMmcss& operator=(const TWScopedMmcss&) = delete;

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace Tarnwell

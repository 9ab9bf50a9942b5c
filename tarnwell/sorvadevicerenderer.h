// Render endpoint over the virtual audio driver: writes the cleaned microphone signal that
// programs then record from the driver's virtual microphone (the outbound direction's renderer),
// one overlapped write per Render, waited for at most 3 ms.
//
// Threads: Initialize, Start, Stop, Destroy and destruction on the dispatcher thread; Render on
// the session's worker thread; the watch's looks on the system's timer thread. Render returns
// only once the driver has finished with its buffer and its overlapped record (a cancelled write
// is waited for). Writes that the driver keeps refusing report the lost device (TWLostDevice,
// 0x20000 outbound); a write it holds past the wait is no answer, and a driver that answers no
// write for about a second is reported the same way (the watch).
// Owns its device handle, write event, format and watch.
#pragma once

#include <cstdint>

#include "sorvadevice.h"
#include "twendpoint.h"
#include "twhandle.h"
#include "twlostdevice.h"

namespace Tarnwell {

class SorvaDeviceRenderer final : public IRenderer, private SorvaDevice {
  public:
    explicit SorvaDeviceRenderer(uint32_t direction) : SorvaDevice(false), direction_(direction) {}
    // Sends "render released" when the device is open; closes the event and the device.
    ~SorvaDeviceRenderer() override;

    HRESULT Initialize(uint32_t sessionId) override;
    void Destroy() override;
    TWWaveFormat* GetFormat() override { return Format(); }
    HRESULT Render(const void* buffer, uint32_t frames) override;
    HRESULT Start() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }

  private:
    // The outcome of a write that the driver answered, S_OK or the failed call's result: counts
    // towards a lost device or ends a run of failures. S_OK or E_FAIL, for Render to return.
    HRESULT Answered(HRESULT result);
    static void WatchLook(void* self);

    const uint32_t direction_;
    TWScopedHandle writeEvent_{nullptr};  // manual reset; the write's completion
    uint32_t sessionId_ = 0;
    TWLostDevice lost_{direction_, TWLostDevice::Side::kRender};
    TWDriverWatch watch_;  // last: its looks use the members above
};

}  // namespace Tarnwell

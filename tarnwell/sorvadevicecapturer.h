// Capture endpoint over the virtual audio driver: reads what programs play into the driver's
// virtual speaker (the inbound direction's capturer), at most 10 ms of 48 kHz stereo 16-bit PCM
// per read, as the driver paces it.
//
// Threads: Initialize, Start, Stop, Destroy and destruction on the dispatcher thread; ReadBuffer
// on the session's worker thread; the watch's looks on the system's timer thread. Stop and Destroy
// end a read blocked in the driver, also one that starts while they run; while stopped, reads
// return at once without a block. Reads that keep failing (not cancelled by Stop or Destroy)
// report the lost device (TWLostDevice, 0x300 inbound), and so does a driver that answers no read
// for about a second: the watch then ends the read the driver holds (cancelled from the timer
// thread, as Stop cancels it), so that no read blocks the worker much longer than that.
// Owns its device handle and format (SorvaDevice) and its watch.
#pragma once

#include <atomic>
#include <cstdint>

#include "sorvadevice.h"
#include "twendpoint.h"
#include "twlostdevice.h"
#include "twtracelimit.h"

namespace Tarnwell {

class SorvaDeviceCapturer final : public ICapturer, private SorvaDevice {
  public:
    explicit SorvaDeviceCapturer(uint32_t direction) : SorvaDevice(true), direction_(direction) {}
    // Ends a pending read, sends "capture released" when the device is open, closes it.
    ~SorvaDeviceCapturer() override;

    HRESULT Initialize(uint32_t sessionId) override;
    void Destroy() override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT ReadBuffer(void* buffer, uint32_t bufferBytes, uint32_t* framesRead) override;
    TWWaveFormat* GetFormat() override { return Format(); }

  private:
    // Stops reading: new reads return at once, a running one is cancelled (repeatedly, until the
    // worker has left it).
    void HaltReads();
    // The watch's look: past the bound without an answer, the held read is cancelled.
    static void WatchLook(void* self);

    const uint32_t direction_;
    uint32_t sessionId_ = 0;

    std::atomic<bool> stopped_{false};         // set by Stop and Destroy, cleared by Start
    std::atomic<bool> destroyed_{false};       // set by Destroy; Start no longer clears stopped_
    std::atomic<bool> reading_{false};         // the worker is inside a read of the driver
    std::atomic<bool> watchCancelled_{false};  // the watch cancelled the read the driver held

    // Worker thread only: the bytes of a partial frame that ended the last read, delivered at the
    // start of the next block so that the stream stays frame-aligned.
    uint8_t carry_[4] = {};
    uint32_t carryBytes_ = 0;
    TWLostDevice lost_{direction_, TWLostDevice::Side::kCapture};
    TWTraceLimiter readErrors_;
    TWTraceLimiter oddCounts_;
    TWDriverWatch watch_;  // last: its looks use the members above
};

}  // namespace Tarnwell

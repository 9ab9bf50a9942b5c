// The connection to the virtual audio driver that both driver endpoints share: finding the
// driver's device interface, opening it, the fixed stream format (48 kHz stereo 16-bit PCM) and
// the presence message that tells the driver which side is in use.
//
// The capture side opens the interface for synchronous I/O, the render side for overlapped I/O;
// each endpoint opens its own handle on the same path.
// Threads: the dispatcher thread (Initialize, presence messages, destruction); the worker reads
// Handle() and Format() between a successful Initialize and destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "twglobals.h"
#include "twhandle.h"
#include "twplatform.h"

namespace Tarnwell {

// The driver's wire constants.
inline constexpr uint32_t kSorvaPresenceControlCode = 0x23C00C;
inline constexpr uint32_t kSorvaCaptureInUse = 9;
inline constexpr uint32_t kSorvaCaptureReleased = 1;
inline constexpr uint32_t kSorvaRenderInUse = 10;
inline constexpr uint32_t kSorvaRenderReleased = 2;

class SorvaDevice {
  public:
    explicit SorvaDevice(bool captureSide) : captureSide_(captureSide) {}
    // Closes the handle when open; frees the format and the interface list.
    virtual ~SorvaDevice();
    SorvaDevice(const SorvaDevice&) = delete;
    SorvaDevice& operator=(const SorvaDevice&) = delete;

    // Fills the interface list from the configuration manager; false (traced) when the driver is
    // not present or the list cannot be read.
    bool FindSorvaDeviceID();
    // Finds and opens the device and builds the format. E_FAIL when there is no driver, the
    // HRESULT of the last error when the open fails.
    HRESULT Initialize();
    // Sends the presence mask; true when the driver accepted it. Only on an open handle (false,
    // nothing sent, otherwise), with the byte count or overlapped record its mode requires.
    bool SetPresenceState(uint32_t mask);

  protected:
    bool IsOpen() const { return device_.Valid(); }
    HANDLE Handle() const { return device_.Get(); }
    TWWaveFormat* Format() const { return format_.get(); }

  private:
    const bool captureSide_;
    std::wstring interfaceList_;  // the driver's interface list; its first path is opened
    TWScopedHandle device_;       // INVALID_HANDLE_VALUE until opened
    std::unique_ptr<TWWaveFormat> format_;
};

}  // namespace Tarnwell

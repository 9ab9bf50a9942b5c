// The simulated audio world behind the stand-in's audio API objects: devices, streams (one per
// audio client), their registrations, and the lock that guards them all.
//
// Lock order: World::lock, then the clock's wait lock (events are set under World::lock), then the
// notifier's lock. Sinks are released, and timers removed, with World::lock not held.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audioclient.h"
#include "audiopolicy.h"
#include "clock.h"
#include "mmdeviceapi.h"
#include "winshim/audio.h"

namespace winshim::sim {

// What a wave-format block says, read defensively (short blocks are padded with zeros).
struct FormatInfo {
    bool isFloat = false;
    WORD channels = 0;
    DWORD sampleRate = 0;
    WORD bitsPerSample = 0;
    WORD blockAlign = 0;
};
FormatInfo ReadFormat(const std::vector<std::uint8_t>& block);
// The block as GetMixFormat hands it out: at least 18 bytes plus the cbSize it claims.
std::vector<std::uint8_t> PaddedFormat(const std::vector<std::uint8_t>& block);

struct Device;

struct Packet {
    std::vector<std::uint8_t> bytes;
    UINT32 frames = 0;
    DWORD flags = 0;
};

// The state of one audio client. Guarded by World::lock.
struct Stream {
    std::shared_ptr<Device> device;
    bool invalidated = false;
    bool initialized = false;
    bool capture = false;  // a capture or loopback stream (set by Initialize)
    DWORD flags = 0;
    WORD blockAlign = 0;
    UINT32 periodFrames = 0;
    UINT32 bufferFrames = 0;
    HANDLE event = nullptr;
    bool started = false;
    // Capture.
    std::deque<Packet> packets;
    bool packetHeld = false;  // the front packet was handed out by GetBuffer
    // Render.
    UINT32 padding = 0;
    std::vector<std::uint8_t> room;
    UINT32 roomFrames = 0;
    bool roomHeld = false;
    // Registered session-event sinks, one reference each.
    std::vector<IAudioSessionEvents*> sinks;

    ~Stream();  // releases sinks still registered
};

struct DuckSink {
    std::optional<std::wstring> sessionId;  // none: every session
    IAudioVolumeDuckNotification* sink;     // one reference
};

// One device. Guarded by World::lock.
struct Device {
    DeviceConfig config;
    bool removed = false;  // removed or replaced: Activate fails
    std::vector<std::weak_ptr<Stream>> streams;
    std::vector<DuckSink> duckSinks;
    CaptureSource source;
    std::deque<std::uint8_t> queued;
    std::vector<std::uint8_t> rendered;
    std::vector<std::wstring> commsOpen;
    int commsNext = 1;
    TimerId timer = 0;
};

struct World {
    std::mutex lock;
    std::map<std::wstring, std::shared_ptr<Device>> devices;
    bool serviceStopped = false;
    std::vector<InitializeRecord> initializeLog;
};
World& GetWorld();

// Marks the device's streams invalidated and, when `notify`, queues OnSessionDisconnected(reason)
// to their sinks. World::lock held.
void DisconnectLocked(Device& device, AudioSessionDisconnectReason reason, bool notify = true);

// The failure injected for `call`, if any (winshim::InjectFault), as an HRESULT.
std::optional<HRESULT> InjectedFault(const char* call);
// The common refusals of a stream's calls: the service stopped, the stream invalidated.
// World::lock held.
HRESULT StreamUsable(const Stream& stream);

// Objects handed out by the audio client and the device (audio_client.cpp, audio_session.cpp).
IAudioClient* NewAudioClient(std::shared_ptr<Stream> stream);
IAudioSessionControl* NewSessionControl(std::shared_ptr<Stream> stream);

// Returns an injected failure of `call` from the calling method.
#define WINSHIM_SIM_FAULT(call)                                \
    do {                                                       \
        if (auto fault_ = ::winshim::sim::InjectedFault(call)) \
            return *fault_;                                    \
    } while (0)

}  // namespace winshim::sim

// The simulated audio world: devices, their pacing by the clock, capture sources, render sinks and
// the triggers of winshim/audio.h.
#include "audio_world.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ksmedia.h"
#include "notifier.h"
#include "src/internal.h"

namespace winshim::sim {

std::optional<HRESULT> InjectedFault(const char* call) {
    if (auto code = detail::TakeFault(call))
        return static_cast<HRESULT>(*code);
    return std::nullopt;
}

HRESULT StreamUsable(const Stream& stream) {
    if (GetWorld().serviceStopped)
        return AUDCLNT_E_SERVICE_NOT_RUNNING;
    if (stream.invalidated)
        return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
}

World& GetWorld() {
    static auto* world = new World;  // never destroyed: the clock's thread may still tick
    return *world;
}

Stream::~Stream() {
    for (IAudioSessionEvents* sink : sinks)
        sink->Release();
}

FormatInfo ReadFormat(const std::vector<std::uint8_t>& block) {
    const std::vector<std::uint8_t> padded = PaddedFormat(block);
    WAVEFORMATEX head;
    std::memcpy(&head, padded.data(), sizeof head);
    FormatInfo info;
    info.channels = head.nChannels;
    info.sampleRate = head.nSamplesPerSec;
    info.bitsPerSample = head.wBitsPerSample;
    info.blockAlign = head.nBlockAlign;
    info.isFloat = head.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (head.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
        padded.size() >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE extensible;
        std::memcpy(&extensible, padded.data(), sizeof extensible);
        info.isFloat = extensible.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    }
    return info;
}

std::vector<std::uint8_t> PaddedFormat(const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> padded(block);
    if (padded.size() < sizeof(WAVEFORMATEX))
        padded.resize(sizeof(WAVEFORMATEX), 0);
    WAVEFORMATEX head;
    std::memcpy(&head, padded.data(), sizeof head);
    padded.resize(std::max(padded.size(), sizeof(WAVEFORMATEX) + head.cbSize), 0);
    return padded;
}

void DisconnectLocked(Device& device, AudioSessionDisconnectReason reason, bool notify) {
    for (const auto& weak : device.streams) {
        const std::shared_ptr<Stream> stream = weak.lock();
        if (!stream || stream->invalidated)
            continue;
        stream->invalidated = true;
        stream->started = false;
        if (!notify)
            continue;
        for (IAudioSessionEvents* sink : stream->sinks) {
            sink->AddRef();
            Notify(sink, [sink, reason] { sink->OnSessionDisconnected(reason); });
        }
    }
}

namespace {

// One packet of the device's capture source. World::lock held.
Packet MakePacket(Device& device, WORD blockAlign, UINT32 frames) {
    Packet packet;
    packet.frames = frames;
    packet.bytes.assign(static_cast<std::size_t>(frames) * blockAlign, 0);
    if (!device.queued.empty()) {
        const std::size_t n = std::min(packet.bytes.size(), device.queued.size());
        std::copy_n(device.queued.begin(), n, packet.bytes.begin());
        device.queued.erase(device.queued.begin(), device.queued.begin() + n);
    } else if (device.source) {
        packet.flags = device.source(packet.bytes.data(), packet.bytes.size());
    } else {
        packet.flags = AUDCLNT_BUFFERFLAGS_SILENT;
    }
    return packet;
}

// One period of the device: a packet for each started capture stream, one period of padding
// played by each started render stream, events set.
void Tick(const std::weak_ptr<Device>& weak) {
    std::vector<std::shared_ptr<Stream>> alive;  // released after the lock
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    const std::shared_ptr<Device> device = weak.lock();
    if (!device || world.serviceStopped)
        return;
    std::erase_if(device->streams, [](const auto& s) { return s.expired(); });
    std::optional<Packet> packet;  // shared by the capture streams of this period
    for (const auto& w : device->streams) {
        auto stream = w.lock();
        if (!stream)
            continue;
        alive.push_back(stream);
        Stream& s = *stream;
        if (!s.started || s.invalidated)
            continue;
        if (s.capture) {
            if (!packet || packet->bytes.size() != std::size_t{s.periodFrames} * s.blockAlign)
                packet = MakePacket(*device, s.blockAlign, s.periodFrames);
            const std::size_t capacity = std::max<UINT32>(1, s.bufferFrames / s.periodFrames);
            if (s.packets.size() >= capacity) {
                // Overrun: the oldest packet not handed out is lost, the one after it says so.
                const std::size_t oldest = s.packetHeld ? 1 : 0;
                if (oldest < s.packets.size())
                    s.packets.erase(s.packets.begin() + static_cast<std::ptrdiff_t>(oldest));
                if (oldest < s.packets.size())
                    s.packets[oldest].flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
                else
                    packet->flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
            }
            s.packets.push_back(*packet);
            packet->flags &= ~AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        } else {
            s.padding -= std::min(s.padding, s.periodFrames);
        }
        if ((s.flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0 && s.event != nullptr)
            SetEvent(s.event);
    }
}

std::shared_ptr<Device> FindLocked(const std::wstring& id) {
    World& world = GetWorld();
    auto it = world.devices.find(id);
    return it == world.devices.end() ? nullptr : it->second;
}

// Removes the device from the map (World::lock held); the caller removes its timer afterwards.
TimerId DetachLocked(const std::shared_ptr<Device>& device, bool notify = true) {
    DisconnectLocked(*device, DisconnectReasonDeviceRemoval, notify);
    device->removed = true;
    GetWorld().devices.erase(device->config.id);
    return std::exchange(device->timer, 0);
}

void QueueDuck(Device& device, const std::wstring& sessionId, std::optional<UINT32> duckCount) {
    for (const DuckSink& entry : device.duckSinks) {
        if (entry.sessionId && *entry.sessionId != sessionId)
            continue;
        IAudioVolumeDuckNotification* sink = entry.sink;
        sink->AddRef();
        if (duckCount) {
            Notify(sink, [sink, sessionId, count = *duckCount] {
                sink->OnVolumeDuckNotification(sessionId.c_str(), count);
            });
        } else {
            Notify(sink,
                   [sink, sessionId] { sink->OnVolumeUnduckNotification(sessionId.c_str()); });
        }
    }
}

}  // namespace
}  // namespace winshim::sim

namespace winshim {

using namespace winshim::sim;

std::vector<std::uint8_t> MakeWaveFormat(bool isFloat,
                                         WORD channels,
                                         DWORD sampleRate,
                                         WORD bitsPerSample,
                                         bool extensible) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag =
        extensible ? WAVE_FORMAT_EXTENSIBLE : (isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = sampleRate;
    f.Format.nBlockAlign = static_cast<WORD>(channels * (bitsPerSample / 8));
    f.Format.nAvgBytesPerSec = sampleRate * f.Format.nBlockAlign;
    f.Format.wBitsPerSample = bitsPerSample;
    f.Format.cbSize = extensible ? 22 : 0;
    f.Samples.wValidBitsPerSample = bitsPerSample;
    f.dwChannelMask = channels == 1
                          ? SPEAKER_FRONT_CENTER
                          : (channels == 2 ? SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT : 0);
    f.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&f);
    return std::vector<std::uint8_t>(bytes, bytes + (extensible ? sizeof f : sizeof f.Format));
}

void AddDevice(const DeviceConfig& config) {
    auto device = std::make_shared<Device>();
    device->config = config;
    TimerId replacedTimer = 0;
    {
        World& world = GetWorld();
        std::lock_guard lock(world.lock);
        if (auto old = FindLocked(config.id))
            replacedTimer = DetachLocked(old);
        device->timer =
            AddTimer(config.period, [weak = std::weak_ptr<Device>(device)] { Tick(weak); });
        world.devices[config.id] = device;
    }
    if (replacedTimer != 0)
        RemoveTimer(replacedTimer);
}

bool RemoveDevice(const std::wstring& id, SessionEvent event) {
    TimerId timer = 0;
    {
        World& world = GetWorld();
        std::lock_guard lock(world.lock);
        auto device = FindLocked(id);
        if (!device)
            return false;
        timer = DetachLocked(device, event == SessionEvent::kDelivered);
    }
    RemoveTimer(timer);
    return true;
}

void ResetAudio() {
    FlushNotifier(std::chrono::seconds(10));
    std::vector<TimerId> timers;
    std::vector<std::shared_ptr<Device>> devices;  // released after the lock
    std::vector<IUnknown*> sinks;
    {
        World& world = GetWorld();
        std::lock_guard lock(world.lock);
        for (auto& [id, device] : world.devices) {
            devices.push_back(device);
            timers.push_back(std::exchange(device->timer, 0));
            device->removed = true;
            for (const DuckSink& entry : device->duckSinks)
                sinks.push_back(entry.sink);
            device->duckSinks.clear();
            for (const auto& weak : device->streams) {
                if (auto stream = weak.lock()) {
                    stream->invalidated = true;
                    for (IAudioSessionEvents* sink : stream->sinks)
                        sinks.push_back(sink);
                    stream->sinks.clear();
                }
            }
        }
        world.devices.clear();
        world.serviceStopped = false;
        world.initializeLog.clear();
    }
    for (TimerId timer : timers)
        RemoveTimer(timer);
    for (IUnknown* sink : sinks)
        sink->Release();
}

void SetCaptureSource(const std::wstring& id, CaptureSource source) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    if (auto device = FindLocked(id))
        device->source = std::move(source);
}

void QueueCaptureBytes(const std::wstring& id, const std::vector<std::uint8_t>& bytes) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    if (auto device = FindLocked(id))
        device->queued.insert(device->queued.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> RenderedBytes(const std::wstring& id) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    auto device = FindLocked(id);
    return device ? device->rendered : std::vector<std::uint8_t>{};
}

std::vector<InitializeRecord> InitializeLog() {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    return world.initializeLog;
}

DeviceStatus GetDeviceStatus(const std::wstring& id) {
    DeviceStatus status;
    std::vector<std::shared_ptr<Stream>> alive;  // released after the lock
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    auto device = FindLocked(id);
    if (!device)
        return status;
    status.duckSinks = static_cast<int>(device->duckSinks.size());
    for (const auto& weak : device->streams) {
        auto stream = weak.lock();
        if (!stream)
            continue;
        alive.push_back(stream);
        ++status.clients;
        status.startedStreams += stream->started ? 1 : 0;
        status.sessionSinks += static_cast<int>(stream->sinks.size());
    }
    return status;
}

bool DisconnectDevice(const std::wstring& id,
                      AudioSessionDisconnectReason reason,
                      SessionEvent event) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    auto device = FindLocked(id);
    if (!device)
        return false;
    DisconnectLocked(*device, reason, event == SessionEvent::kDelivered);
    return true;
}

bool ChangeMixFormat(const std::wstring& id, const std::vector<std::uint8_t>& mixFormat) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    auto device = FindLocked(id);
    if (!device)
        return false;
    device->config.mixFormat = mixFormat;
    DisconnectLocked(*device, DisconnectReasonFormatChanged);
    return true;
}

void StopAudioService() {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    world.serviceStopped = true;
    for (auto& [id, device] : world.devices)
        DisconnectLocked(*device, DisconnectReasonServerShutdown);
}

void StartAudioService() {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    world.serviceStopped = false;
}

std::wstring OpenCommunicationsStream(const std::wstring& deviceId) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    auto device = FindLocked(deviceId);
    if (!device)
        return {};
    std::wstring sessionId = deviceId + L"|comms#" + std::to_wstring(device->commsNext++);
    device->commsOpen.push_back(sessionId);
    QueueDuck(*device, sessionId, static_cast<UINT32>(device->commsOpen.size()));
    return sessionId;
}

bool CloseCommunicationsStream(const std::wstring& deviceId, const std::wstring& sessionId) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    auto device = FindLocked(deviceId);
    if (!device || std::erase(device->commsOpen, sessionId) == 0)
        return false;
    QueueDuck(*device, sessionId, std::nullopt);
    return true;
}

void SendDuck(const std::wstring& deviceId, const std::wstring& sessionId, UINT32 count) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    if (auto device = FindLocked(deviceId))
        QueueDuck(*device, sessionId, count);
}

void SendUnduck(const std::wstring& deviceId, const std::wstring& sessionId) {
    World& world = GetWorld();
    std::lock_guard lock(world.lock);
    if (auto device = FindLocked(deviceId))
        QueueDuck(*device, sessionId, std::nullopt);
}

bool FlushNotifications(std::chrono::milliseconds patience) {
    return FlushNotifier(patience);
}

}  // namespace winshim

// Control of the stand-in's simulated audio world, for tests and hosts: devices by endpoint id,
// their capture sources and render sinks, and the triggers of what the operating system's audio
// service does on its own (disconnects, format changes, service stops, communications streams).
//
// The world is process wide (one per libwinshim). Devices are paced by the stand-in's clock
// (winshim/clock.h): every period of a device, each started capture stream of it gets one packet
// (the oldest packet is dropped once the buffer is full, and the packet after the drop carries
// AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY), each started render stream plays one period of its
// padding, and the event of each started event-driven stream is set.
//
// Notifications (session events, duck notifications) are delivered asynchronously on the
// stand-in's notifier thread, in the order triggered.
//
// Not a Windows interface: the system's own code never includes this header.
// Threads: every function may be called on any thread, but not from inside a notification or a
// capture source.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audiopolicy.h"
#include "mmreg.h"

namespace winshim {

// Builds a wave-format block: plain WAVEFORMATEX (cbSize 0) or WAVEFORMATEXTENSIBLE (cbSize 22)
// with the PCM or IEEE-float sub-format. Block align and byte rate follow from the arguments.
std::vector<std::uint8_t> MakeWaveFormat(bool isFloat,
                                         WORD channels,
                                         DWORD sampleRate,
                                         WORD bitsPerSample,
                                         bool extensible);

enum class DataFlow { Render, Capture };

struct DeviceConfig {
    std::wstring id;  // the endpoint id string
    DataFlow flow = DataFlow::Capture;
    // The mix format, taken as bytes: any block, malformed ones included. Default: extensible
    // float, stereo, 48 kHz.
    std::vector<std::uint8_t> mixFormat = MakeWaveFormat(true, 2, 48000, 32, true);
    std::chrono::milliseconds period{10};
    DWORD state = 0x1;  // DEVICE_STATE_ACTIVE; any other state makes Activate fail
};

// Fills one capture packet of `bytes` bytes (whole frames in the mix format); returns the packet's
// flags (0, or AUDCLNT_BUFFERFLAGS_SILENT). Called on the thread that advances the clock.
using CaptureSource = std::function<DWORD(std::uint8_t* packet, std::size_t bytes)>;

// Adds a device (or replaces the one with the same id, whose open streams are invalidated).
void AddDevice(const DeviceConfig& device);
// Whether a lost device session is told to the sinks of its session events. The system's audio
// service tells them; other audio stacks (wine's, say) never do, while the stream's calls fail all
// the same.
enum class SessionEvent { kDelivered, kWithheld };

// Removes a device: its streams are disconnected with DisconnectReasonDeviceRemoval (their calls
// fail with AUDCLNT_E_DEVICE_INVALIDATED, their events are never set again; the sinks hear of it
// unless `event` withholds it), and its id is no longer found. False for an unknown id.
bool RemoveDevice(const std::wstring& id, SessionEvent event = SessionEvent::kDelivered);
// Removes every device, starts the service again, forgets every registration; for fixtures.
// Waits for the notifier to deliver what was queued first.
void ResetAudio();

// Capture sources. The default of a device is silence flagged SILENT.
void SetCaptureSource(const std::wstring& id, CaptureSource source);
// Queues bytes that the next packets carry in order; when they run out, packets are silent
// (SILENT). The bytes of one call should be whole frames.
void QueueCaptureBytes(const std::wstring& id, const std::vector<std::uint8_t>& bytes);
// Reads a WAV file (through libsndfile) as the device's capture source, converted to the device's
// sample type; the file must have the mix format's channel count and rate. False (and nothing
// changes) when the file cannot be read or does not fit.
bool SetCaptureWavFile(const std::wstring& id, const std::string& path);

// Every byte released to the device's render streams, in order (silent releases as zeros).
std::vector<std::uint8_t> RenderedBytes(const std::wstring& id);

// The arguments of one IAudioClient::Initialize call that reached the device.
struct InitializeRecord {
    std::wstring deviceId;
    DWORD shareMode = 0;
    DWORD streamFlags = 0;
    std::int64_t bufferDuration = 0;
    std::int64_t periodicity = 0;
    std::vector<std::uint8_t> format;  // 18 + cbSize bytes
    HRESULT result = 0;
};
std::vector<InitializeRecord> InitializeLog();

// What one device has open now.
struct DeviceStatus {
    int clients = 0;         // audio clients alive
    int startedStreams = 0;  // of those, started
    int sessionSinks = 0;    // registered session-event sinks
    int duckSinks = 0;       // registered duck sinks
};
DeviceStatus GetDeviceStatus(const std::wstring& id);

// ---- Triggers
// ------------------------------------------------------------------------------------

// Invalidates every stream of the device (from now on their calls fail with
// AUDCLNT_E_DEVICE_INVALIDATED and their events are never set again) and delivers
// OnSessionDisconnected(reason) to their sinks unless `event` withholds it. The device stays, so
// new streams can be opened.
bool DisconnectDevice(const std::wstring& id,
                      AudioSessionDisconnectReason reason,
                      SessionEvent event = SessionEvent::kDelivered);
// Replaces the mix format: the device's streams are disconnected with
// DisconnectReasonFormatChanged, and GetMixFormat then gives the new format.
bool ChangeMixFormat(const std::wstring& id, const std::vector<std::uint8_t>& mixFormat);
// Stops the audio service: every stream is disconnected with DisconnectReasonServerShutdown and
// every call of the audio API fails with AUDCLNT_E_SERVICE_NOT_RUNNING until StartAudioService.
void StopAudioService();
void StartAudioService();

// Opens a communications stream on the device: its session instance id (the device's endpoint id,
// then "|comms#<n>") is returned, and the device's duck sinks receive OnVolumeDuckNotification
// with it and the number of communications streams now open. Empty for an unknown device.
std::wstring OpenCommunicationsStream(const std::wstring& deviceId);
// Closes it: OnVolumeUnduckNotification with its id. False when it is not open.
bool CloseCommunicationsStream(const std::wstring& deviceId, const std::wstring& sessionId);
// Delivers a duck or unduck with any session id (a foreign one, say) to the device's duck sinks.
void SendDuck(const std::wstring& deviceId, const std::wstring& sessionId, UINT32 count);
void SendUnduck(const std::wstring& deviceId, const std::wstring& sessionId);

// ---- The notifier thread -----------------------------------------------------------------------

// Waits, at most `patience`, until every notification triggered so far has been delivered and
// returned. True when it has.
bool FlushNotifications(std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace winshim

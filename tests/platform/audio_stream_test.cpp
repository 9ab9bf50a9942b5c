// The stand-in's streams under the manual clock: one capture packet per period, overrun and
// discontinuity, packet release sizes, render padding per period; and the notifications of the
// triggers, delivered on the notifier thread.
#include <cstdio>
#include <future>
#include <thread>

#include "audio_support.h"

namespace {

constexpr DWORD kEvent = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
constexpr UINT32 kPeriodFrames = 480;      // 10 ms at 48 kHz
constexpr std::size_t kMicFrameBytes = 8;  // stereo float
constexpr std::size_t kPacketBytes = kPeriodFrames * kMicFrameBytes;

using namespace std::chrono_literals;

struct CaptureStream {
    TWComPtr<IAudioClient> client;
    TWComPtr<IAudioCaptureClient> capture;
    HANDLE event = nullptr;
    ~CaptureStream() {
        capture.Reset();
        client.Reset();
        if (event != nullptr)
            CloseHandle(event);
    }
};

void StartCapture(CaptureStream& s) {
    s.client = AudioWorldTest::Client(kMic);
    ASSERT_EQ(AudioWorldTest::Open(s.client.Get(), kEvent), S_OK);
    s.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(s.client->SetEventHandle(s.event), S_OK);
    s.capture =
        AudioWorldTest::Service<IAudioCaptureClient>(s.client.Get(), IID_IAudioCaptureClient);
    ASSERT_EQ(s.client->Start(), S_OK);
}

// Queues `count` packets, packet k filled with the byte value k.
void QueuePackets(int first, int count) {
    std::vector<std::uint8_t> bytes;
    for (int k = first; k < first + count; ++k)
        bytes.insert(bytes.end(), kPacketBytes, static_cast<std::uint8_t>(k));
    winshim::QueueCaptureBytes(kMic, bytes);
}

struct Read {
    HRESULT hr;
    UINT32 frames;
    DWORD flags;
    int value;  // the first byte, -1 without data
};

Read ReadPacket(IAudioCaptureClient* capture) {
    BYTE* data = nullptr;
    Read r{};
    r.hr = capture->GetBuffer(&data, &r.frames, &r.flags, nullptr, nullptr);
    r.value = data != nullptr ? data[0] : -1;
    if (r.hr == S_OK) {
        EXPECT_EQ(capture->ReleaseBuffer(r.frames), S_OK);
    }
    return r;
}

TEST_F(AudioWorldTest, OnePacketPerPeriodWithItsEvent) {
    CaptureStream s;
    StartCapture(s);
    UINT32 bufferFrames = 0;
    ASSERT_EQ(s.client->GetBufferSize(&bufferFrames), S_OK);
    EXPECT_EQ(bufferFrames, 2400u) << "50 ms at 48 kHz";
    QueuePackets(1, 2);
    struct Step {
        std::chrono::milliseconds advance;
        bool event;
        Read read;
    };
    const Step steps[] = {
        {9ms, false, {AUDCLNT_S_BUFFER_EMPTY, 0, 0, -1}},
        {1ms, true, {S_OK, kPeriodFrames, 0, 1}},
        {10ms, true, {S_OK, kPeriodFrames, 0, 2}},
        {10ms, true, {S_OK, kPeriodFrames, AUDCLNT_BUFFERFLAGS_SILENT, 0}},  // queue ran out
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.read.value);
        ASSERT_TRUE(winshim::AdvanceClock(step.advance));
        EXPECT_EQ(WaitForSingleObject(s.event, 0), step.event ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        UINT32 next = 99;
        EXPECT_EQ(s.capture->GetNextPacketSize(&next), S_OK);
        EXPECT_EQ(next, step.read.frames);
        const Read r = ReadPacket(s.capture.Get());
        EXPECT_EQ(r.hr, step.read.hr);
        EXPECT_EQ(r.frames, step.read.frames);
        EXPECT_EQ(r.flags, step.read.flags);
        EXPECT_EQ(r.value, step.read.value);
        EXPECT_EQ(ReadPacket(s.capture.Get()).hr, AUDCLNT_S_BUFFER_EMPTY);
    }
    // Stopped: no packets and no events.
    ASSERT_EQ(s.client->Stop(), S_OK);
    ASSERT_TRUE(winshim::AdvanceClock(30ms));
    EXPECT_EQ(WaitForSingleObject(s.event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ReadPacket(s.capture.Get()).hr, AUDCLNT_S_BUFFER_EMPTY);
}

TEST_F(AudioWorldTest, OverrunDropsTheOldestAndFlagsTheNextPacket) {
    CaptureStream s;
    StartCapture(s);
    QueuePackets(1, 8);
    ASSERT_TRUE(winshim::AdvanceClock(70ms));  // 7 packets into a buffer of 5
    UINT32 padding = 0;
    ASSERT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
    EXPECT_EQ(padding, 5 * kPeriodFrames);
    // Packets 1 and 2 are lost; packet 3 says so.
    const Read expected[] = {{S_OK, kPeriodFrames, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, 3},
                             {S_OK, kPeriodFrames, 0, 4},
                             {S_OK, kPeriodFrames, 0, 5},
                             {S_OK, kPeriodFrames, 0, 6},
                             {S_OK, kPeriodFrames, 0, 7},
                             {AUDCLNT_S_BUFFER_EMPTY, 0, 0, -1}};
    for (const Read& e : expected) {
        SCOPED_TRACE(e.value);
        const Read r = ReadPacket(s.capture.Get());
        EXPECT_EQ(r.hr, e.hr);
        EXPECT_EQ(r.flags, e.flags);
        EXPECT_EQ(r.value, e.value);
    }
    // A packet that is handed out is never the one dropped.
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    ASSERT_TRUE(winshim::AdvanceClock(10ms));  // packet 8
    ASSERT_EQ(s.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
    ASSERT_TRUE(winshim::AdvanceClock(50ms));  // 5 silent packets: one is dropped
    EXPECT_EQ(data[0], 8);
    ASSERT_EQ(s.capture->ReleaseBuffer(frames), S_OK);
    EXPECT_EQ(ReadPacket(s.capture.Get()).flags,
              AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY | AUDCLNT_BUFFERFLAGS_SILENT);
}

// Several clients of one device each get every packet of the device.
TEST_F(AudioWorldTest, EveryStartedClientOfADeviceGetsThePacket) {
    CaptureStream a, b;
    StartCapture(a);
    StartCapture(b);
    EXPECT_EQ(winshim::GetDeviceStatus(kMic).clients, 2);
    EXPECT_EQ(winshim::GetDeviceStatus(kMic).startedStreams, 2);
    QueuePackets(7, 1);
    ASSERT_TRUE(winshim::AdvanceClock(10ms));
    for (CaptureStream* s : {&a, &b}) {
        EXPECT_EQ(WaitForSingleObject(s->event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(ReadPacket(s->capture.Get()).value, 7);
    }
}

TEST_F(AudioWorldTest, ReleaseTakesNothingOrTheWholePacket) {
    CaptureStream s;
    StartCapture(s);
    ASSERT_TRUE(winshim::AdvanceClock(20ms));
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    EXPECT_EQ(s.capture->ReleaseBuffer(0), AUDCLNT_E_OUT_OF_ORDER) << "nothing handed out";
    ASSERT_EQ(s.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
    EXPECT_EQ(s.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
              AUDCLNT_E_OUT_OF_ORDER);
    struct Release {
        UINT32 frames;
        HRESULT expected;
        UINT32 padding;  // frames queued after it
    };
    for (const Release& r :
         {Release{kPeriodFrames - 1, AUDCLNT_E_INVALID_SIZE, 2 * kPeriodFrames},
          Release{kPeriodFrames + 1, AUDCLNT_E_INVALID_SIZE, 2 * kPeriodFrames},
          Release{0, S_OK, 2 * kPeriodFrames}, Release{kPeriodFrames, S_OK, kPeriodFrames}}) {
        SCOPED_TRACE(r.frames);
        if (r.expected == S_OK && r.frames == kPeriodFrames) {
            ASSERT_EQ(s.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), S_OK);
        }
        EXPECT_EQ(s.capture->ReleaseBuffer(r.frames), r.expected);
        UINT32 padding = 0;
        ASSERT_EQ(s.client->GetCurrentPadding(&padding), S_OK);
        EXPECT_EQ(padding, r.padding);
    }
}

TEST_F(AudioWorldTest, RenderPaddingDrainsOnePeriodPerPeriodWhileStarted) {
    auto client = Client(kSpeaker);
    ASSERT_EQ(Open(client.Get(), 0), S_OK);
    auto render = Service<IAudioRenderClient>(client.Get(), IID_IAudioRenderClient);
    BYTE* data = nullptr;
    EXPECT_EQ(render->GetBuffer(2401, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    ASSERT_EQ(render->GetBuffer(1000, &data), S_OK);
    std::fill_n(data, 1000 * 4, std::uint8_t{0x5A});
    EXPECT_EQ(render->ReleaseBuffer(1001, 0), AUDCLNT_E_INVALID_SIZE);
    ASSERT_EQ(render->ReleaseBuffer(1000, 0), S_OK);
    EXPECT_EQ(render->GetBuffer(1401, &data), AUDCLNT_E_BUFFER_TOO_LARGE) << "1400 frames free";
    ASSERT_EQ(render->GetBuffer(10, &data), S_OK);
    ASSERT_EQ(render->ReleaseBuffer(10, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    struct Step {
        bool started;
        UINT32 padding;
    };
    for (const Step& step :
         {Step{false, 1010}, Step{true, 530}, Step{true, 50}, Step{true, 0}, Step{true, 0}}) {
        if (step.started)
            client->Start();
        ASSERT_TRUE(winshim::AdvanceClock(10ms));
        UINT32 padding = 0;
        ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
        EXPECT_EQ(padding, step.padding);
    }
    const auto rendered = winshim::RenderedBytes(kSpeaker);
    ASSERT_EQ(rendered.size(), 1010u * 4);
    EXPECT_EQ(std::count(rendered.begin(), rendered.begin() + 4000, 0x5A), 4000);
    EXPECT_EQ(std::count(rendered.begin() + 4000, rendered.end(), 0), 40) << "silent release";
}

// A WAV file as the capture source: the packets carry the file's samples as they are stored when
// the device's format is the file's.
TEST_F(AudioWorldTest, WavFileCaptureSource) {
    const std::wstring mono = L"{0.0.1.00000000}.{mono16k}";
    winshim::AddDevice(
        {mono, winshim::DataFlow::Capture, winshim::MakeWaveFormat(false, 1, 16000, 16, false)});
    const std::string path = QORIN_TEST_DATA "/synthetic-speech-16k.wav";
    const std::string garbage = testing::TempDir() + "winshim-not-a-wav.wav";
    FILE* f = std::fopen(garbage.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("RIFF\x10\x00\x00\x00WAVEfmt garbage", f);
    std::fclose(f);
    struct Refused {
        const char* what;
        std::wstring device;
        std::string path;
    };
    for (const Refused& r :
         {Refused{"missing file", mono, path + ".missing"},
          Refused{"malformed file", mono, garbage}, Refused{"channel count", kMic, path},
          Refused{"unknown device", L"{none}", path}}) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(winshim::SetCaptureWavFile(r.device, r.path));
    }
    std::remove(garbage.c_str());
    ASSERT_TRUE(winshim::SetCaptureWavFile(mono, path));

    // The file's first samples, read from its data chunk.
    std::vector<std::uint8_t> file;
    {
        FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        int c;
        while ((c = std::fgetc(in)) != EOF)
            file.push_back(static_cast<std::uint8_t>(c));
        std::fclose(in);
    }
    const std::string text(file.begin(), file.end());
    const auto data = text.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::vector<std::uint8_t> first(
        file.begin() + static_cast<std::ptrdiff_t>(data + 8),
        file.begin() + static_cast<std::ptrdiff_t>(data + 8 + 320));

    auto client = Client(mono);
    ASSERT_EQ(Open(client.Get(), 0), S_OK);
    auto capture = Service<IAudioCaptureClient>(client.Get(), IID_IAudioCaptureClient);
    ASSERT_EQ(client->Start(), S_OK);
    ASSERT_TRUE(winshim::AdvanceClock(10ms));
    BYTE* bytes = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    ASSERT_EQ(capture->GetBuffer(&bytes, &frames, &flags, nullptr, nullptr), S_OK);
    ASSERT_EQ(frames, 160u);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 320), first);
    EXPECT_EQ(capture->ReleaseBuffer(frames), S_OK);
}

// ---- Notifications
// -------------------------------------------------------------------------------

// A started, event-driven capture stream with a session-event sink.
struct Registered {
    TWComPtr<IAudioClient> client;
    TWComPtr<IAudioSessionControl> control;
    RecordingSink* sink = new RecordingSink;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ~Registered() {
        control.Reset();
        client.Reset();
        sink->Release();
        CloseHandle(event);
    }
};

void Register(Registered& r, const std::wstring& device) {
    r.client = AudioWorldTest::Client(device);
    ASSERT_EQ(AudioWorldTest::Open(r.client.Get(), kEvent), S_OK);
    ASSERT_EQ(r.client->SetEventHandle(r.event), S_OK);
    ASSERT_EQ(r.client->Start(), S_OK);
    r.control =
        AudioWorldTest::Service<IAudioSessionControl>(r.client.Get(), IID_IAudioSessionControl);
    ASSERT_EQ(r.control->RegisterAudioSessionNotification(r.sink), S_OK);
}

// What a stream opened after the trigger sees.
HRESULT ReopenResult() {
    TWComPtr<IMMDeviceEnumerator> enumerator;
    CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                     enumerator.ReceiveVoid());
    TWComPtr<IMMDevice> device;
    if (const HRESULT hr = enumerator->GetDevice(kMic.c_str(), device.Receive()); FAILED(hr))
        return hr;
    TWComPtr<IAudioClient> client;
    if (const HRESULT hr =
            device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.ReceiveVoid());
        FAILED(hr))
        return hr;
    WAVEFORMATEX* mix = nullptr;
    const HRESULT hr = client->GetMixFormat(&mix);
    const bool newFormat = SUCCEEDED(hr) && mix->nSamplesPerSec == 16000 && mix->nChannels == 1;
    CoTaskMemFree(mix);
    return newFormat ? S_FALSE : hr;  // S_FALSE: the new format
}

TEST_F(AudioWorldTest, TriggersDisconnectStreamsOnTheNotifierThread) {
    struct Trigger {
        const char* name;
        std::function<void()> fire;
        std::wstring event;
        HRESULT oldStream;
        HRESULT newStream;
    };
    const Trigger triggers[] = {
        {"disconnect", [] { winshim::DisconnectDevice(kMic, DisconnectReasonSessionLogoff); },
         L"disconnected 3", AUDCLNT_E_DEVICE_INVALIDATED, S_OK},
        {"format change",
         [] {
             winshim::ChangeMixFormat(kMic, winshim::MakeWaveFormat(false, 1, 16000, 16, false));
         },
         L"disconnected 2", AUDCLNT_E_DEVICE_INVALIDATED, S_FALSE},
        {"service stop", [] { winshim::StopAudioService(); }, L"disconnected 1",
         AUDCLNT_E_SERVICE_NOT_RUNNING, AUDCLNT_E_SERVICE_NOT_RUNNING},
        {"removal", [] { winshim::RemoveDevice(kMic); }, L"disconnected 0",
         AUDCLNT_E_DEVICE_INVALIDATED, E_NOTFOUND},
        {"removal without the event",
         [] { winshim::RemoveDevice(kMic, winshim::SessionEvent::kWithheld); }, L"",
         AUDCLNT_E_DEVICE_INVALIDATED, E_NOTFOUND},
    };
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        {
            Registered r;
            Register(r, kMic);
            t.fire();
            ASSERT_TRUE(winshim::FlushNotifications());
            if (t.event.empty()) {
                EXPECT_TRUE(r.sink->Events().empty());
            } else {
                EXPECT_EQ(r.sink->Events(), std::vector<std::wstring>{t.event});
                ASSERT_EQ(r.sink->Threads().size(), 1u);
                EXPECT_NE(r.sink->Threads()[0], std::this_thread::get_id());
            }
            // The old stream is dead: its calls fail and its event never fires again.
            EXPECT_EQ(r.client->Stop(), t.oldStream);
            ASSERT_TRUE(winshim::AdvanceClock(30ms));
            EXPECT_EQ(WaitForSingleObject(r.event, 0), WAIT_TIMEOUT);
            EXPECT_EQ(ReopenResult(), t.newStream);
            EXPECT_EQ(r.control->UnregisterAudioSessionNotification(r.sink), S_OK);
            EXPECT_EQ(r.control->UnregisterAudioSessionNotification(r.sink), E_NOTFOUND);
        }
        winshim::ResetAudio();
        AddDefaultDevices();
    }
}

// Unregistering returns while a delivery to the sink is in progress, and the delivery keeps the
// sink alive until it returns.
TEST_F(AudioWorldTest, UnregisterDoesNotWaitForADeliveryInProgress) {
    Gate inside, release;
    Registered r;
    r.sink->hook = [&] {
        inside.Open();
        release.Wait();
    };
    Register(r, kMic);
    winshim::DisconnectDevice(kMic, DisconnectReasonDeviceRemoval);
    ASSERT_TRUE(inside.Wait());
    RunWithin(
        kPatience, [&] { EXPECT_EQ(r.control->UnregisterAudioSessionNotification(r.sink), S_OK); },
        "unregister during a delivery");
    EXPECT_EQ(winshim::GetDeviceStatus(kMic).sessionSinks, 0);
    release.Open();
    ASSERT_TRUE(winshim::FlushNotifications());
}

TEST_F(AudioWorldTest, DuckNotificationsByRegistration) {
    auto device = Device(kSpeaker);
    TWComPtr<IAudioSessionManager2> manager;
    ASSERT_EQ(
        device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, manager.ReceiveVoid()),
        S_OK);
    auto* all = new RecordingDuckSink;
    auto* empty = new RecordingDuckSink;
    ASSERT_EQ(manager->RegisterDuckNotification(nullptr, all), S_OK);
    ASSERT_EQ(manager->RegisterDuckNotification(L"", empty), S_OK);
    EXPECT_EQ(manager->RegisterDuckNotification(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(winshim::GetDeviceStatus(kSpeaker).duckSinks, 2);

    const std::wstring first = winshim::OpenCommunicationsStream(kSpeaker);
    const std::wstring second = winshim::OpenCommunicationsStream(kSpeaker);
    EXPECT_EQ(first.rfind(kSpeaker, 0), 0u) << "a session id starts with the endpoint id";
    EXPECT_TRUE(winshim::CloseCommunicationsStream(kSpeaker, first));
    EXPECT_FALSE(winshim::CloseCommunicationsStream(kSpeaker, first));
    winshim::SendDuck(kSpeaker, L"{foreign}|comms#9", 1);
    winshim::OpenCommunicationsStream(kMic);  // another device's ducks reach nobody here
    ASSERT_TRUE(winshim::FlushNotifications());
    EXPECT_EQ(all->Events(),
              (std::vector<std::wstring>{L"duck " + first + L" 1", L"duck " + second + L" 2",
                                         L"unduck " + first, L"duck {foreign}|comms#9 1"}));
    EXPECT_TRUE(empty->Events().empty()) << "an empty session id receives nothing";

    EXPECT_EQ(manager->UnregisterDuckNotification(all), S_OK);
    EXPECT_EQ(manager->UnregisterDuckNotification(all), E_NOTFOUND);
    EXPECT_EQ(manager->UnregisterDuckNotification(empty), S_OK);
    all->Release();
    empty->Release();
}

}  // namespace

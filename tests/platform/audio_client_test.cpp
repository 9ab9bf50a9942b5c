// The stand-in's audio client and its services: each call in each state with its code, device
// lookup, CoCreateInstance and injected failures.
#include <algorithm>
#include <functional>
#include <future>

#include "audio_support.h"

namespace {

enum class State {
    Fresh,           // activated, not initialised
    Initialized,     // initialised, no event flag
    EventStream,     // initialised with the event flag, no event handle yet
    Started,         // initialised with an event, started
    Invalidated,     // started, then the device was disconnected
    ServiceStopped,  // started, then the audio service stopped
};

struct Stream {
    TWComPtr<IAudioClient> client;
    HANDLE event = nullptr;
};

struct Case {
    const char* name;
    State state;
    std::wstring device;
    std::function<HRESULT(Stream&)> call;
    HRESULT expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

HRESULT GetUInt(IAudioClient* c, HRESULT (IAudioClient::*get)(UINT32*)) {
    UINT32 value = 0;
    return (c->*get)(&value);
}

HRESULT GetServiceOf(IAudioClient* c, REFIID iid) {
    void* service = nullptr;
    const HRESULT hr = c->GetService(iid, &service);
    if (service != nullptr)
        static_cast<IUnknown*>(service)->Release();
    return hr;
}

HRESULT InitializeWith(IAudioClient* c, AUDCLNT_SHAREMODE mode, DWORD flags, bool otherFormat) {
    WAVEFORMATEX* mix = nullptr;
    HRESULT hr = c->GetMixFormat(&mix);
    if (FAILED(hr))
        return hr;
    if (otherFormat)
        mix->nSamplesPerSec = 44100;
    hr = c->Initialize(mode, flags, k50ms, 0, mix, nullptr);
    CoTaskMemFree(mix);
    return hr;
}

HRESULT MixFormat(IAudioClient* c) {
    WAVEFORMATEX* mix = nullptr;
    const HRESULT hr = c->GetMixFormat(&mix);
    CoTaskMemFree(mix);
    return hr;
}

constexpr DWORD kEvent = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;

const Case kCases[] = {
    // Before Initialize.
    {"Fresh_GetBufferSize", State::Fresh, kMic,
     [](Stream& s) { return GetUInt(s.client.Get(), &IAudioClient::GetBufferSize); },
     AUDCLNT_E_NOT_INITIALIZED},
    {"Fresh_GetCurrentPadding", State::Fresh, kMic,
     [](Stream& s) { return GetUInt(s.client.Get(), &IAudioClient::GetCurrentPadding); },
     AUDCLNT_E_NOT_INITIALIZED},
    {"Fresh_Start", State::Fresh, kMic, [](Stream& s) { return s.client->Start(); },
     AUDCLNT_E_NOT_INITIALIZED},
    {"Fresh_Stop", State::Fresh, kMic, [](Stream& s) { return s.client->Stop(); },
     AUDCLNT_E_NOT_INITIALIZED},
    {"Fresh_Reset", State::Fresh, kMic, [](Stream& s) { return s.client->Reset(); },
     AUDCLNT_E_NOT_INITIALIZED},
    {"Fresh_SetEventHandle", State::Fresh, kMic,
     [](Stream& s) { return s.client->SetEventHandle(s.event); }, AUDCLNT_E_NOT_INITIALIZED},
    {"Fresh_GetService", State::Fresh, kMic,
     [](Stream& s) { return GetServiceOf(s.client.Get(), IID_IAudioCaptureClient); },
     AUDCLNT_E_NOT_INITIALIZED},
    {"Fresh_GetMixFormat", State::Fresh, kMic, [](Stream& s) { return MixFormat(s.client.Get()); },
     S_OK},
    {"Fresh_Exclusive", State::Fresh, kMic,
     [](Stream& s) {
         return InitializeWith(s.client.Get(), AUDCLNT_SHAREMODE_EXCLUSIVE, 0, false);
     },
     AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED},
    {"Fresh_OtherFormat", State::Fresh, kMic,
     [](Stream& s) { return InitializeWith(s.client.Get(), AUDCLNT_SHAREMODE_SHARED, 0, true); },
     AUDCLNT_E_UNSUPPORTED_FORMAT},
    {"Fresh_NullFormat", State::Fresh, kMic,
     [](Stream& s) {
         return s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, k50ms, 0, nullptr, nullptr);
     },
     E_POINTER},
    {"Fresh_LoopbackOfACaptureDevice", State::Fresh, kMic,
     [](Stream& s) {
         return InitializeWith(s.client.Get(), AUDCLNT_SHAREMODE_SHARED,
                               AUDCLNT_STREAMFLAGS_LOOPBACK, false);
     },
     AUDCLNT_E_WRONG_ENDPOINT_TYPE},
    // Initialised.
    {"Initialized_InitializeAgain", State::Initialized, kMic,
     [](Stream& s) { return InitializeWith(s.client.Get(), AUDCLNT_SHAREMODE_SHARED, 0, false); },
     AUDCLNT_E_ALREADY_INITIALIZED},
    {"Initialized_SetEventHandleWithoutTheFlag", State::Initialized, kMic,
     [](Stream& s) { return s.client->SetEventHandle(s.event); },
     AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED},
    {"Initialized_StopWhenIdle", State::Initialized, kMic,
     [](Stream& s) { return s.client->Stop(); }, S_FALSE},
    {"Initialized_Reset", State::Initialized, kMic, [](Stream& s) { return s.client->Reset(); },
     S_OK},
    {"Initialized_CaptureClientOfACaptureStream", State::Initialized, kMic,
     [](Stream& s) { return GetServiceOf(s.client.Get(), IID_IAudioCaptureClient); }, S_OK},
    {"Initialized_RenderClientOfACaptureStream", State::Initialized, kMic,
     [](Stream& s) { return GetServiceOf(s.client.Get(), IID_IAudioRenderClient); },
     AUDCLNT_E_WRONG_ENDPOINT_TYPE},
    {"Initialized_CaptureClientOfARenderStream", State::Initialized, kSpeaker,
     [](Stream& s) { return GetServiceOf(s.client.Get(), IID_IAudioCaptureClient); },
     AUDCLNT_E_WRONG_ENDPOINT_TYPE},
    {"Initialized_SessionControl", State::Initialized, kSpeaker,
     [](Stream& s) { return GetServiceOf(s.client.Get(), IID_IAudioSessionControl); }, S_OK},
    {"Initialized_UnknownService", State::Initialized, kSpeaker,
     [](Stream& s) { return GetServiceOf(s.client.Get(), IID_IMMDevice); }, E_NOINTERFACE},
    // Event-driven, no event yet.
    {"EventStream_StartWithoutEvent", State::EventStream, kMic,
     [](Stream& s) { return s.client->Start(); }, AUDCLNT_E_EVENTHANDLE_NOT_SET},
    {"EventStream_NullEvent", State::EventStream, kMic,
     [](Stream& s) { return s.client->SetEventHandle(nullptr); }, E_INVALIDARG},
    // Started.
    {"Started_StartAgain", State::Started, kMic, [](Stream& s) { return s.client->Start(); },
     AUDCLNT_E_NOT_STOPPED},
    {"Started_Reset", State::Started, kMic, [](Stream& s) { return s.client->Reset(); },
     AUDCLNT_E_NOT_STOPPED},
    {"Started_Stop", State::Started, kMic, [](Stream& s) { return s.client->Stop(); }, S_OK},
    // After a disconnect every call fails with the same code.
    {"Invalidated_GetMixFormat", State::Invalidated, kMic,
     [](Stream& s) { return MixFormat(s.client.Get()); }, AUDCLNT_E_DEVICE_INVALIDATED},
    {"Invalidated_GetCurrentPadding", State::Invalidated, kMic,
     [](Stream& s) { return GetUInt(s.client.Get(), &IAudioClient::GetCurrentPadding); },
     AUDCLNT_E_DEVICE_INVALIDATED},
    {"Invalidated_Start", State::Invalidated, kMic, [](Stream& s) { return s.client->Start(); },
     AUDCLNT_E_DEVICE_INVALIDATED},
    {"Invalidated_Stop", State::Invalidated, kMic, [](Stream& s) { return s.client->Stop(); },
     AUDCLNT_E_DEVICE_INVALIDATED},
    {"Invalidated_GetService", State::Invalidated, kMic,
     [](Stream& s) { return GetServiceOf(s.client.Get(), IID_IAudioCaptureClient); },
     AUDCLNT_E_DEVICE_INVALIDATED},
    // With the service stopped, every call fails with its code.
    {"ServiceStopped_Start", State::ServiceStopped, kMic,
     [](Stream& s) { return s.client->Start(); }, AUDCLNT_E_SERVICE_NOT_RUNNING},
    {"ServiceStopped_GetBufferSize", State::ServiceStopped, kSpeaker,
     [](Stream& s) { return GetUInt(s.client.Get(), &IAudioClient::GetBufferSize); },
     AUDCLNT_E_SERVICE_NOT_RUNNING},
    {"ServiceStopped_Activate", State::ServiceStopped, kSpeaker,
     [](Stream&) {
         void* client = nullptr;
         return AudioWorldTest::Device(kSpeaker)->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                                           &client);
     },
     AUDCLNT_E_SERVICE_NOT_RUNNING},
};

class AudioClientCalls : public AudioWorldTest, public testing::WithParamInterface<Case> {};

TEST_P(AudioClientCalls, ReturnTheirCodeInEachState) {
    const Case& c = GetParam();
    Stream s;
    s.client = Client(c.device);
    ASSERT_TRUE(s.client);
    s.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (c.state != State::Fresh) {
        const DWORD flags = c.state == State::Initialized ? 0 : kEvent;
        ASSERT_EQ(Open(s.client.Get(), flags), S_OK);
    }
    if (c.state >= State::Started) {
        ASSERT_EQ(s.client->SetEventHandle(s.event), S_OK);
        ASSERT_EQ(s.client->Start(), S_OK);
    }
    if (c.state == State::Invalidated)
        winshim::DisconnectDevice(c.device, DisconnectReasonDeviceRemoval);
    if (c.state == State::ServiceStopped)
        winshim::StopAudioService();
    EXPECT_EQ(c.call(s), c.expected);
    s.client.Reset();
    CloseHandle(s.event);
}

INSTANTIATE_TEST_SUITE_P(States, AudioClientCalls, testing::ValuesIn(kCases), CaseName);

TEST_F(AudioWorldTest, DeviceLookupAndIds) {
    TWComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, enumerator.ReceiveVoid()),
              S_OK);
    struct Lookup {
        const wchar_t* id;
        HRESULT expected;
    };
    for (const Lookup& l :
         {Lookup{kMic.c_str(), S_OK}, Lookup{L"", E_NOTFOUND},
          Lookup{L"{0.0.1.00000000}.{other}", E_NOTFOUND}, Lookup{nullptr, E_POINTER}}) {
        TWComPtr<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDevice(l.id, device.Receive()), l.expected);
        EXPECT_EQ(static_cast<bool>(device), l.expected == S_OK);
    }
    auto device = Device(kMic);
    LPWSTR id = nullptr;
    ASSERT_EQ(device->GetId(&id), S_OK);
    EXPECT_EQ(std::wstring(id), kMic);
    CoTaskMemFree(id);
    void* object = nullptr;
    EXPECT_EQ(device->Activate(IID_IAudioCaptureClient, CLSCTX_ALL, nullptr, &object),
              E_NOINTERFACE);
    // A removed device: its id is no longer found and an old device object cannot activate.
    ASSERT_TRUE(winshim::RemoveDevice(kMic));
    TWComPtr<IMMDevice> gone;
    EXPECT_EQ(enumerator->GetDevice(kMic.c_str(), gone.Receive()), E_NOTFOUND);
    EXPECT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &object),
              AUDCLNT_E_DEVICE_INVALIDATED);
    // A device that is present but not active.
    winshim::DeviceConfig disabled{kMic, winshim::DataFlow::Capture};
    disabled.state = DEVICE_STATE_DISABLED;
    winshim::AddDevice(disabled);
    EXPECT_EQ(Device(kMic)->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &object),
              AUDCLNT_E_DEVICE_INVALIDATED);
}

// Any mix format is handed out as configured, malformed ones too, padded so that its header and
// the extension it claims can be read; Initialize takes it back unless the stream cannot work.
TEST_F(AudioWorldTest, MixFormatsAsConfigured) {
    auto extensible16 = winshim::MakeWaveFormat(false, 1, 16000, 16, true);
    auto noChannels = winshim::MakeWaveFormat(false, 0, 48000, 16, false);
    auto noBits = winshim::MakeWaveFormat(false, 2, 48000, 0, false);
    auto zeroRate = winshim::MakeWaveFormat(true, 2, 0, 32, false);
    std::vector<std::uint8_t> truncated(10, 0x01);  // shorter than a header
    auto claimsMore = winshim::MakeWaveFormat(true, 2, 48000, 32, false);
    claimsMore[16] = 30;  // cbSize 30 with no extension bytes
    auto trailing = winshim::MakeWaveFormat(false, 2, 44100, 16, false);
    trailing.push_back(0xEE);  // a byte beyond the 18 the header claims
    struct Case {
        const char* name;
        std::vector<std::uint8_t> format;
        std::size_t handedOut;  // bytes of the block GetMixFormat hands out, at least
        HRESULT initialize;
    };
    const Case cases[] = {
        {"extensible 16-bit", extensible16, 40, S_OK},
        {"no channels", noChannels, 18, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"no bits", noBits, 18, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"zero rate", zeroRate, 18, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"truncated", truncated, 18, AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"claims more", claimsMore, 48, S_OK},
        {"trailing byte", trailing, 19, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        winshim::ChangeMixFormat(kMic, c.format);
        auto client = Client(kMic);
        WAVEFORMATEX* mix = nullptr;
        ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(mix);
        const std::size_t common = std::min(c.format.size(), c.handedOut);
        EXPECT_TRUE(std::equal(c.format.begin(), c.format.begin() + common, bytes));
        // Initialize reads the header and the cbSize bytes it claims (ASan checks they exist).
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, k50ms, 0, mix, nullptr),
                  c.initialize);
        CoTaskMemFree(mix);
    }
}

TEST_F(AudioWorldTest, CoCreateInstanceArguments) {
    void* object = nullptr;
    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, other, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
        E_POINTER);
    // Outside an apartment.
    std::async(std::launch::async, [&] {
        void* off = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   IID_IMMDeviceEnumerator, &off),
                  CO_E_NOTINITIALIZED);
    }).get();
}

// Every call of the audio API can be made to fail by its name.
TEST_F(AudioWorldTest, EveryCallFailsByName) {
    constexpr HRESULT kInjected = static_cast<HRESULT>(0x8889ABCDu);
    auto client = Client(kMic);
    ASSERT_EQ(Open(client.Get(), kEvent), S_OK);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto capture = Service<IAudioCaptureClient>(client.Get(), IID_IAudioCaptureClient);
    auto control = Service<IAudioSessionControl>(client.Get(), IID_IAudioSessionControl);
    auto render = Client(kSpeaker);
    ASSERT_EQ(Open(render.Get(), 0), S_OK);
    auto renderClient = Service<IAudioRenderClient>(render.Get(), IID_IAudioRenderClient);
    auto device = Device(kSpeaker);
    TWComPtr<IAudioSessionManager2> manager;
    ASSERT_EQ(
        device->Activate(IID_IAudioSessionManager2, CLSCTX_ALL, nullptr, manager.ReceiveVoid()),
        S_OK);
    auto* sink = new RecordingSink;
    auto* duckSink = new RecordingDuckSink;
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    void* object = nullptr;
    WAVEFORMATEX* mix = nullptr;
    LPWSTR id = nullptr;
    struct Call {
        const char* name;
        std::function<HRESULT()> call;
    };
    const Call calls[] = {
        {"CoCreateInstance",
         [&] {
             return CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                     IID_IMMDeviceEnumerator, &object);
         }},
        {"IMMDeviceEnumerator::GetDevice",
         [&] {
             TWComPtr<IMMDeviceEnumerator> e;
             CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                              IID_IMMDeviceEnumerator, e.ReceiveVoid());
             return e->GetDevice(kMic.c_str(), reinterpret_cast<IMMDevice**>(&object));
         }},
        {"IMMDevice::Activate",
         [&] { return device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &object); }},
        {"IMMDevice::GetId", [&] { return device->GetId(&id); }},
        {"IAudioClient::Initialize",
         [&] {
             return render->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, k50ms, 0, nullptr, nullptr);
         }},
        {"IAudioClient::GetBufferSize", [&] { return client->GetBufferSize(&frames); }},
        {"IAudioClient::GetCurrentPadding", [&] { return client->GetCurrentPadding(&frames); }},
        {"IAudioClient::GetMixFormat", [&] { return client->GetMixFormat(&mix); }},
        {"IAudioClient::SetEventHandle", [&] { return client->SetEventHandle(event); }},
        {"IAudioClient::Start", [&] { return client->Start(); }},
        {"IAudioClient::Stop", [&] { return client->Stop(); }},
        {"IAudioClient::Reset", [&] { return client->Reset(); }},
        {"IAudioClient::GetService",
         [&] { return client->GetService(IID_IAudioCaptureClient, &object); }},
        {"IAudioCaptureClient::GetBuffer",
         [&] { return capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr); }},
        {"IAudioCaptureClient::ReleaseBuffer", [&] { return capture->ReleaseBuffer(0); }},
        {"IAudioCaptureClient::GetNextPacketSize",
         [&] { return capture->GetNextPacketSize(&frames); }},
        {"IAudioRenderClient::GetBuffer", [&] { return renderClient->GetBuffer(1, &data); }},
        {"IAudioRenderClient::ReleaseBuffer", [&] { return renderClient->ReleaseBuffer(0, 0); }},
        {"IAudioSessionControl::RegisterAudioSessionNotification",
         [&] { return control->RegisterAudioSessionNotification(sink); }},
        {"IAudioSessionControl::UnregisterAudioSessionNotification",
         [&] { return control->UnregisterAudioSessionNotification(sink); }},
        {"IAudioSessionManager2::RegisterDuckNotification",
         [&] { return manager->RegisterDuckNotification(nullptr, duckSink); }},
        {"IAudioSessionManager2::UnregisterDuckNotification",
         [&] { return manager->UnregisterDuckNotification(duckSink); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        winshim::InjectFault(c.name, static_cast<std::uint32_t>(kInjected));
        EXPECT_EQ(c.call(), kInjected);
        EXPECT_EQ(object, nullptr);
    }
    sink->Release();
    duckSink->Release();
    CloseHandle(event);
}

}  // namespace

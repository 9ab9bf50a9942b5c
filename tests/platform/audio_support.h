// Test helpers for the stand-in's audio world: a fixture that runs each test on the manual clock
// inside an apartment and checks every counter at its end, and sinks that record notifications.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audioclient.h"
#include "audiopolicy.h"
#include "mmdeviceapi.h"
#include "sim/unknown.h"
#include "tarnwell/sync_helpers.h"
#include "twcom.h"
#include "winshim/audio.h"
#include "winshim/clock.h"
#include "winshim/control.h"

using Tarnwell::TWComPtr;

inline const std::wstring kMic = L"{0.0.1.00000000}.{mic}";
inline const std::wstring kSpeaker = L"{0.0.0.00000000}.{speaker}";
inline constexpr REFERENCE_TIME k50ms = 500000;

class AudioWorldTest : public ::testing::Test {
  public:
    void SetUp() override {
        before_ = winshim::GetCounters();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        winshim::SetClockMode(winshim::ClockMode::Manual);
        AddDefaultDevices();
    }
    // A stereo float capture device and a stereo 16-bit render device, both at 48 kHz.
    static void AddDefaultDevices() {
        winshim::AddDevice(
            {kMic, winshim::DataFlow::Capture, winshim::MakeWaveFormat(true, 2, 48000, 32, true)});
        winshim::AddDevice({kSpeaker, winshim::DataFlow::Render,
                            winshim::MakeWaveFormat(false, 2, 48000, 16, false)});
    }
    void TearDown() override {
        winshim::ResetAudio();
        winshim::ResetClock();
        winshim::ClearFaults();
        CoUninitialize();
        const auto after = winshim::GetCounters();
        EXPECT_EQ(after.comObjects, before_.comObjects) << "a COM object was not released";
        EXPECT_EQ(after.taskMemBlocks, before_.taskMemBlocks) << "a task-memory block leaked";
        EXPECT_EQ(after.openHandles, before_.openHandles) << "a handle was left open";
        EXPECT_EQ(after.apartmentThreads, before_.apartmentThreads);
    }

    static TWComPtr<IMMDevice> Device(const std::wstring& id) {
        TWComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMMDeviceEnumerator, enumerator.ReceiveVoid()),
                  S_OK);
        TWComPtr<IMMDevice> device;
        if (enumerator)
            enumerator->GetDevice(id.c_str(), device.Receive());
        return device;
    }
    static TWComPtr<IAudioClient> Client(const std::wstring& id) {
        TWComPtr<IAudioClient> client;
        if (auto device = Device(id)) {
            EXPECT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.ReceiveVoid()),
                      S_OK);
        }
        return client;
    }
    // Initialises with the device's mix format.
    static HRESULT Open(IAudioClient* client, DWORD flags, REFERENCE_TIME duration = k50ms) {
        WAVEFORMATEX* mix = nullptr;
        HRESULT hr = client->GetMixFormat(&mix);
        if (FAILED(hr))
            return hr;
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, mix, nullptr);
        CoTaskMemFree(mix);
        return hr;
    }
    template <class T>
    static TWComPtr<T> Service(IAudioClient* client, REFIID iid) {
        TWComPtr<T> service;
        EXPECT_EQ(client->GetService(iid, service.ReceiveVoid()), S_OK);
        return service;
    }

  private:
    winshim::Counters before_;
};

// Records every notification it receives, with the thread it arrived on; `hook` runs inside
// OnSessionDisconnected and the duck callbacks (a test holds the notifier there at a gate).
class RecordingSink final
    : public winshim::sim::CountedUnknown<IAudioSessionEvents, IID_IAudioSessionEvents> {
  public:
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override {
        Record(L"disconnected " + std::to_wstring(reason));
        if (hook)
            hook();
        return S_OK;
    }

    void Record(std::wstring event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::wstring> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::function<void()> hook;  // set before registration

  private:
    std::mutex mutex_;
    std::vector<std::wstring> events_;
    std::vector<std::thread::id> threads_;
};

class RecordingDuckSink final
    : public winshim::sim::CountedUnknown<IAudioVolumeDuckNotification,
                                          IID_IAudioVolumeDuckNotification> {
  public:
    HRESULT STDMETHODCALLTYPE OnVolumeDuckNotification(LPCWSTR id, UINT32 count) override {
        std::lock_guard lock(mutex_);
        events_.push_back(L"duck " + std::wstring(id) + L" " + std::to_wstring(count));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnVolumeUnduckNotification(LPCWSTR id) override {
        std::lock_guard lock(mutex_);
        events_.push_back(L"unduck " + std::wstring(id));
        return S_OK;
    }
    std::vector<std::wstring> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::wstring> events_;
};

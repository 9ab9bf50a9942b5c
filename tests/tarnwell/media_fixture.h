// Fixture of the device endpoint tests: the simulated audio world on the manual clock with a
// stereo float microphone and a stereo 16-bit speaker at 48 kHz, the test thread inside the
// multithreaded apartment, the engine's tracer on a memory sink, and at the end every COM object,
// task-memory block, handle and apartment back at its start.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmdeviceapi.h"
#include "trace_capture.h"
#include "twcom.h"
#include "winshim/audio.h"
#include "winshim/clock.h"
#include "winshim/control.h"

inline const std::wstring kMicId = L"{0.0.1.00000000}.{5f1a-mic}";
inline const std::wstring kSpeakerId = L"{0.0.0.00000000}.{7c2b-speaker}";

class MediaFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        before_ = winshim::GetCounters();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        winshim::SetClockMode(winshim::ClockMode::Manual);
        winshim::AddDevice({kMicId, winshim::DataFlow::Capture,
                            winshim::MakeWaveFormat(true, 2, 48000, 32, true)});
        winshim::AddDevice({kSpeakerId, winshim::DataFlow::Render,
                            winshim::MakeWaveFormat(false, 2, 48000, 16, false)});
    }
    void TearDown() override {
        winshim::ResetAudio();
        winshim::ResetClock();
        winshim::ClearFaults();
        CoUninitialize();
        const winshim::Counters after = winshim::GetCounters();
        EXPECT_EQ(after.comObjects, before_.comObjects) << "a COM object was not released";
        EXPECT_EQ(after.taskMemBlocks, before_.taskMemBlocks) << "a task-memory block leaked";
        EXPECT_EQ(after.openHandles, before_.openHandles) << "a handle was left open";
        EXPECT_EQ(after.apartmentThreads, before_.apartmentThreads);
    }

    // A referenced device, for an endpoint to take over.
    static IMMDevice* DeviceRef(const std::wstring& id) {
        Tarnwell::TWComPtr<IMMDeviceEnumerator> enumerator;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMMDeviceEnumerator, enumerator.ReceiveVoid()),
                  S_OK);
        IMMDevice* device = nullptr;
        if (enumerator) {
            EXPECT_EQ(enumerator->GetDevice(id.c_str(), &device), S_OK);
        }
        return device;
    }

    // The texts traced since the last call.
    std::vector<std::wstring> TakeTraces() {
        std::vector<std::wstring> texts;
        for (const P7_Record& r : traces_.sink->Records())
            texts.push_back(r.text);
        traces_.sink->Clear();
        return texts;
    }

    TraceCapture traces_;

  private:
    winshim::Counters before_;
};

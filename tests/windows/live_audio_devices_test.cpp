// Prepares the wine prefix for the live-audio tests: every device of the private sound server gets
// its endpoint id here, in this one process, before any live test starts (CTest's fixture
// live_audio_devices, which each MediaLive test requires, so any selection of them runs this
// first). Wine's PulseAudio driver gives a device its id the first time a process of the prefix
// lists it, by a look-up in the registry and then a write, with no lock between: two test
// processes that list a fresh prefix's devices at once can each give a device an id of their own,
// and the one whose id was overwritten cannot activate the device
// (AUDCLNT_E_DEVICE_INVALIDATED). Once listed here, every id is in the registry before a live
// test looks, and the live tests can run side by side.
//
// The devices are those the server has when the tests start (tools/live-audio-server loads them
// all before the command it runs); the device-loss test unloads and loads its pair again, under
// the same names, which keep their ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "live_audio.h"
#include "twcom.h"

namespace {

using namespace live_audio;

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());  // the names and ids here are ASCII
}

TEST(LiveAudioDevices, EachGetsItsIdOnceBeforeTheLiveTests) {
    SKIP_WITHOUT_LIVE_SERVER();
    Tarnwell::TWComApartment apartment;
    ASSERT_TRUE(apartment.Entered());

    struct Device {
        EDataFlow flow;
        const wchar_t* name;
    };
    // Every device that a live test opens.
    const Device used[] = {{eRender, kSpeaker},
                           {eCapture, kMicrophone},
                           {eCapture, kSpeakerMonitor},
                           {eRender, kLostSpeaker},
                           {eCapture, kLostMicrophone}};
    for (const EDataFlow flow : {eRender, eCapture}) {
        // Listing them is what gives each device of the server its id.
        const std::vector<Endpoint> endpoints = ListEndpoints(flow, DEVICE_STATEMASK_ALL);
        for (const Endpoint& e : endpoints)
            std::printf("  %s endpoint %s (state %lu): %s\n",
                        flow == eRender ? "render" : "capture", Narrow(e.id).c_str(),
                        static_cast<unsigned long>(e.state), Narrow(e.name).c_str());
        for (const Device& device : used) {
            if (device.flow != flow)
                continue;
            int active = 0;
            for (const Endpoint& e : endpoints)
                active += e.name == device.name && e.state == DEVICE_STATE_ACTIVE;
            EXPECT_EQ(active, 1) << "active endpoints named " << Narrow(device.name);
        }
    }
    std::fflush(stdout);
}

}  // namespace

// The nine exports hammered at once: six host threads call them in a random order (Initialize and
// Destroy among them) while the host callback calls Destroy, Initialize or a request on every
// note. Every call must return with one of its documented results, every run must end (the
// watchdog aborts a deadlock), and the engine must give back every thread and platform object.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"

namespace {

using namespace host_test;

using HostHammer = HostFixture;

constexpr int kHostThreads = 6;
constexpr int kCallsPerRound = 20;  // by each host thread

int HammerRounds() {
    const char* rounds = std::getenv("TARNWELL_STRESS_ROUNDS");
    return rounds != nullptr ? std::atoi(rounds) : 300;
}

bool Queued(TarnwellResult hr) {
    return hr == TARNWELL_S_OK || hr == TARNWELL_E_PENDING;
}

const wchar_t* DeviceOf(int direction) {
    return direction == 1 ? kSpeaker : kMic;
}

// One of the five requests, chosen by `which`; S_OK or E_PENDING.
TarnwellResult Request(int which, int direction, int sid, const std::wstring& folder) {
    switch (which % 5) {
        case 0:
            return SessionSetDevice(direction, sid, DeviceOf(direction));
        case 1: {
            const std::wstring base = folder + L"/rec" + std::to_wstring(sid);
            return RecordSession(direction, sid, DeviceOf(direction), (base + L"-src.wav").c_str(),
                                 (base + L"-before.wav").c_str(), (base + L"-after.wav").c_str());
        }
        case 2:
            return SessionRelease(direction, sid);
        case 3:
            return SetActivityState(direction, sid % 2 == 0);
        default:
            return SetFeatureState(direction, 1, sid % 3 != 0);
    }
}

TEST_F(HostHammer, NineExportsFromSixThreadsAndFromTheCallbackAlwaysReturn) {
    const int rounds = HammerRounds();
    std::atomic<int> notes{0};
    std::atomic<int> wrongInCallback{0};
    // A first engine with both directions running starts the stand-in's own threads (notifier,
    // clock, driver), which stay.
    RunWithin(
        kPatience,
        [&] {
            Start();
            Open(0, 1);
            Open(1, 2);
            Destroy();
        },
        "the hammer's first engine");
    const size_t threads = ThreadCount();
    Host::Get().SetHook([&](const Note&) {
        const int n = notes.fetch_add(1);
        switch (n % 3) {
            case 0:
                Destroy();
                return;
            case 1:
                // This dispatcher's engine exists or is being torn down: never a second engine.
                if (Initialize(config_.c_str(), folder_.c_str(), &Host::Callback) !=
                    TARNWELL_E_UNEXPECTED)
                    wrongInCallback.fetch_add(1);
                return;
            default: {
                IsRunningOnVM();
                const int level = GetStreamActivityLevel(n % 2);
                if (!Queued(Request(n / 3, n % 2, 1 + n % 4, folder_)) || level < 0 || level > 10)
                    wrongInCallback.fetch_add(1);
                return;
            }
        }
    });
    RunWithin(
        kPatience * 6,
        [&] {
            std::vector<std::thread> hosts;
            for (int t = 0; t < kHostThreads; ++t) {
                hosts.emplace_back([&, t] {
                    std::minstd_rand random(1234u + static_cast<unsigned>(t));
                    for (int i = 0; i < rounds * kCallsPerRound; ++i) {
                        const int pick = static_cast<int>(random() % 9);
                        const int direction = static_cast<int>(random() % 2);
                        const int sid = 1 + static_cast<int>(random() % 4);
                        switch (pick) {
                            case 0: {
                                const TarnwellResult hr =
                                    Initialize(config_.c_str(), folder_.c_str(), &Host::Callback);
                                EXPECT_TRUE(hr == TARNWELL_S_OK || hr == TARNWELL_E_UNEXPECTED)
                                    << hr;
                                break;
                            }
                            case 1:
                                Destroy();
                                break;
                            case 7:
                                IsRunningOnVM();
                                break;
                            case 8: {
                                const int level = GetStreamActivityLevel(direction);
                                EXPECT_TRUE(level >= 0 && level <= 10) << level;
                                break;
                            }
                            default: {
                                const TarnwellResult hr =
                                    Request(pick - 2, direction, sid, folder_);
                                EXPECT_TRUE(Queued(hr)) << hr;
                                break;
                            }
                        }
                    }
                });
            }
            for (std::thread& host : hosts)
                host.join();
            Destroy();
        },
        "the hammer");
    Host::Get().SetHook(nullptr);
    EXPECT_EQ(wrongInCallback.load(), 0);
    EXPECT_GT(notes.load(), 0);
    EXPECT_TRUE(EngineThreadsGone(threads)) << ThreadNames();
}

}  // namespace

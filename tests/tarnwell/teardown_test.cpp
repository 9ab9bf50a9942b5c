// The engine's teardown through the exports: Destroy while events are in flight, Destroy (and
// Initialize) from inside the host callback, also while a host thread tears the engine down,
// Initialize racing Destroy, and a stress run. Every
// case runs under a watchdog: a deadlock aborts with the case's name.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"

namespace {

using namespace host_test;
using namespace std::chrono_literals;

using HostTeardown = HostFixture;

constexpr const wchar_t* kNoDevice = L"{absent}";

TEST_F(HostTeardown, DestroyWhileATickADuckAndADuckedStartAreInFlight) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Host::Get().Clear();
        Start();
        Open(1, 5);
        // Outbound recovers from a failed build: its poller ticks.
        ASSERT_EQ(SessionSetDevice(0, 7, kNoDevice), TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitForNote(0x60000, L"Session create failure"));
        // Inbound is ducked, and every Start of its renderer reports the duck from the
        // dispatcher; the notifier keeps delivering ducks and unducks meanwhile.
        const std::wstring comms = winshim::OpenCommunicationsStream(kSpeaker);
        ASSERT_FALSE(comms.empty());
        std::atomic<bool> stop{false};
        std::thread notifier([&] {
            while (!stop.load()) {
                winshim::SendDuck(kSpeaker, comms, 2);
                winshim::SendUnduck(kSpeaker, comms);
                winshim::FlushNotifications();
            }
        });
        std::thread host([&] {
            for (bool active = true; !stop.load(); active = !active)
                SetActivityState(1, active);
        });
        EXPECT_TRUE(Host::Get().WaitForNote(0x800, L"Audio render session ducked"));
        RunWithin(
            kPatience, [] { Destroy(); }, "Destroy with events in flight");
        stop.store(true);
        notifier.join();
        host.join();
        EXPECT_EQ(SetActivityState(1, true), TARNWELL_E_PENDING);
        winshim::CloseCommunicationsStream(kSpeaker, comms);
    }
}

// The final "Suspending" message runs before the initialisation request, on managers that do
// not exist yet.
TEST_F(HostTeardown, DestroyRightAfterInitializeEndsAnEngineWithoutManagers) {
    RunWithin(
        kPatience,
        [&] {
            for (int round = 0; round < 50; ++round) {
                ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback),
                          TARNWELL_S_OK);
                Destroy();
            }
        },
        "Initialize and Destroy at once");
    EXPECT_GT(Traced(L"Internal notification for session [0] 0x00000002 (Suspending)"), 0u);
    for (const Note& note : Host::Get().Notes())
        EXPECT_EQ(note, (Note{0, 2, 0, L"Initialized"}));
}

struct CallbackRow {
    const char* name;
    uint32_t type;  // the notification whose callback calls Destroy
    bool thenInitialize;
};

std::ostream& operator<<(std::ostream& os, const CallbackRow& r) {
    return os << r.name;
}

class HostCallbackTeardown : public HostFixture,
                             public ::testing::WithParamInterface<CallbackRow> {};

TEST_P(HostCallbackTeardown, ACallbackThatCallsDestroyEndsTheEngineOnAnotherThread) {
    const CallbackRow& row = GetParam();
    std::atomic<int> calls{0};
    std::atomic<TarnwellResult> reinit{1};
    Gate called;
    Host::Get().SetHook([&](const Note& note) {
        if (note.type != row.type || calls.fetch_add(1) != 0)
            return;
        Destroy();  // returns at once: the teardown joins this very thread
        if (row.thenInitialize)
            reinit.store(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback));
        called.Open();
    });
    const size_t threads = ThreadCount();
    RunWithin(
        kPatience,
        [&] {
            ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
            if (row.type != 2) {
                ASSERT_EQ(SessionSetDevice(1, 5, kSpeaker), TARNWELL_S_OK);
            }
            ASSERT_TRUE(called.Wait());
            if (row.thenInitialize) {
                EXPECT_EQ(reinit.load(), TARNWELL_E_UNEXPECTED);
            }
            EXPECT_EQ(SessionSetDevice(1, 6, kSpeaker), TARNWELL_E_PENDING);
            // A host thread's Initialize waits for that teardown and joins its thread.
            Host::Get().SetHook(nullptr);
            Host::Get().Clear();
            ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
            ASSERT_TRUE(Host::Get().WaitFor(1));
            EXPECT_EQ(Host::Get().Notes()[0], (Note{0, 2, 0, L"Initialized"}));
            Destroy();
        },
        row.name);
    // A joined thread may still be listed for a moment after it ended.
    EXPECT_TRUE(EngineThreadsGone(threads)) << ThreadNames();
}

INSTANTIATE_TEST_SUITE_P(Callbacks,
                         HostCallbackTeardown,
                         ::testing::Values(CallbackRow{"on_initialized", 2, false},
                                           CallbackRow{"on_initialized_then_initialize", 2, true},
                                           CallbackRow{"on_session_created", 0x300, false},
                                           CallbackRow{"on_session_created_then_initialize", 0x300,
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DuringDestroyRow {
    const char* name;
    bool initialize;  // the callback calls Initialize (else Destroy)
};

std::ostream& operator<<(std::ostream& os, const DuringDestroyRow& r) {
    return os << r.name;
}

class HostCallbackDuringDestroy : public HostFixture,
                                  public ::testing::WithParamInterface<DuringDestroyRow> {};

// On "Initialized" the callback lets a host thread call Destroy and, once that thread has taken
// the engine out (a request is refused) and is joining this very dispatcher, calls Destroy or
// Initialize itself: the call returns at once, and the host's Destroy returns once the dispatcher
// has ended.
TEST_P(HostCallbackDuringDestroy, ReturnsAtOnceWhileAHostThreadTearsTheEngineDown) {
    const DuringDestroyRow& row = GetParam();
    Gate destroy;
    std::atomic<int> calls{0};
    std::atomic<bool> tornDown{false};
    std::atomic<bool> returned{false};
    std::atomic<TarnwellResult> result{1};
    Host::Get().SetHook([&](const Note& note) {
        if (note.type != 2 || calls.fetch_add(1) != 0)
            return;
        destroy.Open();
        tornDown.store(WaitUntil([] { return SetFeatureState(0, 1, true) == TARNWELL_E_PENDING; }));
        if (row.initialize) {
            result.store(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback));
        } else {
            Destroy();
            result.store(TARNWELL_S_OK);
        }
        returned.store(true);
    });
    const size_t threads = ThreadCount();
    RunWithin(
        kPatience,
        [&] {
            ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
            std::thread host([&] {
                ASSERT_TRUE(destroy.Wait());
                Destroy();
            });
            host.join();
            EXPECT_TRUE(tornDown.load());
            EXPECT_TRUE(returned.load());
            EXPECT_EQ(result.load(), row.initialize ? TARNWELL_E_UNEXPECTED : TARNWELL_S_OK);
            EXPECT_EQ(Host::Get().Notes(), (std::vector<Note>{{0, 2, 0, L"Initialized"}}));
            // Everything was torn down: a new engine starts from scratch.
            Host::Get().SetHook(nullptr);
            Host::Get().Clear();
            ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
            ASSERT_TRUE(Host::Get().WaitFor(1));
            EXPECT_EQ(Host::Get().Notes()[0], (Note{0, 2, 0, L"Initialized"}));
            Destroy();
        },
        row.name);
    EXPECT_TRUE(EngineThreadsGone(threads)) << ThreadNames();
}

INSTANTIATE_TEST_SUITE_P(Calls,
                         HostCallbackDuringDestroy,
                         ::testing::Values(DuringDestroyRow{"destroy", false},
                                           DuringDestroyRow{"initialize", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostTeardown, InitializeRacingDestroyNeverMakesTwoEngines) {
    RunWithin(
        kPatience * 3,
        [&] {
            for (int round = 0; round < 40; ++round) {
                Gate go;
                std::atomic<int> refused{0};
                std::thread initializer([&] {
                    go.Wait();
                    for (int i = 0; i < 3; ++i) {
                        const TarnwellResult hr =
                            Initialize(config_.c_str(), folder_.c_str(), &Host::Callback);
                        EXPECT_TRUE(hr == TARNWELL_S_OK || hr == TARNWELL_E_UNEXPECTED) << hr;
                        refused += hr != TARNWELL_S_OK;
                    }
                });
                std::thread destroyer([&] {
                    go.Wait();
                    for (int i = 0; i < 3; ++i)
                        Destroy();
                });
                go.Open();
                initializer.join();
                destroyer.join();
                Destroy();
            }
        },
        "Initialize racing Destroy");
    // An engine that started before the last one was torn down would find the models
    // configuration still there and fail its initialisation.
    for (const Note& note : Host::Get().Notes())
        EXPECT_EQ(note, (Note{0, 2, 0, L"Initialized"}));
}

int StressRounds() {
    const char* rounds = std::getenv("TARNWELL_STRESS_ROUNDS");
    return rounds != nullptr ? std::atoi(rounds) : 300;
}

// Rounds of Initialize, requests from three host threads, device events from the notifier and
// Destroy, without waiting for any outcome.
TEST_F(HostTeardown, StressOfRequestsEventsAndTeardowns) {
    const int rounds = StressRounds();
    const auto round = [&] {
        ASSERT_EQ(Initialize(config_.c_str(), folder_.c_str(), &Host::Callback), TARNWELL_S_OK);
        std::vector<std::thread> hosts;
        for (int t = 0; t < 3; ++t) {
            hosts.emplace_back([t] {
                const int direction = t % 2;
                SessionSetDevice(direction, 1 + t, direction == 1 ? kSpeaker : kMic);
                SetFeatureState(direction, 1, true);
                SetActivityState(direction, true);
                SessionRelease(direction, t);
            });
        }
        winshim::SendDuck(kSpeaker, kSpeaker, 1);
        winshim::DisconnectDevice(kMic, DisconnectReasonSessionDisconnected);
        for (std::thread& h : hosts)
            h.join();
        Destroy();
    };
    // A first round with both directions running starts the stand-in's own threads (notifier,
    // clock, driver), which stay.
    RunWithin(
        kPatience,
        [&] {
            Start();
            Open(0, 1);
            Open(1, 2);
            ASSERT_EQ(SetActivityState(0, true), TARNWELL_S_OK);
            ASSERT_EQ(SetActivityState(1, true), TARNWELL_S_OK);
            ASSERT_TRUE(winshim::driver::WaitForReads(2, kPatience));
            ASSERT_TRUE(WaitUntil([] { return winshim::driver::MicAudio().size() > 0; }));
            Destroy();
            round();
        },
        "the first stress round");
    const size_t threads = ThreadCount();
    const std::string names = ThreadNames();
    const winshim::Counters start = winshim::GetCounters();
    RunWithin(
        kPatience * 6,
        [&] {
            for (int i = 0; i < rounds; ++i)
                round();
        },
        "the stress rounds");
    ASSERT_TRUE(winshim::FlushNotifications());
    EXPECT_TRUE(EngineThreadsGone(threads)) << ThreadNames() << " (at the start: " << names << ")";
    const winshim::Counters end = winshim::GetCounters();
    EXPECT_EQ(end.openHandles, start.openHandles);
    EXPECT_EQ(end.comObjects, start.comObjects);
    EXPECT_EQ(end.taskMemBlocks, start.taskMemBlocks);
    EXPECT_EQ(end.apartmentThreads, start.apartmentThreads);
    EXPECT_EQ(end.traceChannels, start.traceChannels);
}

}  // namespace

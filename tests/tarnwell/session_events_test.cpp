// Session events and ducking: the duck-state table driven by the stand-in's notifier, posts made
// outside the handler's mutex, the notification client's safe Destroy, registrations, failures and
// the COM basics of both sinks.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_support.h"
#include "recording_engine.h"
#include "trace_capture.h"
#include "twduckhandler.h"
#include "twglobals.h"
#include "twsessionevents.h"

namespace {

using Tarnwell::TWDuckHandler;
using Tarnwell::TWSessionNotificationClient;

constexpr uint32_t kSession = 5;
const std::wstring kPosted = L"internal 5 1792 Audio render session ducked";
const std::wstring kPostTrace = L"NotifyError: 0x00000700 (Audio render session ducked)";

class SessionEventsTest : public AudioWorldTest {
  protected:
    // The engine is made after the counters are taken and gone before they are compared: its
    // dispatcher thread sits in an apartment.
    void SetUp() override {
        AudioWorldTest::SetUp();
        engine_.emplace();
        Tarnwell::g_engineInbox.store(engine_->GetInbox());
    }
    void TearDown() override {
        Tarnwell::g_engineInbox.store(nullptr);
        engine_.reset();
        AudioWorldTest::TearDown();
    }

    // A duck handler registered on the speaker.
    TWDuckHandler* NewHandler() {
        auto* handler = new TWDuckHandler(kSession);
        EXPECT_EQ(handler->Initialize(Device(kSpeaker).Get()), S_OK);
        return handler;
    }

    TraceCapture capture_;
    std::optional<RecordingEngine> engine_;
};

// ---- The duck-state table
// ------------------------------------------------------------------------

enum class Op { Duck, Unduck, UnduckUnknown, Foreign, Start, Stop };

struct DuckCase {
    const char* name;
    std::vector<Op> ops;
    int posts;
    uint32_t state;
    int32_t count;
};

void PrintTo(const DuckCase& c, std::ostream* out) {
    *out << c.name;
}

std::string DuckCaseName(const testing::TestParamInfo<DuckCase>& info) {
    return info.param.name;
}

class DuckStates : public SessionEventsTest, public testing::WithParamInterface<DuckCase> {};

// Ducks and unducks come from communications streams of the stand-in, delivered on its notifier
// thread; Start and Stop are the render endpoint's, on the test thread.
TEST_P(DuckStates, PostOncePerEpisode) {
    const DuckCase& c = GetParam();
    TWDuckHandler* handler = NewHandler();
    std::vector<std::wstring> open;
    for (Op op : c.ops) {
        switch (op) {
            case Op::Duck:
                open.push_back(winshim::OpenCommunicationsStream(kSpeaker));
                break;
            case Op::Unduck:
                ASSERT_FALSE(open.empty());
                winshim::CloseCommunicationsStream(kSpeaker, open.back());
                open.pop_back();
                break;
            case Op::UnduckUnknown:
                winshim::SendUnduck(kSpeaker, kSpeaker + L"|comms#77");
                break;
            case Op::Foreign:
                winshim::SendDuck(kSpeaker, L"{0.0.0.00000000}.{other}|comms#1", 1);
                break;
            case Op::Start:
                handler->OnRendererStarted();
                break;
            case Op::Stop:
                handler->OnRendererStopped();
                break;
        }
        ASSERT_TRUE(winshim::FlushNotifications());
    }
    EXPECT_EQ(capture_.Count(kPostTrace), static_cast<std::size_t>(c.posts));
    EXPECT_EQ(handler->DuckState(), c.state);
    EXPECT_EQ(handler->DuckCount(), c.count);
    ASSERT_TRUE(engine_->WaitCalls(static_cast<std::size_t>(c.posts)));
    EXPECT_EQ(engine_->Calls(),
              std::vector<std::wstring>(static_cast<std::size_t>(c.posts), kPosted));
    handler->Destroy();
    EXPECT_EQ(handler->Release(), 0u);
}

using enum Op;
const DuckCase kDuckCases[] = {
    {"DuckWhileStarted", {Start, Duck}, 1, Tarnwell::kDuckReported, 1},
    {"DuckBeforeStartThenStart", {Duck, Start}, 1, Tarnwell::kDuckReported, 1},
    {"DuckBeforeStartOnly", {Duck}, 0, Tarnwell::kDuckBeforeStart, 1},
    {"DuckStopStart", {Start, Duck, Stop, Start}, 1, Tarnwell::kDuckNone, 1},
    {"DuckStopStartThenDuckAgain", {Start, Duck, Stop, Start, Duck}, 1, Tarnwell::kDuckNone, 2},
    {"SecondDuck", {Start, Duck, Duck}, 1, Tarnwell::kDuckReported, 2},
    {"UnduckAtCountZero", {Start, UnduckUnknown}, 0, Tarnwell::kDuckNone, 0},
    {"TwoUnducks", {Start, Duck, Duck, Unduck, Unduck}, 1, Tarnwell::kDuckNone, 0},
    {"OneOfTwoUnducks", {Start, Duck, Duck, Unduck}, 1, Tarnwell::kDuckReported, 1},
    {"NewEpisodeAfterUnduck", {Start, Duck, Unduck, Duck}, 2, Tarnwell::kDuckReported, 1},
    {"ForeignSession", {Start, Foreign}, 0, Tarnwell::kDuckNone, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, DuckStates, testing::ValuesIn(kDuckCases), DuckCaseName);

// A trace sink that holds the thread writing the post's trace (inside NotifyInternalError) at a
// gate, so a test can look at the handler while a post is in progress.
class HoldingSink final : public IP7_Sink {
  public:
    void Write(const P7_Record& record) noexcept override {
        if (record.text == kPostTrace) {
            inside.Open();
            release.Wait();
        }
    }
    Gate inside;
    Gate release;
};

// The handler decides under its mutex and posts after releasing it: while a post is held inside
// NotifyInternalError, the renderer's Stop (which takes the mutex) and the other notifications do
// not wait for it.
TEST_F(SessionEventsTest, PostsAreMadeOutsideTheHandlersMutex) {
    struct Case {
        const char* name;
        bool postFromStart;  // the held-back duck posted by Start, else by the notification
    };
    for (const Case& c : {Case{"notification", false}, Case{"start", true}}) {
        SCOPED_TRACE(c.name);
        Tarnwell::TW7Logger::ReleaseInstance();
        auto sink = std::make_shared<HoldingSink>();
        IP7_Client* client = P7_Create_Client(sink);
        P7_Unshare_Client(L"Tarnwell");
        ASSERT_TRUE(P7_Share_Client(client, L"Tarnwell"));
        Tarnwell::TW7Logger::CreateInstance();

        TWDuckHandler* handler = NewHandler();
        std::future<void> poster;
        if (c.postFromStart) {
            winshim::OpenCommunicationsStream(kSpeaker);
            ASSERT_TRUE(winshim::FlushNotifications());
            poster = std::async(std::launch::async, [&] { handler->OnRendererStarted(); });
        } else {
            handler->OnRendererStarted();
            winshim::OpenCommunicationsStream(kSpeaker);
        }
        ASSERT_TRUE(sink->inside.Wait());
        auto stopper = std::async(std::launch::async, [&] { handler->OnRendererStopped(); });
        const bool stopped = stopper.wait_for(kPatience) == std::future_status::ready;
        EXPECT_TRUE(stopped) << "Stop waited for the post in progress";
        sink->release.Open();
        stopper.wait();
        if (poster.valid())
            poster.wait();
        ASSERT_TRUE(winshim::FlushNotifications());
        handler->Destroy();
        handler->Release();
        Tarnwell::TW7Logger::ReleaseInstance();
        P7_Unshare_Client(L"Tarnwell");
        client->Release();
    }
    // Back to the fixture's tracer.
    P7_Share_Client(capture_.client, L"Tarnwell");
    Tarnwell::TW7Logger::CreateInstance();
}

TEST_F(SessionEventsTest, DuckHandlerRegistersForEveryDuckAndUnregisters) {
    TWDuckHandler* handler = NewHandler();
    EXPECT_EQ(winshim::GetDeviceStatus(kSpeaker).duckSinks, 1);
    EXPECT_EQ(capture_.Count(L"Registered for ducking notification: " + kSpeaker), 1u);
    handler->Destroy();
    EXPECT_EQ(winshim::GetDeviceStatus(kSpeaker).duckSinks, 0);
    handler->Destroy();  // a second Destroy does nothing
    EXPECT_EQ(handler->Release(), 0u);
}

TEST_F(SessionEventsTest, DuckHandlerFailuresAreTracedAndCleanedUp) {
    constexpr HRESULT kCode = static_cast<HRESULT>(0x8889F00Du);
    struct Case {
        const char* call;
        std::wstring trace;
    };
    const Case cases[] = {
        {"IMMDevice::Activate",
         L"Unable to activate render media device audio client, hr: 0x8889f00d"},
        {"IMMDevice::GetId", L"Unable to get endpoint id, hr: 0x8889f00d"},
        {"IAudioSessionManager2::RegisterDuckNotification",
         L"Unable to register ducking notification, hr: 0x8889f00d"},
        {"IAudioSessionManager2::UnregisterDuckNotification",
         L"Unable to unregister for duck notifications, hr: 0x8889f00d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        auto* handler = new TWDuckHandler(kSession);
        auto device = Device(kSpeaker);
        const bool atDestroy = std::string(c.call).find("Unregister") != std::string::npos;
        if (!atDestroy)
            winshim::InjectFault(c.call, static_cast<std::uint32_t>(kCode));
        EXPECT_EQ(handler->Initialize(device.Get()), atDestroy ? S_OK : kCode);
        if (atDestroy)
            winshim::InjectFault(c.call, static_cast<std::uint32_t>(kCode));
        handler->Destroy();
        EXPECT_EQ(capture_.Count(c.trace), 1u);
        EXPECT_EQ(handler->Release(), atDestroy ? 1u : 0u);  // the stand-in keeps its reference
        if (atDestroy)
            winshim::ResetAudio();  // gives the reference back
    }
}

// ---- The session notification client
// -------------------------------------------------------------

struct Disconnects {
    std::mutex mutex;
    std::vector<AudioSessionDisconnectReason> reasons;
    std::vector<std::thread::id> threads;
    void operator()(AudioSessionDisconnectReason reason) {
        std::lock_guard lock(mutex);
        reasons.push_back(reason);
        threads.push_back(std::this_thread::get_id());
    }
};

TEST_F(SessionEventsTest, DisconnectReachesTheCallbackOnTheNotifierThread) {
    auto client = Client(kMic);
    ASSERT_EQ(Open(client.Get(), 0), S_OK);
    Disconnects seen;
    auto* events = TWSessionNotificationClient::Create(client.Get(), std::ref(seen));
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(winshim::GetDeviceStatus(kMic).sessionSinks, 1);
    winshim::ChangeMixFormat(kMic, winshim::MakeWaveFormat(true, 1, 48000, 32, true));
    ASSERT_TRUE(winshim::FlushNotifications());
    {
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.reasons,
                  std::vector<AudioSessionDisconnectReason>{DisconnectReasonFormatChanged});
        ASSERT_EQ(seen.threads.size(), 1u);
        EXPECT_NE(seen.threads[0], std::this_thread::get_id());
    }
    EXPECT_EQ(capture_.Count(L"OnSessionDisconnected # 2"), 1u);
    events->Destroy();
    EXPECT_EQ(winshim::GetDeviceStatus(kMic).sessionSinks, 0);
    // After Destroy a disconnection is traced and reaches nobody.
    events->OnSessionDisconnected(DisconnectReasonDeviceRemoval);
    EXPECT_EQ(capture_.Count(L"OnSessionDisconnected # 0"), 1u);
    EXPECT_EQ(seen.reasons.size(), 1u);
    EXPECT_EQ(events->Release(), 0u);
}

TEST_F(SessionEventsTest, NotificationClientFailures) {
    constexpr HRESULT kCode = static_cast<HRESULT>(0x8889F00Du);
    struct Case {
        const char* call;
        std::wstring trace;
        bool created;
    };
    const Case cases[] = {
        {"IAudioClient::GetService", L"Unable to retrieve audio session control, hr: 0x8889f00d",
         false},
        {"IAudioSessionControl::RegisterAudioSessionNotification",
         L"Unable to register for audio stream notifications, hr: 0x8889f00d", false},
        {"IAudioSessionControl::UnregisterAudioSessionNotification",
         L"Unable to unregister for session notifications, hr: 0x8889f00d", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        auto client = Client(kMic);
        ASSERT_EQ(Open(client.Get(), 0), S_OK);
        if (!c.created)
            winshim::InjectFault(c.call, static_cast<std::uint32_t>(kCode));
        auto* events = TWSessionNotificationClient::Create(client.Get(), [](auto) {});
        EXPECT_EQ(events != nullptr, c.created);
        if (events != nullptr) {
            winshim::InjectFault(c.call, static_cast<std::uint32_t>(kCode));
            events->Destroy();
            events->Release();
        }
        EXPECT_EQ(capture_.Count(c.trace), 1u);
    }
    winshim::ResetAudio();  // the registration whose removal failed
}

// Destroy on another thread while the notifier is inside the callback, held at a gate: Destroy
// returns only after the callback has returned, and no callback starts after it.
TEST_F(SessionEventsTest, DestroyWaitsForACallbackInProgress) {
    auto client = Client(kMic);
    ASSERT_EQ(Open(client.Get(), 0), S_OK);
    Gate inside, release;
    std::mutex logMutex;
    std::vector<std::string> log;
    const auto note = [&](const char* what) {
        std::lock_guard lock(logMutex);
        log.push_back(what);
    };
    auto* events = TWSessionNotificationClient::Create(client.Get(), [&](auto) {
        inside.Open();
        release.Wait();
        note("callback returns");
    });
    ASSERT_NE(events, nullptr);
    winshim::DisconnectDevice(kMic, DisconnectReasonDeviceRemoval);
    ASSERT_TRUE(inside.Wait());
    RunWithin(
        kPatience,
        [&] {
            auto destroyer = std::async(std::launch::async, [&] {
                events->Destroy();
                note("Destroy returns");
            });
            // Destroy unregisters at once (the stand-in does not wait for the delivery) and then
            // waits for the callback.
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (winshim::GetDeviceStatus(kMic).sessionSinks != 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            release.Open();
            destroyer.get();
        },
        "Destroy during a delivery");
    EXPECT_EQ(log, (std::vector<std::string>{"callback returns", "Destroy returns"}));
    ASSERT_TRUE(winshim::FlushNotifications());
    events->OnSessionDisconnected(DisconnectReasonDeviceRemoval);  // reaches nobody now
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(events->Release(), 0u);
}

TEST_F(SessionEventsTest, EveryEventIsTracedAtDebugLevel) {
    auto client = Client(kMic);
    ASSERT_EQ(Open(client.Get(), 0), S_OK);
    auto* events = TWSessionNotificationClient::Create(client.Get(), nullptr);
    ASSERT_NE(events, nullptr);
    float volumes[2] = {0.5f, 0.5f};
    struct Case {
        std::function<HRESULT()> call;
        std::wstring trace;
    };
    const Case cases[] = {
        {[&] { return events->OnDisplayNameChanged(L"Speakers", nullptr); },
         L"OnDisplayNameChanged # Speakers"},
        {[&] { return events->OnIconPathChanged(nullptr, nullptr); }, L"OnIconPathChanged # "},
        {[&] { return events->OnSimpleVolumeChanged(0.25f, FALSE, nullptr); },
         L"OnSimpleVolumeChanged # 0.250000"},
        {[&] { return events->OnChannelVolumeChanged(26, volumes, 0, nullptr); },
         L"OnChannelVolumeChanged # 1a"},
        {[&] { return events->OnGroupingParamChanged(nullptr, nullptr); },
         L"OnGroupingParamChanged"},
        {[&] { return events->OnStateChanged(AudioSessionStateExpired); }, L"OnStateChanged # 2"},
        {[&] { return events->OnSessionDisconnected(DisconnectReasonExclusiveModeOverride); },
         L"OnSessionDisconnected # 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        EXPECT_EQ(c.call(), S_OK);
        const auto records = capture_.sink->WithText(c.trace);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, EP7TRACE_LEVEL_DEBUG);
    }
    events->Destroy();
    EXPECT_EQ(events->Release(), 0u);
}

// ---- COM basics of both sinks
// ---------------------------------------------------------------------

TEST_F(SessionEventsTest, QueryInterfaceAndReferenceCounts) {
    auto client = Client(kMic);
    ASSERT_EQ(Open(client.Get(), 0), S_OK);
    auto* events = TWSessionNotificationClient::Create(client.Get(), nullptr);
    events->Destroy();
    auto* handler = new TWDuckHandler(kSession);
    struct Case {
        const char* name;
        IUnknown* object;
        const IID* iid;
        bool nullOut;
        HRESULT expected;
    };
    const Case cases[] = {
        {"events IUnknown", events, &IID_IUnknown, false, S_OK},
        {"events own", events, &IID_IAudioSessionEvents, false, S_OK},
        {"events other", events, &IID_IAudioVolumeDuckNotification, false, E_NOINTERFACE},
        {"events null", events, &IID_IAudioSessionEvents, true, E_POINTER},
        {"duck IUnknown", handler, &IID_IUnknown, false, S_OK},
        {"duck own", handler, &IID_IAudioVolumeDuckNotification, false, S_OK},
        {"duck other", handler, &IID_IAudioSessionEvents, false, E_NOINTERFACE},
        {"duck null", handler, &IID_IUnknown, true, E_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.object->QueryInterface(*c.iid, c.nullOut ? nullptr : &out), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u) << "one reference added";
        } else if (!c.nullOut) {
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_EQ(c.object->AddRef(), 2u);
        EXPECT_EQ(c.object->Release(), 1u);
    }
    EXPECT_EQ(events->Release(), 0u);
    EXPECT_EQ(handler->Release(), 0u);
}

}  // namespace

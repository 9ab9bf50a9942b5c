// The engine's DLL under Windows: started with the bundled models, it reports "Initialized" to the
// host's callback, and Destroy ends it; a models configuration that cannot be read is reported
// as a failed start. Device-free: starting needs no audio device.
#include <gtest/gtest.h>

#include <tarnwell/tarnwell.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "P7_Client.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(60);  // the watchdog of every wait

struct Note {
    std::uint32_t sessionId;
    std::uint32_t type;
    TarnwellResult hr;
    std::wstring text;
};

// What the callback received (it runs on the engine's dispatcher thread).
class Notes {
  public:
    static Notes& Get() {
        static Notes notes;
        return notes;
    }
    static void Callback(std::uint32_t sessionId,
                         std::uint32_t type,
                         TarnwellResult hr,
                         const wchar_t* description) {
        Notes& notes = Get();
        std::lock_guard lock(notes.mutex_);
        notes.notes_.push_back(
            Note{sessionId, type, hr, description != nullptr ? description : L""});
        notes.arrived_.notify_all();
    }
    // The first note, once one has arrived within the watchdog's time; false when none did.
    bool WaitFirst(Note& first) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, kPatience, [this] { return !notes_.empty(); }))
            return false;
        first = notes_.front();
        return true;
    }
    std::size_t Count() {
        std::lock_guard lock(mutex_);
        return notes_.size();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        notes_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Note> notes_;
};

struct StartCase {
    const char* name;
    const wchar_t* configFile;  // in the models folder
    std::uint32_t type;
    bool succeeds;
    const wchar_t* text;
};

// Names the case in test output (no addresses of its strings).
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class EngineStart : public ::testing::TestWithParam<StartCase> {
  protected:
    void SetUp() override {
        Notes::Get().Clear();
        sink_ = std::make_shared<P7_Memory_Sink>();
        client_ = P7_Create_Client(sink_);
        ASSERT_TRUE(P7_Share_Client(client_, L"Tarnwell"));
        before_ = P7_Get_Counters();
    }
    void TearDown() override {
        P7_Unshare_Client(L"Tarnwell");
        client_->Release();
    }

    std::shared_ptr<P7_Memory_Sink> sink_;
    IP7_Client* client_ = nullptr;
    P7_Counters before_;
};

TEST_P(EngineStart, ReportsTheOutcomeAndDestroyEndsIt) {
    const StartCase& c = GetParam();
    const std::wstring folder = QORIN_MODELS_FOLDER;
    const std::wstring config = folder + L"/" + c.configFile;
    ASSERT_EQ(Initialize(config.c_str(), folder.c_str(), &Notes::Callback), TARNWELL_S_OK);
    Note first{};
    const bool arrived = Notes::Get().WaitFirst(first);
    Destroy();  // returns once every thread of the engine has ended
    ASSERT_TRUE(arrived) << "no notification within the watchdog's time";
    EXPECT_EQ(first.sessionId, 0u);
    EXPECT_EQ(first.type, c.type);
    EXPECT_EQ(first.hr == TARNWELL_S_OK, c.succeeds) << std::hex << first.hr;
    EXPECT_EQ(first.text, c.text);
    EXPECT_EQ(Notes::Get().Count(), 1u);
    EXPECT_FALSE(sink_->WithText(L"Tarnwell initializing").empty());  // traced through libp7
    EXPECT_EQ(P7_Get_Counters().channels, before_.channels);          // the tracer is released
}

INSTANTIATE_TEST_SUITE_P(
    Engine,
    EngineStart,
    ::testing::Values(StartCase{"BundledModels", L"models-config.json", 2, true, L"Initialized"},
                      StartCase{"MissingConfiguration", L"no-such-config.json", 1, false,
                                L"Unable to initialize the SDK sessions provider"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

}  // namespace

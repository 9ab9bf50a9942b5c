// A clean held at a gate inside the cleaner, while another thread acts on the library: a second
// clean of the same session is refused, a close or a destroy returns at once and the session is
// freed only when the held clean ends, and a frame never waits for the library mutex that
// registration and session building hold. Every wait has a watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "noise_canceller/noise_cleaner.h"
#include "qorin-sdk/instance.h"
#include "qorin-sdk/session.h"
#include "qorin-sdk/session_table.h"
#include "qorin/qorin.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kWatchdog = 20s;

// Passes frames through; the first clean signals that it entered and then waits for release.
class GateCleaner : public NUVEL::NOISE_CANCELLER::NoiseCleaner {
  public:
    GateCleaner(std::shared_future<void> release, std::promise<void>& destroyed)
        : NoiseCleaner(test_support::loadModel(test_support::passthroughDims())),
          release(std::move(release)),
          destroyed(destroyed) {}
    ~GateCleaner() override { destroyed.set_value(); }

    int cleanNoise(std::vector<float>&) override {
        if (!held) {
            held = true;
            entered.set_value();
            if (release.wait_for(kWatchdog) != std::future_status::ready)
                return -1;  // the test failed to open the gate: the clean reports a failure
        }
        return 1;
    }

    std::promise<void> entered;

  private:
    std::shared_future<void> release;
    std::promise<void>& destroyed;
    bool held = false;
};

class HeldClean : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
        auto cleaner = std::make_unique<GateCleaner>(gate.get_future().share(), destroyed);
        enteredGate = cleaner->entered.get_future();
        std::lock_guard<std::mutex> lock(libraryMutex());
        handle = sessionTable().publish(
            std::make_shared<QorinSessionT>(std::move(cleaner), 16000, 16000, 10));
    }
    void TearDown() override {
        if (worker.joinable()) {
            gate.set_value();
            worker.join();
        }
        Qorin_Destroy();
    }

    // Starts a clean of the session on a worker thread and waits until it is held at the gate.
    void holdClean() {
        auto result = std::make_shared<std::promise<QorinResult>>();
        cleanResult = result->get_future();
        worker = std::thread([this, result] { result->set_value(clean()); });
        ASSERT_EQ(enteredGate.wait_for(kWatchdog), std::future_status::ready);
    }
    // Opens the gate and returns the held clean's result.
    QorinResult releaseClean() {
        gate.set_value();
        worker.join();
        return cleanResult.wait_for(kWatchdog) == std::future_status::ready ? cleanResult.get()
                                                                            : QORIN_OK - 100;
    }
    QorinResult clean() {
        std::vector<float> in(160, 0.1f), out(160);
        return Qorin_CleanNoise(handle, in.data(), 160, out.data(), 160);
    }
    bool cleanerDestroyed() { return destroyedFuture.wait_for(0s) == std::future_status::ready; }

    test_support::TempDir dir;
    std::promise<void> gate;
    std::promise<void> destroyed;
    std::future<void> destroyedFuture = destroyed.get_future();
    std::future<void> enteredGate;
    std::future<QorinResult> cleanResult;
    std::thread worker;
    QorinSessionT* handle = nullptr;
};

TEST_F(HeldClean, SecondThreadOnTheSessionIsRefused) {
    holdClean();
    test_support::StreamCapture capture;
    EXPECT_EQ(clean(), QORIN_REFUSED_REQUEST);
    EXPECT_EQ(capture.err(), "ERROR the session is being cleaned on another thread\n");
    EXPECT_EQ(releaseClean(), QORIN_OK);
    EXPECT_EQ(clean(), QORIN_OK);  // free again once the held clean is over
}

TEST_F(HeldClean, CloseDuringACleanFreesTheSessionAfterIt) {
    holdClean();
    EXPECT_EQ(Qorin_CloseSession(handle), QORIN_OK);
    {
        test_support::StreamCapture quiet;
        EXPECT_EQ(clean(), QORIN_REFUSED_ARGUMENT);  // closed: no longer found
    }
    EXPECT_FALSE(cleanerDestroyed());  // the held clean still owns it
    EXPECT_EQ(releaseClean(), QORIN_OK);
    EXPECT_TRUE(cleanerDestroyed());
}

TEST_F(HeldClean, DestroyDuringACleanFreesTheSessionAfterIt) {
    holdClean();
    EXPECT_EQ(Qorin_Destroy(), QORIN_OK);
    EXPECT_FALSE(cleanerDestroyed());
    EXPECT_EQ(releaseClean(), QORIN_OK);
    EXPECT_TRUE(cleanerDestroyed());
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);  // for TearDown's destroy
}

TEST_F(HeldClean, FramesDoNotWaitForTheLibraryMutex) {
    // Stands for a registration or a session build holding the library mutex for as long as it
    // likes: frames of an open session still go through.
    std::unique_lock<std::mutex> registration(libraryMutex());
    auto frames = std::async(std::launch::async, [this] {
        gate.set_value();  // the gate is open: every clean passes straight through
        int ok = 0;
        for (int i = 0; i < 50; ++i)
            ok += clean() == QORIN_OK;
        return ok;
    });
    ASSERT_EQ(frames.wait_for(kWatchdog), std::future_status::ready);
    registration.unlock();
    EXPECT_EQ(frames.get(), 50);
}

}  // namespace

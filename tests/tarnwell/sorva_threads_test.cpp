// The driver endpoints across threads: Stop and Destroy end a read blocked in the driver (also
// one that starts while they run), and a write the driver completes during Render's wait counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "sorva_fixture.h"
#include "sorvadevicecapturer.h"
#include "sorvadevicerenderer.h"
#include "sync_helpers.h"
#include "winshim/clock.h"

namespace {

namespace drv = winshim::driver;
using Tarnwell::SorvaDeviceCapturer;
using Tarnwell::SorvaDeviceRenderer;

using SorvaThreads = SorvaFixture;

TEST_F(SorvaThreads, StopAndDestroyEndABlockedRead) {
    drv::Install();
    drv::SetReadMode(drv::ReadMode::kHeld);
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "Destroy" : "Stop");
        SorvaDeviceCapturer capturer(1);
        ASSERT_EQ(capturer.Initialize(1), S_OK);
        const std::size_t readsBefore = drv::ReadSizes().size();
        RunWithin(
            kPatience,
            [&] {
                auto reader = std::async(std::launch::async, [&] {
                    std::vector<std::uint8_t> buffer(1920);
                    std::uint32_t frames = 0;
                    const HRESULT hr = capturer.ReadBuffer(buffer.data(), 1920, &frames);
                    return std::pair{hr, frames};
                });
                ASSERT_TRUE(drv::WaitForReads(readsBefore + 1, kPatience));
                if (destroy)
                    capturer.Destroy();
                else
                    capturer.Stop();
                const auto [hr, frames] = reader.get();
                EXPECT_EQ(hr, E_FAIL);
                EXPECT_EQ(frames, 0u);
            },
            "a blocked driver read");
        if (!destroy)
            capturer.Destroy();
    }
}

// The worker reads without a pause while the dispatcher stops: whichever point of a read the Stop
// meets, the worker gets out, and reads after it return at once.
TEST_F(SorvaThreads, StopRacingTheStartOfARead) {
    drv::Install();
    drv::SetReadMode(drv::ReadMode::kHeld);
    for (int round = 0; round < 50; ++round) {
        SorvaDeviceCapturer capturer(1);
        ASSERT_EQ(capturer.Initialize(1), S_OK);
        std::atomic<int> reads{0};
        RunWithin(
            kPatience,
            [&] {
                std::thread worker([&] {
                    std::vector<std::uint8_t> buffer(1920);
                    std::uint32_t frames = 0;
                    while (capturer.ReadBuffer(buffer.data(), 1920, &frames) == E_FAIL &&
                           reads.fetch_add(1) < 3) {
                    }
                });
                if (round % 2 == 0)
                    drv::WaitForReads(1, kPatience);
                capturer.Stop();
                worker.join();
            },
            "a read started around Stop");
        capturer.Destroy();
        drv::Reset();
        drv::Install();
        drv::SetReadMode(drv::ReadMode::kHeld);
    }
}

TEST_F(SorvaThreads, PacedReadsFollowTheClock) {
    drv::Install();
    SorvaDeviceCapturer capturer(1);
    ASSERT_EQ(capturer.Initialize(1), S_OK);
    winshim::SetClockMode(winshim::ClockMode::Manual);
    std::vector<std::uint8_t> buffer(1920);
    std::uint32_t frames = 0;
    ASSERT_EQ(capturer.ReadBuffer(buffer.data(), 1920, &frames), S_OK) << "the first is due";
    RunWithin(
        kPatience,
        [&] {
            auto reader = std::async(std::launch::async, [&] {
                std::uint32_t got = 0;
                return std::pair{capturer.ReadBuffer(buffer.data(), 1920, &got), got};
            });
            ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience));
            winshim::AdvanceClock(std::chrono::milliseconds(10));
            const auto [hr, got] = reader.get();
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(got, 480u);
        },
        "a paced read");
    winshim::ResetClock();
    capturer.Destroy();
}

TEST_F(SorvaThreads, WriteCompletedDuringTheWaitSucceeds) {
    drv::Install();
    SorvaDeviceRenderer renderer(0);
    ASSERT_EQ(renderer.Initialize(1), S_OK);
    drv::SetWriteMode(drv::WriteMode::kPending);
    winshim::SetClockMode(winshim::ClockMode::Manual);
    std::vector<std::uint8_t> frames(1920, 0x5A);
    RunWithin(
        kPatience,
        [&] {
            auto writer =
                std::async(std::launch::async, [&] { return renderer.Render(frames.data(), 480); });
            ASSERT_TRUE(drv::WaitForPendingWrites(1, kPatience));
            ASSERT_TRUE(winshim::WaitForClockSleepers(1, kPatience)) << "Render waits";
            winshim::AdvanceClock(std::chrono::milliseconds(1));
            EXPECT_EQ(drv::CompletePendingWrites(), 1u);
            EXPECT_EQ(writer.get(), S_OK);
        },
        "a write completed within the wait");
    winshim::ResetClock();
    EXPECT_EQ(drv::MicAudio(), frames);
    renderer.Destroy();
}

}  // namespace

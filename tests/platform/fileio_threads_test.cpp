// Device-file requests across threads: a synchronous read held by the driver ends when another
// thread cancels it, a paced read completes by itself, and a held cancellation keeps a write
// owned by the driver until someone waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "driver_fixture.h"

namespace {

namespace drv = winshim::driver;
constexpr auto kPatience = std::chrono::seconds(10);

using DeviceFileThreads = DriverFixture;

TEST_F(DeviceFileThreads, HeldReadEndsWhenCancelledFromAnotherThread) {
    drv::Install();
    HANDLE h = CreateFileW(drv::kDefaultPath, GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    for (const drv::ReadMode mode : {drv::ReadMode::kHeld, drv::ReadMode::kPaced}) {
        drv::SetReadMode(mode);
        const std::size_t before = drv::ReadSizes().size();
        auto reader = std::async(std::launch::async, [h] {
            std::uint8_t buffer[16];
            DWORD got = 0;
            const BOOL ok = ReadFile(h, buffer, 16, &got, nullptr);
            return ok ? 0 : GetLastError();
        });
        ASSERT_TRUE(drv::WaitForReads(before + 1, kPatience));
        if (mode == drv::ReadMode::kHeld) {
            // The read may not yet be registered: cancel until it is.
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (reader.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the read never ended";
                CancelIoEx(h, nullptr);
            }
            EXPECT_EQ(reader.get(), ERROR_OPERATION_ABORTED);
        } else {
            ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
            EXPECT_EQ(reader.get(), 0u) << "a paced read completes at the driver's pace";
        }
    }
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DeviceFileThreads, HeldCancelEndsWhenTheOutcomeIsAwaited) {
    drv::Install();
    HANDLE h = CreateFileW(drv::kDefaultPath, GENERIC_READ | GENERIC_WRITE, 3, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    drv::SetWriteMode(drv::WriteMode::kPending);
    drv::SetCancelsHeld(true);
    const std::uint8_t data[4] = {1, 2, 3, 4};
    OVERLAPPED ov{};
    ov.hEvent = event;
    EXPECT_FALSE(WriteFile(h, data, 4, nullptr, &ov));
    EXPECT_TRUE(CancelIoEx(h, &ov));
    EXPECT_EQ(winshim::PendingIoRequests(), 1) << "the driver still owns the cancelled write";
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    DWORD written = 0;
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &written, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(winshim::PendingIoRequests(), 0);
    EXPECT_TRUE(drv::MicAudio().empty());
    EXPECT_EQ(drv::ReleaseCancels(), 0u);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(CloseHandle(h));
}

}  // namespace

// Events, waits, handles and the last error (single-thread behaviour; see threads_test.cpp).
#include <gtest/gtest.h>

#include <chrono>

#include "windows.h"
#include "winshim/control.h"

namespace {

class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override { handlesBefore_ = winshim::GetCounters().openHandles; }
    void TearDown() override {
        winshim::ClearFaults();
        EXPECT_EQ(winshim::GetCounters().openHandles, handlesBefore_) << "a handle was left open";
    }

  private:
    std::int64_t handlesBefore_ = 0;
};

TEST_F(KernelTest, AutoResetEventIsConsumedByOneWait) {
    HANDLE event = CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(SetEvent(event));  // setting twice still releases one wait
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(KernelTest, ManualResetEventStaysSignalledUntilReset) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(KernelTest, InitialStateAndFlags) {
    HANDLE autoSet = CreateEventExW(nullptr, nullptr, CREATE_EVENT_INITIAL_SET, EVENT_ALL_ACCESS);
    HANDLE manualSet = CreateEventExW(
        nullptr, nullptr, CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET, EVENT_ALL_ACCESS);
    HANDLE initial = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoSet, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoSet, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manualSet, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualSet, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(initial, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(initial, 0), WAIT_TIMEOUT);
    for (HANDLE h : {autoSet, manualSet, initial})
        EXPECT_TRUE(CloseHandle(h));
}

TEST_F(KernelTest, TimedWaitTimesOutNoEarlierThanAsked) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    CloseHandle(event);
}

TEST_F(KernelTest, BadHandlesFailWithLastError) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    struct Case {
        const char* what;
        HANDLE handle;
    };
    for (const Case& c : {Case{"null", nullptr}, Case{"invalid value", INVALID_HANDLE_VALUE},
                          Case{"closed", event}}) {
        SCOPED_TRACE(c.what);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetEvent(c.handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(ResetEvent(c.handle));
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(c.handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(KernelTest, CreationFailuresSetTheLastError) {
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, L"named"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    winshim::InjectFault("CreateEventExW", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(GetLastError())), 0x80070008u);

    winshim::InjectFault("CreateEventW", ERROR_ACCESS_DENIED, -1);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    winshim::ClearFaults();

    HANDLE event = CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
    EXPECT_NE(event, nullptr);
    CloseHandle(event);
}

TEST_F(KernelTest, HandlesAreCountedAndNeverReused) {
    const auto before = winshim::GetCounters().openHandles;
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(winshim::GetCounters().openHandles, before + 2);
    CloseHandle(a);
    HANDLE c = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(c, a);
    CloseHandle(b);
    CloseHandle(c);
    EXPECT_EQ(winshim::GetCounters().openHandles, before);
}

}  // namespace

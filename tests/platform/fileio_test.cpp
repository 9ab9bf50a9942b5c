// The configuration manager's interface list, device files and the simulated driver (one thread;
// see fileio_threads_test.cpp for cancellation across threads).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cfgmgr32.h"
#include "driver_fixture.h"

namespace {

namespace drv = winshim::driver;

GUID DriverClass() {
    return drv::kInterfaceClass;
}

HANDLE OpenDriver(bool overlapped) {
    return CreateFileW(drv::kDefaultPath, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

using InterfaceListTest = DriverFixture;

TEST_F(InterfaceListTest, SizeAndListFollowThePresentDriver) {
    GUID cls = DriverClass();
    ULONG length = 0;
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &cls, nullptr,
                                                 CM_GET_DEVICE_INTERFACE_LIST_PRESENT),
              CR_SUCCESS);
    EXPECT_EQ(length, 1u) << "no driver: one empty entry";

    drv::Install();
    const std::wstring path = drv::kDefaultPath;
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &cls, nullptr, 0), CR_SUCCESS);
    ASSERT_EQ(length, path.size() + 2);
    std::wstring list(length, L'x');
    ASSERT_EQ(CM_Get_Device_Interface_ListW(&cls, nullptr, list.data(), length, 0), CR_SUCCESS);
    EXPECT_EQ(list, path + L'\0' + L'\0');
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&cls, nullptr, list.data(), length - 1, 0),
              CR_BUFFER_SMALL);

    GUID other = cls;
    other.Data1 ^= 1;
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &other, nullptr, 0), CR_SUCCESS);
    EXPECT_EQ(length, 1u) << "another class lists nothing";
    drv::Remove();
    ASSERT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &cls, nullptr, 0), CR_SUCCESS);
    EXPECT_EQ(length, 1u) << "a removed device is not listed";
}

TEST_F(InterfaceListTest, RefusedArgumentsAndInjectedFaults) {
    drv::Install();
    GUID cls = DriverClass();
    ULONG length = 0;
    wchar_t buffer[4] = {};
    wchar_t filter[] = L"ROOT";
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(nullptr, &cls, nullptr, 0), CR_INVALID_POINTER);
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, nullptr, nullptr, 0), CR_INVALID_POINTER);
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &cls, filter, 0), CR_INVALID_POINTER);
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &cls, nullptr, 0x8), CR_INVALID_FLAG);
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&cls, nullptr, nullptr, 4, 0), CR_INVALID_POINTER);
    winshim::InjectFault("CM_Get_Device_Interface_List_SizeW", CR_FAILURE);
    EXPECT_EQ(CM_Get_Device_Interface_List_SizeW(&length, &cls, nullptr, 0), CR_FAILURE);
    winshim::InjectFault("CM_Get_Device_Interface_ListW", CR_OUT_OF_MEMORY);
    EXPECT_EQ(CM_Get_Device_Interface_ListW(&cls, nullptr, buffer, 4, 0), CR_OUT_OF_MEMORY);
}

using DeviceFileTest = DriverFixture;

TEST_F(DeviceFileTest, OpenOutcomes) {
    struct Case {
        const char* name;
        bool installed;
        const wchar_t* path;
        DWORD openError;
        DWORD fault;  // injected into CreateFileW, 0 for none
        DWORD expected;
    };
    const Case cases[] = {
        {"absent", false, drv::kDefaultPath, 0, 0, ERROR_FILE_NOT_FOUND},
        {"other path", true, L"\\\\?\\nothing", 0, 0, ERROR_FILE_NOT_FOUND},
        {"refused by the driver", true, drv::kDefaultPath, ERROR_ACCESS_DENIED, 0,
         ERROR_ACCESS_DENIED},
        {"injected", true, drv::kDefaultPath, 0, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
        {"opens", true, drv::kDefaultPath, 0, 0, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drv::Reset();
        if (c.installed)
            drv::Install();
        drv::SetOpenError(c.openError);
        if (c.fault != 0)
            winshim::InjectFault("CreateFileW", c.fault);
        SetLastError(0);
        HANDLE h = CreateFileW(c.path, GENERIC_READ | GENERIC_WRITE, 3, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        if (c.expected == ERROR_SUCCESS) {
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(CloseHandle(h));
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.expected);
        }
    }
}

TEST_F(DeviceFileTest, ReadModesLimitsAndQueuedAudio) {
    drv::Install();
    HANDLE h = OpenDriver(false);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    drv::SetReadMode(drv::ReadMode::kImmediate);
    drv::QueueSpeakerAudio({1, 2, 3, 4, 5, 6});
    drv::SetReadLimit(5);
    std::vector<std::uint8_t> buffer(8, 0xEE);
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(h, buffer.data(), 8, &got, nullptr));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE}));
    ASSERT_TRUE(ReadFile(h, buffer.data(), 3, &got, nullptr));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(buffer[0], 6) << "the queue continues";
    EXPECT_EQ(buffer[1], 0) << "an empty queue reads as silence";
    EXPECT_EQ(drv::ReadSizes(), (std::vector<std::uint32_t>{8, 3}));

    drv::SetReadMode(drv::ReadMode::kFailing, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(ReadFile(h, buffer.data(), 8, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(got, 0u);

    drv::SetReadMode(drv::ReadMode::kImmediate);
    winshim::InjectFault("ReadFile", ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(ReadFile(h, buffer.data(), 8, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(ReadFile(h, buffer.data(), 8, nullptr, nullptr)) << "no byte count";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(CancelIoEx(h, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND) << "nothing to cancel";

    drv::Remove();
    EXPECT_FALSE(ReadFile(h, buffer.data(), 8, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    // Installed anew: a new handle reads, the one from before the removal stays dead.
    drv::Install();
    HANDLE fresh = OpenDriver(false);
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ReadFile(fresh, buffer.data(), 8, &got, nullptr));
    EXPECT_FALSE(ReadFile(h, buffer.data(), 8, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(CloseHandle(fresh));
    EXPECT_TRUE(CloseHandle(h));
}

// One overlapped write per write mode: what WriteFile says, what the record says after, and
// what reached the virtual microphone.
TEST_F(DeviceFileTest, OverlappedWriteModes) {
    struct Case {
        const char* name;
        drv::WriteMode mode;
        BOOL started;
        DWORD startError;  // when not started
        bool signalledAfterStart;
        bool completeByDriver;  // CompletePendingWrites before asking for the result
        bool cancel;
        DWORD resultError;  // 0: GetOverlappedResult succeeds with all bytes
        bool delivered;
    };
    const Case cases[] = {
        {"at once", drv::WriteMode::kAtOnce, TRUE, 0, true, false, false, 0, true},
        {"pending, completed", drv::WriteMode::kPending, FALSE, ERROR_IO_PENDING, false, true,
         false, 0, true},
        {"pending, cancelled", drv::WriteMode::kPending, FALSE, ERROR_IO_PENDING, false, false,
         true, ERROR_OPERATION_ABORTED, false},
        {"pending, done before the wait", drv::WriteMode::kPendingThenDone, FALSE, ERROR_IO_PENDING,
         true, false, false, 0, true},
        {"failing", drv::WriteMode::kFailing, FALSE, ERROR_DEVICE_NOT_CONNECTED, true, false, false,
         ERROR_DEVICE_NOT_CONNECTED, false},
    };
    drv::Install();
    HANDLE h = OpenDriver(true);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    const std::uint8_t data[4] = {9, 8, 7, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drv::Reset();
        drv::Install();
        drv::SetWriteMode(c.mode);
        OVERLAPPED ov{};
        ov.hEvent = event;
        const BOOL started = WriteFile(h, data, 4, nullptr, &ov);
        EXPECT_EQ(started, c.started);
        if (!started) {
            EXPECT_EQ(GetLastError(), c.startError);
        }
        EXPECT_EQ(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, c.signalledAfterStart);
        DWORD written = 77;
        if (!c.signalledAfterStart) {
            EXPECT_FALSE(GetOverlappedResult(h, &ov, &written, FALSE));
            EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
        }
        if (c.completeByDriver) {
            EXPECT_EQ(drv::CompletePendingWrites(), 1u);
        }
        if (c.cancel) {
            EXPECT_TRUE(CancelIoEx(h, &ov));
        }
        const BOOL result = GetOverlappedResult(h, &ov, &written, TRUE);
        EXPECT_EQ(result, c.resultError == 0 ? TRUE : FALSE);
        if (c.resultError != 0) {
            EXPECT_EQ(GetLastError(), c.resultError);
        } else {
            EXPECT_EQ(written, 4u);
        }
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "a completion sets the event";
        EXPECT_EQ(drv::MicAudio().size(), c.delivered ? 4u : 0u);
    }
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(DeviceFileTest, PresenceControlRequests) {
    drv::Install();
    HANDLE sync = OpenDriver(false);
    HANDLE overlapped = OpenDriver(true);
    std::uint32_t mask = 9;
    DWORD returned = 5;
    ASSERT_TRUE(
        DeviceIoControl(sync, drv::kPresenceControlCode, &mask, 4, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(
        DeviceIoControl(sync, drv::kPresenceControlCode, &mask, 4, nullptr, 0, nullptr, nullptr))
        << "a synchronous request needs its byte count";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(DeviceIoControl(overlapped, drv::kPresenceControlCode, &mask, 4, nullptr, 0,
                                 &returned, nullptr))
        << "an overlapped handle needs a record";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    mask = 10;
    OVERLAPPED ov{};
    EXPECT_TRUE(DeviceIoControl(overlapped, drv::kPresenceControlCode, &mask, 4, nullptr, 0,
                                &returned, &ov));
    EXPECT_FALSE(DeviceIoControl(INVALID_HANDLE_VALUE, drv::kPresenceControlCode, &mask, 4, nullptr,
                                 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    mask = 2;
    drv::SetMasksRefused(true);
    EXPECT_FALSE(
        DeviceIoControl(sync, drv::kPresenceControlCode, &mask, 4, nullptr, 0, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(sync, 0x23C010, &mask, 4, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION) << "an unknown control code";
    winshim::InjectFault("DeviceIoControl", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(
        DeviceIoControl(sync, drv::kPresenceControlCode, &mask, 4, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(drv::Masks(), (std::vector<std::uint32_t>{9, 10, 2}))
        << "only requests that reached the driver are logged";
    EXPECT_TRUE(CloseHandle(sync));
    EXPECT_TRUE(CloseHandle(overlapped));
}

TEST_F(DeviceFileTest, ClosingAHandleEndsItsPendingWrite) {
    drv::Install();
    HANDLE h = OpenDriver(true);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    drv::SetWriteMode(drv::WriteMode::kPending);
    const std::uint8_t data[4] = {};
    OVERLAPPED ov{};
    ov.hEvent = event;
    EXPECT_FALSE(WriteFile(h, data, 4, nullptr, &ov));
    EXPECT_EQ(winshim::PendingIoRequests(), 1);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(winshim::PendingIoRequests(), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));
}

}  // namespace

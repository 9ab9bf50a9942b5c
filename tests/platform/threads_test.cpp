// Stand-in behaviour across threads: waits released by another thread, per-thread last error and
// apartments, concurrent tracing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "P7_Client.h"
#include "objbase.h"
#include "windows.h"
#include "winshim/control.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

TEST(PlatformThreads, InfiniteWaitReturnsWhenAnotherThreadSets) {
    HANDLE event = CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
    auto waiter =
        std::async(std::launch::async, [event] { return WaitForSingleObject(event, INFINITE); });
    SetEvent(event);
    ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(PlatformThreads, AutoResetReleasesOneWaiterPerSet) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;
    std::vector<DWORD> results;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            const DWORD result = WaitForSingleObject(event, INFINITE);
            std::lock_guard lock(mutex);
            ++released;
            results.push_back(result);
            changed.notify_all();
        });
    }
    const auto releasedAtLeast = [&](int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return released >= count; });
    };
    SetEvent(event);
    ASSERT_TRUE(releasedAtLeast(1));
    // The waiter that woke took the signal: it is not left set for anyone else.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    ASSERT_TRUE(releasedAtLeast(2));
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(results, (std::vector<DWORD>{WAIT_OBJECT_0, WAIT_OBJECT_0}));
    CloseHandle(event);
}

TEST(PlatformThreads, ManualResetReleasesEveryWaiter) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::future<DWORD>> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.push_back(std::async(std::launch::async,
                                     [event] { return WaitForSingleObject(event, INFINITE); }));
    SetEvent(event);
    for (auto& waiter : waiters) {
        ASSERT_EQ(waiter.wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    }
    CloseHandle(event);
}

TEST(PlatformThreads, LastErrorAndApartmentArePerThread) {
    const auto before = winshim::GetCounters().apartmentThreads;
    SetLastError(ERROR_ACCESS_DENIED);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    auto other = std::async(std::launch::async, [] {
        const bool clean = GetLastError() == ERROR_SUCCESS && !winshim::InApartment();
        SetLastError(ERROR_INVALID_HANDLE);
        const bool entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK;
        const bool counted = winshim::GetCounters().apartmentThreads >= 2;
        CoUninitialize();
        return clean && entered && counted;
    });
    ASSERT_EQ(other.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(other.get());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(winshim::InApartment());
    CoUninitialize();
    EXPECT_EQ(winshim::GetCounters().apartmentThreads, before);
}

TEST(PlatformThreads, ConcurrentTracesOnOneChannelAllArrive) {
    auto sink = std::make_shared<P7_Memory_Sink>();
    IP7_Client* client = P7_Create_Client(sink);
    IP7_Trace* channel = P7_Create_Trace(client, L"TW", nullptr);
    constexpr int kThreads = 6;
    constexpr int kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([channel, t] {
            IP7_Trace::hModule module = nullptr;
            channel->Register_Module(t % 2 == 0 ? L"Even" : L"Odd", &module);
            for (int i = 0; i < kEach; ++i)
                channel->Trace(0, EP7TRACE_LEVEL_DEBUG, module, 1, "f", "g", L"%d:%d %s", t, i,
                               L"x");
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto records = sink->Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::wstring> texts;
    for (const auto& record : records)
        texts.insert(record.text);
    EXPECT_EQ(texts.size(), records.size());
    channel->Release();
    client->Release();
}

}  // namespace

// COM apartments and the task allocator, with their counters and injected failures.
#include <gtest/gtest.h>

#include "objbase.h"
#include "winshim/control.h"

namespace {

class ComTest : public ::testing::Test {
  protected:
    void TearDown() override { winshim::ClearFaults(); }
};

TEST_F(ComTest, ApartmentLevelsAreCountedPerThread) {
    const auto before = winshim::GetCounters();
    ASSERT_FALSE(winshim::InApartment());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_TRUE(winshim::InApartment());
    EXPECT_EQ(winshim::GetCounters().apartmentThreads, before.apartmentThreads + 1);
    CoUninitialize();
    EXPECT_TRUE(winshim::InApartment());
    CoUninitialize();
    EXPECT_FALSE(winshim::InApartment());
    EXPECT_EQ(winshim::GetCounters().apartmentThreads, before.apartmentThreads);
    CoUninitialize();  // outside an apartment: nothing
    EXPECT_EQ(winshim::GetCounters().apartmentThreads, before.apartmentThreads);
}

TEST_F(ComTest, RefusedEntryLeavesNoApartment) {
    const auto before = winshim::GetCounters();
    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
    winshim::InjectFault("CoInitializeEx", static_cast<std::uint32_t>(E_OUTOFMEMORY));
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), E_OUTOFMEMORY);
    EXPECT_FALSE(winshim::InApartment());
    EXPECT_EQ(winshim::GetCounters().apartmentThreads, before.apartmentThreads);
    // The injected failure was used up.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

TEST_F(ComTest, TaskAllocatorCountsBlocks) {
    const auto before = winshim::GetCounters();
    void* a = CoTaskMemAlloc(18);
    void* b = CoTaskMemAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(winshim::GetCounters().taskMemBlocks, before.taskMemBlocks + 2);
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(winshim::GetCounters().taskMemBlocks, before.taskMemBlocks);

    winshim::InjectFault("CoTaskMemAlloc", 0, 2);
    EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
    EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
    void* c = CoTaskMemAlloc(8);
    EXPECT_NE(c, nullptr);
    CoTaskMemFree(c);
    EXPECT_EQ(winshim::GetCounters().taskMemBlocks, before.taskMemBlocks);
}

}  // namespace

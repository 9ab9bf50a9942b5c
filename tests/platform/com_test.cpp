// COM apartments and the task allocator, with their counters and injected failures.
#include <gtest/gtest.h>

#include "objbase.h"
#include "sim/unknown.h"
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

// A stand-in object: reference counted, answers its own interface and IUnknown only, and counted
// among the live COM objects until its last reference goes.
struct IProbe : IUnknown {
    virtual int Value() = 0;

  protected:
    ~IProbe() = default;
};
constexpr IID IID_IProbe = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID IID_Other = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 9}};

class Probe final : public winshim::sim::CountedUnknown<IProbe, IID_IProbe> {
  public:
    int Value() override { return 7; }
};

TEST_F(ComTest, CountedObjectsAnswerTheirInterfacesAndCountThemselves) {
    const auto before = winshim::GetCounters().comObjects;
    auto* probe = new Probe;
    EXPECT_EQ(winshim::GetCounters().comObjects, before + 1);
    struct Case {
        const char* what;
        const IID* iid;
        bool nullOut;
        HRESULT result;
    };
    for (const Case& c : {Case{"IUnknown", &IID_IUnknown, false, S_OK},
                          Case{"own interface", &IID_IProbe, false, S_OK},
                          Case{"unknown interface", &IID_Other, false, E_NOINTERFACE},
                          Case{"null out-pointer", &IID_IProbe, true, E_POINTER}}) {
        SCOPED_TRACE(c.what);
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(probe->QueryInterface(*c.iid, c.nullOut ? nullptr : &out), c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(static_cast<IProbe*>(out)->Value(), 7);
            EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
        } else if (!c.nullOut) {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_EQ(winshim::GetCounters().comObjects, before + 1);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(winshim::GetCounters().comObjects, before);
}

}  // namespace

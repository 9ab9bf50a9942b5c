// The move-only COM pointer and the scoped apartment.
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "platform_probe.h"
#include "twcom.h"

namespace {

using Tarnwell::TWComApartment;
using Tarnwell::TWComPtr;

// Counts Release calls; never deletes itself.
struct Counted {
    ULONG Release() { return static_cast<ULONG>(++released); }
    int released = 0;
};

TEST(ComPtr, EveryWayOfLettingGoReleasesExactlyOnce) {
    Counted a, b;
    {
        TWComPtr<Counted> p(&a);
        TWComPtr<Counted> moved(std::move(p));
        EXPECT_FALSE(p);
        EXPECT_EQ(moved.Get(), &a);
        TWComPtr<Counted> assigned(&b);
        assigned = std::move(moved);  // gives up b
        EXPECT_EQ(b.released, 1);
        EXPECT_EQ(a.released, 0);
        assigned = std::move(assigned);  // self-move keeps the reference
        EXPECT_EQ(assigned.Get(), &a);
    }
    EXPECT_EQ(a.released, 1);

    Counted c, d;
    TWComPtr<Counted> out(&c);
    Counted** slot = out.Receive();  // an out-parameter releases what was held
    EXPECT_EQ(c.released, 1);
    *slot = &d;
    EXPECT_EQ(out.Get(), &d);
    Counted* detached = out.Detach();
    EXPECT_EQ(detached, &d);
    out.Reset();
    EXPECT_EQ(d.released, 0) << "a detached reference belongs to the caller";
}

TEST(ComApartment, EntersAndLeavesTheMultithreadedApartment) {
    const auto before = probe::GetCounters().apartmentThreads;
    std::thread([] {
        {
            TWComApartment outer;
            EXPECT_EQ(outer.Result(), S_OK);
            TWComApartment inner;
            EXPECT_EQ(inner.Result(), S_FALSE);
            EXPECT_TRUE(inner.Entered());
        }
        EXPECT_FALSE(probe::InApartment());

        // A thread already in the other kind of apartment: refused, and left as it was.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            TWComApartment refused;
            EXPECT_EQ(refused.Result(), RPC_E_CHANGED_MODE);
            EXPECT_FALSE(refused.Entered());
        }
        EXPECT_TRUE(probe::InApartment());
        CoUninitialize();
    }).join();
    EXPECT_EQ(probe::GetCounters().apartmentThreads, before);
}

}  // namespace

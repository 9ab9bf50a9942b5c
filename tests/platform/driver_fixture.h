// Test fixture of the simulated driver: starts from a reset driver and, at the end, checks that
// every handle, task-memory block, COM object and I/O request taken was given back.
#pragma once

#include <gtest/gtest.h>

#include "windows.h"
#include "winshim/control.h"
#include "winshim/driver.h"

class DriverFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        winshim::driver::Reset();
        start_ = winshim::GetCounters();
        pendingAtStart_ = winshim::PendingIoRequests();
    }
    void TearDown() override {
        winshim::ClearFaults();
        winshim::driver::Reset();
        const winshim::Counters end = winshim::GetCounters();
        EXPECT_EQ(end.openHandles, start_.openHandles) << "a handle was left open";
        EXPECT_EQ(end.taskMemBlocks, start_.taskMemBlocks) << "a task-memory block leaked";
        EXPECT_EQ(end.comObjects, start_.comObjects) << "a COM object leaked";
        EXPECT_EQ(winshim::PendingIoRequests(), pendingAtStart_) << "an I/O request was left";
    }

  private:
    winshim::Counters start_;
    std::int64_t pendingAtStart_ = 0;
};

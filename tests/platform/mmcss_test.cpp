// The multimedia class scheduler's record.
#include <gtest/gtest.h>

#include <thread>

#include "avrt.h"
#include "winshim/control.h"

namespace {

class MmcssTest : public ::testing::Test {
  protected:
    void SetUp() override { winshim::ClearMmcssLog(); }
    void TearDown() override { winshim::ClearFaults(); }
};

TEST_F(MmcssTest, RegistrationIsRecordedAndReverted) {
    const auto before = winshim::GetCounters().mmcssRegistrations;
    DWORD index = 0;
    HANDLE registration = AvSetMmThreadCharacteristicsW(L"Audio", &index);
    ASSERT_NE(registration, nullptr);
    EXPECT_NE(index, 0u);
    EXPECT_EQ(winshim::GetCounters().mmcssRegistrations, before + 1);

    auto log = winshim::MmcssLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].task, L"Audio");
    EXPECT_EQ(log[0].thread, std::this_thread::get_id());
    EXPECT_EQ(log[0].taskIndex, index);
    EXPECT_FALSE(log[0].reverted);

    EXPECT_TRUE(AvRevertMmThreadCharacteristics(registration));
    EXPECT_TRUE(winshim::MmcssLog()[0].reverted);
    EXPECT_EQ(winshim::GetCounters().mmcssRegistrations, before);

    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(AvRevertMmThreadCharacteristics(registration));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(MmcssTest, RefusedRegistrations) {
    DWORD index = 0;
    struct Case {
        const wchar_t* task;
        DWORD* index;
        DWORD error;
    };
    for (const Case& c : {Case{L"Audio Deluxe", &index, ERROR_INVALID_TASK_NAME},
                          Case{L"", &index, ERROR_INVALID_TASK_NAME},
                          Case{nullptr, &index, ERROR_INVALID_PARAMETER},
                          Case{L"Audio", nullptr, ERROR_INVALID_PARAMETER}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(AvSetMmThreadCharacteristicsW(c.task, c.index), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    winshim::InjectFault("AvSetMmThreadCharacteristicsW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(AvSetMmThreadCharacteristicsW(L"Audio", &index), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(winshim::MmcssLog().empty());

    // Task names are compared without regard to case.
    HANDLE registration = AvSetMmThreadCharacteristicsW(L"pro audio", &index);
    EXPECT_NE(registration, nullptr);
    EXPECT_TRUE(AvRevertMmThreadCharacteristics(registration));
}

}  // namespace

#include "utils/nuvel_exception.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using NUVEL::UTILS::NUVEL_Exception;

TEST(NuvelException, WhatTextLayout) {
    NUVEL_Exception e("abc", "f", 7, "g");
    EXPECT_STREQ(e.what(), "NUVEL_Exeption in file f Line 7 Function g\n messege abc");
    NUVEL_Exception negative(std::string("m"), "a/b.cpp", -3, "fn");
    EXPECT_STREQ(negative.what(), "NUVEL_Exeption in file a/b.cpp Line -3 Function fn\n messege m");
}

TEST(NuvelException, CopyKeepsText) {
    try {
        NUVEL_THROW("boom");
    } catch (const NUVEL_Exception& e) {
        NUVEL_Exception copy = e;
        EXPECT_STREQ(copy.what(), e.what());
        EXPECT_EQ(copy.getFunction(), "TestBody");
        EXPECT_EQ(copy.getMessage(), "boom");
        // Positions are relative to the repository, not the build machine.
        EXPECT_EQ(std::string_view(copy.getFile()).substr(0, 6), "tests/");
        return;
    }
    FAIL() << "no exception";
}

}  // namespace

// The hypervisor bit, checked against what the kernel reports for the same processor.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "twcpu.h"

namespace {

TEST(Cpu, HypervisorBitMatchesTheKernelsFlags) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    if (!cpuinfo)
        GTEST_SKIP() << "/proc/cpuinfo is not readable";
    std::string line;
    bool found = false, hypervisor = false;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        found = true;
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            hypervisor = hypervisor || word == "hypervisor";
        break;
    }
    if (!found)
        GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    EXPECT_EQ(Tarnwell::IsHypervisorPresent(), hypervisor);
}

}  // namespace

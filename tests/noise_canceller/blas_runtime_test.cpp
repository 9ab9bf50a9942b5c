// The library must start no thread of its own: the BLAS loaded at run time is OpenBLAS's serial
// build, also where the threaded build is installed and preferred by the system's alternatives.
#include <cblas.h>
#include <link.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int collect(dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name != nullptr)
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
    return 0;
}

TEST(Blas, SerialOpenBlasIsLoaded) {
    EXPECT_EQ(openblas_get_parallel(), 0) << openblas_get_config();
    std::vector<std::string> objects;
    dl_iterate_phdr(collect, &objects);
    int openblas = 0;
    for (const auto& name : objects) {
        if (name.find("libopenblas") == std::string::npos)
            continue;
        ++openblas;
        EXPECT_NE(name.find("/openblas-serial/"), std::string::npos) << name;
    }
    EXPECT_EQ(openblas, 1);
}

}  // namespace

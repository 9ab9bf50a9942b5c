// The library must start no thread of its own: the BLAS is OpenBLAS's serial build. On Linux it
// is loaded at run time, and must be the serial build also where the threaded build is installed
// and preferred by the system's alternatives; on Windows it is linked in statically.
#include <cblas.h>
#if defined(__linux__)
#include <link.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Blas, OpenBlasIsTheSerialBuild) {
    EXPECT_EQ(openblas_get_parallel(), 0) << openblas_get_config();
}

#if defined(__linux__)
int collect(dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name != nullptr)
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
    return 0;
}
#endif

TEST(Blas, SerialOpenBlasIsLoaded) {
#if defined(__linux__)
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
#else
    GTEST_SKIP() << "OpenBLAS is linked statically: no shared library to choose";
#endif
}

}  // namespace

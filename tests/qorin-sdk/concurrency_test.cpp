// Registration and session calls from several threads at once: the library mutex keeps the
// registry consistent and a weight file named by every model is still loaded once.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <latch>
#include <sstream>
#include <thread>

#include "qorin-sdk/instance.h"
#include "qorin/qorin.h"
#include "support/temp_dir.h"
#include "weight-writer/weight_writer.h"

namespace {

namespace ww = weight_writer;

TEST(Concurrency, RegistrationsFromManyThreads) {
    test_support::TempDir dir;
    ww::writeModel(dir.str(), "shared", ww::ModelDims{});
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);

    // Registration messages are written under the library mutex, so one string buffer can take
    // them from every thread; the standard error stream stays the process's own.
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());

    ASSERT_EQ(Qorin_SetWeight("shared.ctl", "first"), QORIN_OK);
    constexpr int kThreads = 6;
    constexpr int kModelsEach = 5;
    std::latch start(kThreads + 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kModelsEach; ++i) {
                const std::string name = "m" + std::to_string(t) + "_" + std::to_string(i);
                if (Qorin_SetWeight("shared.ctl", name.c_str()) != QORIN_OK)
                    ++failures;
            }
        });
    }
    int refusals = 0;
    float in[160] = {};
    float outFrame[160] = {};
    start.arrive_and_wait();
    for (int i = 0; i < 20; ++i) {
        refusals += Qorin_CleanNoise(nullptr, in, 160, outFrame, 160) == QORIN_REFUSED_ARGUMENT;
        refusals += Qorin_SetWeight("shared.ctl", "first") != QORIN_OK ||
                    Qorin_SetWeight("missing.ctl", "x") == QORIN_REFUSED_ARGUMENT;
    }
    for (auto& thread : threads)
        thread.join();
    std::cout.rdbuf(old);

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(refusals, 40);
    {
        std::lock_guard<std::mutex> lock(libraryMutex());
        const QorinInstanceT* instance = Instance(0);
        ASSERT_EQ(instance->registeredModels().size(), std::size_t{kThreads * kModelsEach + 1});
        EXPECT_EQ(instance->weightPositions().size(), 1u);
        for (const auto& model : instance->registeredModels())
            EXPECT_EQ(model->first, instance->registeredModels()[0]->first);
    }
    EXPECT_EQ(Qorin_Destroy(), QORIN_OK);
}

}  // namespace

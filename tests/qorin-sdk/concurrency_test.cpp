// Registration and session calls from several threads at once: the library mutex keeps the
// registry consistent and a weight file named by every model is still loaded once; threads that
// register and end leave the process sound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "qorin-sdk/instance.h"
#include "qorin/qorin.h"
#include "support/start_gate.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "weight-writer/weight_writer.h"

namespace {

namespace ww = weight_writer;

TEST(Concurrency, RegistrationsFromManyThreads) {
    test_support::TempDir dir;
    ww::writeModel(dir.str(), "shared", ww::ModelDims{});
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);

    // Registration messages are written under the library mutex, so one string buffer can take
    // them from every thread; only this thread writes to the standard error stream.
    auto capture = std::make_unique<test_support::StreamCapture>();

    ASSERT_EQ(Qorin_SetWeight("shared.ctl", "first"), QORIN_OK);
    constexpr int kThreads = 6;
    constexpr int kModelsEach = 5;
    test_support::StartGate start(kThreads + 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            EXPECT_TRUE(start.arriveAndWait());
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
    EXPECT_TRUE(start.arriveAndWait());
    for (int i = 0; i < 20; ++i) {
        refusals += Qorin_CleanNoise(nullptr, in, 160, outFrame, 160) == QORIN_REFUSED_ARGUMENT;
        refusals += Qorin_SetWeight("shared.ctl", "first") == QORIN_REFUSED_ARGUMENT;
        refusals += Qorin_SetWeight("missing.ctl", "x") == QORIN_REFUSED_ARGUMENT;
    }
    for (auto& thread : threads)
        thread.join();
    const std::string errors = capture->err();
    const std::string messages = capture->out();
    capture.reset();

    // A refused registration says why on the standard output.
    EXPECT_EQ(failures.load(), 0) << messages;
    EXPECT_EQ(refusals, 60);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected += "The Session pointer is wrong insert existing session pointer\n";
    EXPECT_EQ(errors, expected);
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

// A registration checks its model on the registering thread, silently; that thread then ends.
// Rounds of threads that register one model each and end: every registration is taken and the
// process survives the threads' ends (state that a silent check left with the thread once
// corrupted the heap there under mingw-w64, and the program crashed).
TEST(Concurrency, RegisteringThreadsThatEnd) {
    test_support::TempDir dir;
    ww::writeModel(dir.str(), "shared", ww::ModelDims{});
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    // As above: the registration messages are written under the library mutex.
    auto capture = std::make_unique<test_support::StreamCapture>();

    constexpr int kRounds = 20;
    constexpr int kThreads = 4;
    constexpr auto kWatchdog = std::chrono::seconds(60);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::future<QorinResult>> results;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            const std::string name = "r" + std::to_string(round) + "_" + std::to_string(t);
            std::packaged_task<QorinResult()> task(
                [name] { return Qorin_SetWeight("shared.ctl", name.c_str()); });
            results.push_back(task.get_future());
            threads.emplace_back(std::move(task));
        }
        for (auto& result : results) {
            if (result.wait_for(kWatchdog) != std::future_status::ready) {
                std::fprintf(stderr, "round %d: a registration did not end\n", round);
                std::abort();
            }
            EXPECT_EQ(result.get(), QORIN_OK) << capture->out();
        }
        for (auto& thread : threads)
            thread.join();
    }
    capture.reset();
    {
        std::lock_guard<std::mutex> lock(libraryMutex());
        EXPECT_EQ(Instance(0)->registeredModels().size(), std::size_t{kRounds * kThreads});
    }
    EXPECT_EQ(Qorin_Destroy(), QORIN_OK);
}

}  // namespace

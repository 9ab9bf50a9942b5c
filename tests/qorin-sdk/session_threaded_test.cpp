// Sessions of one model clean concurrently on their own threads: they share the model's weight,
// window and FFT object, and each gives what it gives alone.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "qorin/qorin.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"

namespace {

std::vector<float> cleanAll(QorinSessionT* s, const std::vector<float>& x) {
    std::vector<float> y(x.size());
    for (std::size_t f = 0; f + 160 <= x.size(); f += 160) {
        if (Qorin_CleanNoise(s, x.data() + f, 160, y.data() + f, 160) != QORIN_OK)
            return {};
    }
    return y;
}

TEST(SessionsThreaded, SessionsOfOneModelCleanConcurrently) {
    test_support::TempDir dir;
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    {
        test_support::StreamCapture quiet;
        weight_writer::writeModel(dir.str(), "shared", test_support::realisticDims());
        ASSERT_EQ(Qorin_SetWeight("shared.ctl", "shared"), QORIN_OK);
    }
    constexpr int kSessions = 4;
    std::vector<std::vector<float>> inputs(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        std::mt19937 random(static_cast<unsigned>(i + 1));
        std::normal_distribution<float> noise(0.0f, 0.1f);
        inputs[i].resize(160 * 200);
        for (float& v : inputs[i])
            v = noise(random);
    }
    // Alone, one after the other.
    std::vector<std::vector<float>> alone(kSessions);
    for (int i = 0; i < kSessions; ++i) {
        QorinSessionT* s = Qorin_CreateSession(16000, 16000, 10, "shared");
        ASSERT_NE(s, nullptr);
        alone[i] = cleanAll(s, inputs[i]);
        Qorin_CloseSession(s);
    }
    // Together.
    std::vector<QorinSessionT*> sessions(kSessions);
    for (auto& s : sessions) {
        s = Qorin_CreateSession(16000, 16000, 10, "shared");
        ASSERT_NE(s, nullptr);
    }
    std::vector<std::vector<float>> together(kSessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i)
        threads.emplace_back([&, i] { together[i] = cleanAll(sessions[i], inputs[i]); });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kSessions; ++i) {
        ASSERT_FALSE(together[i].empty());
        EXPECT_EQ(together[i], alone[i]) << i;
        Qorin_CloseSession(sessions[i]);
    }
    Qorin_Destroy();
}

}  // namespace

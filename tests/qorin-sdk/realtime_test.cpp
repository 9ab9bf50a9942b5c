// The frame path on a real-time thread: once a session has cleaned its first frames, a frame
// allocates nothing, for every model version the library builds and with or without resampling.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "noise_canceller/noise_cleaner.h"
#include "qorin/qorin.h"
#include "support/allocation_counter.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"

namespace {

struct Shape {
    uint32_t inRate, outRate, frameMs;
};

// Without resampling, up, down and across rates, at every frame duration.
constexpr Shape kShapes[] = {{16000, 16000, 10}, {16000, 16000, 20}, {48000, 48000, 10},
                             {44100, 16000, 20}, {8000, 48000, 30},  {16000, 44100, 40}};

// Cleans warm-up frames, then returns the allocations of the next frames on this thread.
std::size_t allocationsAfterWarmUp(const char* model, const Shape& s) {
    QorinSessionT* session = Qorin_CreateSession(s.inRate, s.outRate, s.frameMs, model);
    if (session == nullptr)
        return ~std::size_t{0};
    const std::size_t inFrame = s.inRate * s.frameMs / 1000;
    std::vector<float> in(inFrame);
    std::vector<float> out(s.outRate * s.frameMs / 1000);
    std::size_t t = 0;
    auto clean = [&] {
        for (float& v : in)
            v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440.0 * t++ / s.inRate));
        return Qorin_CleanNoise(session, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                                static_cast<uint32_t>(out.size())) == QORIN_OK;
    };
    std::size_t allocations = ~std::size_t{0};
    bool ok = true;
    for (int f = 0; f < 10; ++f)
        ok = ok && clean();
    if (ok) {
        test_support::AllocationCounter counter;
        for (int f = 0; f < 300; ++f)
            ok = ok && clean();
        allocations = counter.count();
    }
    Qorin_CloseSession(session);
    return ok ? allocations : ~std::size_t{0};
}

TEST(RealTimeFrames, NoAllocationAfterWarmUp) {
    test_support::TempDir dir;
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    std::vector<std::string> models;
    {
        test_support::StreamCapture quiet;
        // The shipped model's control file, naming its weight by its full path.
        std::ifstream shipped(std::string(QORIN_MODELS_DIR) + "/nuvel_v005.ctl");
        std::string text((std::istreambuf_iterator<char>(shipped)), {});
        const std::string weightLine = "WEIGHT nuvel_v005.bin";
        ASSERT_NE(text.find(weightLine), std::string::npos);
        text.replace(text.find(weightLine), weightLine.size(),
                     "WEIGHT " + std::string(QORIN_MODELS_DIR) + "/nuvel_v005.bin");
        weight_writer::writeTextFile(dir.str() + "/shipped.ctl", text);
        ASSERT_EQ(Qorin_SetWeight("shipped.ctl", "shipped"), QORIN_OK);
        models.push_back("shipped");
        for (const std::string& version : NUVEL::NOISE_CANCELLER::supportedVersions()) {
            weight_writer::ModelDims d = test_support::realisticDims();
            d.version = version;
            d.previewFrames = 2;
            const std::string name = "model_" + version;
            weight_writer::writeModel(dir.str(), name, d);
            ASSERT_EQ(Qorin_SetWeight((name + ".ctl").c_str(), name.c_str()), QORIN_OK) << name;
            models.push_back(name);
        }
    }
    for (const std::string& model : models) {
        for (const Shape& s : kShapes) {
            EXPECT_EQ(allocationsAfterWarmUp(model.c_str(), s), 0u)
                << model << ", " << s.inRate << " -> " << s.outRate << " Hz, " << s.frameMs
                << " ms";
        }
    }
    Qorin_Destroy();
}

}  // namespace

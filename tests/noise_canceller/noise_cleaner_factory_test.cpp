// The cleaner factory: which registered model a new session gets, and which versions it builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "noise_canceller/noise_cleaner.h"
#include "noise_canceller/noise_cleaner_v0_0_2.h"
#include "noise_canceller/noise_cleaner_v0_0_3.h"
#include "noise_canceller/noise_cleaner_v0_0_5.h"
#include "qorin-sdk/instance.h"
#include "qorin/qorin.h"
#include "support/cleaner_models.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "utils/nuvel_exception.h"

namespace {

using NUVEL::NOISE_CANCELLER::create;
using NUVEL::NOISE_CANCELLER::ModelPtr;
using NUVEL::UTILS::NUVEL_Exception;
using weight_writer::ModelDims;

class Factory : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK); }
    void TearDown() override { Qorin_Destroy(); }

    // Registers a model of the given rate (32 ms frames) under name, from its own weight file.
    void add(const std::string& name, int rate, const std::string& version = "0.0.5") {
        ModelDims d;
        d.version = version;
        d.sampleRate = rate;
        d.step = rate * 16 / 1000;
        d.filtrEnd = 64;
        test_support::StreamCapture quiet;
        weight_writer::writeModel(dir.str(), "model_" + name, d);
        ASSERT_EQ(Qorin_SetWeight(("model_" + name + ".ctl").c_str(), name.c_str()), QORIN_OK);
    }

    // The registered model of name.
    ModelPtr model(const std::string& name) {
        std::lock_guard<std::mutex> lock(libraryMutex());
        QorinInstanceT* instance = Instance(0);
        return instance->registeredModels().at(instance->modelPositions().at(name));
    }

    ModelPtr chosen(std::uint32_t rate, const char* name = nullptr, std::uint32_t ms = 10) {
        std::lock_guard<std::mutex> lock(libraryMutex());
        return create(rate, ms, name)->model;
    }

    std::string refusal(std::uint32_t rate, const char* name) {
        std::lock_guard<std::mutex> lock(libraryMutex());
        try {
            create(rate, 10, name);
        } catch (const NUVEL_Exception& e) {
            return e.getMessage() + " @" + e.getFunction() + ":" + std::to_string(e.getLine());
        }
        return "built";
    }

    test_support::TempDir dir;
};

TEST_F(Factory, ChoosesTheEarliestModelOfTheHighestRateNotAbove) {
    add("A", 16000);
    add("B", 16000);
    add("C", 32000);
    EXPECT_EQ(chosen(16000), model("A"));
    EXPECT_EQ(chosen(24000), model("A"));
    EXPECT_EQ(chosen(48000), model("C"));
    EXPECT_EQ(chosen(32000), model("C"));
    EXPECT_EQ(chosen(8000), model("A"));  // none at or below 8000: the first
}

TEST_F(Factory, ExactRateFoundAfterAHigherOne) {
    add("C", 32000);
    add("A", 16000);
    EXPECT_EQ(chosen(16000), model("A"));
    EXPECT_EQ(chosen(8000), model("C"));
}

TEST_F(Factory, ANameWinsOverTheRate) {
    add("A", 16000);
    add("C", 32000);
    EXPECT_EQ(chosen(16000, "C"), model("C"));
    EXPECT_EQ(refusal(16000, "c"), "Weight with this name isn't found @create:74");
    EXPECT_EQ(refusal(16000, ""), "Weight with this name isn't found @create:74");
}

TEST_F(Factory, NothingRegistered) {
    EXPECT_EQ(refusal(16000, nullptr), "Weight not found  @create:79");
}

TEST_F(Factory, PassesTheSessionFrameDurationOn) {
    add("A", 16000);
    std::lock_guard<std::mutex> lock(libraryMutex());
    auto cleaner = create(16000, 20, "A");
    auto* v5 = dynamic_cast<NUVEL::NOISE_CANCELLER::NoiseCleaner_v0_0_5*>(cleaner.get());
    ASSERT_NE(v5, nullptr);
    EXPECT_EQ(v5->getParameters().sessionFrameMs, 20u);
    EXPECT_EQ(v5->getParameters().modelFrameMs, 32u);
}

// Each version text builds the cleaner class of exactly that version.
TEST_F(Factory, EachVersionBuildsItsOwnCleaner) {
    using namespace NUVEL::NOISE_CANCELLER;
    const std::pair<const char*, const std::type_info*> kVersions[] = {
        {"0.0.1", &typeid(NoiseCleaner_v0_0_1)}, {"0.0.2", &typeid(NoiseCleaner_v0_0_2)},
        {"0.0.3", &typeid(NoiseCleaner_v0_0_3)}, {"0.0.4", &typeid(NoiseCleaner_v0_0_4)},
        {"0.0.5", &typeid(NoiseCleaner_v0_0_5)},
    };
    for (const auto& [version, type] : kVersions) {
        const std::string name = std::string("v") + version;
        add(name, 16000, version);
        std::lock_guard<std::mutex> lock(libraryMutex());
        const auto cleaner = create(16000, 10, name.c_str());
        ASSERT_NE(cleaner, nullptr) << version;
        const NoiseCleaner& built = *cleaner;
        EXPECT_EQ(typeid(built), *type) << version;
    }
    EXPECT_EQ(supportedVersions(),
              (std::vector<std::string>{"0.0.1", "0.0.2", "0.0.3", "0.0.4", "0.0.5"}));
}

TEST(FactoryVersions, OnlyTheExactTextCounts) {
    for (const char* version : {"0.0.6", "0.0.5 ", "v0.0.5", "", "0.0.50", "0.0.5\n"}) {
        weight_writer::WeightWriter w;
        w.textRecord("Version", version).raw(weight_writer::buildModel(ModelDims{}).bytes());
        auto model = test_support::loadModel(w.bytes(), {{"NUVEL_COMPRESS_RATE_v0_0_5", "2"}});
        try {
            NUVEL::NOISE_CANCELLER::buildCleaner(model, 10);
            ADD_FAILURE() << "built " << version;
        } catch (const NUVEL_Exception& e) {
            EXPECT_EQ(e.getMessage(), "Unsupported weight version") << version;
        }
    }
    auto model = test_support::loadModel(ModelDims{});
    EXPECT_NE(NUVEL::NOISE_CANCELLER::buildCleaner(model, 10), nullptr);
}

TEST(FactoryVersions, NotInitialised) {
    test_support::StreamCapture quiet;
    try {
        create(16000, 10, nullptr);
        FAIL();
    } catch (const NUVEL_Exception& e) {
        EXPECT_EQ(e.getMessage(), "TRY TO GET NULL INSTANCE,ISN'T INITIALIZED");
    }
}

}  // namespace

// The C interface: lifecycle, refusal codes and their messages, and the exception firewall.
#include "qorin/qorin.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "qorin-sdk/c_boundary.h"
#include "qorin-sdk/instance.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "utils/nuvel_exception.h"
#include "weight-writer/weight_writer.h"

namespace {

using test_support::StreamCapture;
namespace ww = weight_writer;

std::string described(const char* message, int line) {
    return std::string("NUVEL_Exeption in file src/qorin-sdk/instance.cpp Line ") +
           std::to_string(line) + " Function Instance\n messege " + message + "\n";
}

const std::string kNotInitialised = described("TRY TO GET NULL INSTANCE,ISN'T INITIALIZED", 35);

// Leaves the library uninitialised after each test, whatever the test did.
class CInterface : public ::testing::Test {
  protected:
    void TearDown() override {
        StreamCapture quiet;
        Qorin_Destroy();
    }
    test_support::TempDir dir;
};

TEST_F(CInterface, Lifecycle) {
    StreamCapture capture;
    EXPECT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    EXPECT_EQ(Qorin_Init("/elsewhere"), QORIN_LIBRARY_EXCEPTION);
    EXPECT_EQ(capture.err(), described("DOUBLE INITIALIZATION WITHOUT DESTROYING", 43));
    {
        std::lock_guard<std::mutex> lock(libraryMutex());
        EXPECT_EQ(Instance(0)->modelsDirectory(), dir.str() + "/");  // the first instance stays
    }
    capture.clear();
    EXPECT_EQ(Qorin_Destroy(), QORIN_OK);
    EXPECT_EQ(Qorin_Destroy(), QORIN_LIBRARY_EXCEPTION);
    EXPECT_EQ(capture.err(), described("DESTROYING WITHOUT INTIALIZATION", 53));
    EXPECT_EQ(Qorin_Init(nullptr), QORIN_OK);  // again after a destroy
    EXPECT_EQ(capture.out(), "");
}

TEST_F(CInterface, ModelsDirectoryForm) {
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, ""}, {"", ""}, {"/m", "/m/"}, {"/m/", "/m/"}, {"C:\\m\\", "C:\\m\\"}};
    for (const auto& [given, kept] : cases) {
        ASSERT_EQ(Qorin_Init(given), QORIN_OK);
        {
            std::lock_guard<std::mutex> lock(libraryMutex());
            EXPECT_EQ(Instance(0)->modelsDirectory(), kept);
        }
        ASSERT_EQ(Qorin_Destroy(), QORIN_OK);
    }
}

TEST_F(CInterface, EveryCallBeforeInitialisation) {
    StreamCapture capture;
    float in[160] = {};
    float out[160] = {};
    auto* bogus = reinterpret_cast<QorinSessionT*>(in);
    EXPECT_EQ(Qorin_SetWeight("x.ctl", "m"), QORIN_LIBRARY_EXCEPTION);
    EXPECT_EQ(Qorin_CreateSession(16000, 44100, 10, nullptr), nullptr);
    EXPECT_EQ(Qorin_CloseSession(bogus), QORIN_LIBRARY_EXCEPTION);
    EXPECT_EQ(Qorin_CleanNoise(bogus, in, 160, out, 160), QORIN_LIBRARY_EXCEPTION);
    EXPECT_EQ(capture.err(), kNotInitialised + kNotInitialised + kNotInitialised + kNotInitialised);
    EXPECT_EQ(capture.out(), "");

    // The checks that come first still answer as usual.
    capture.clear();
    EXPECT_EQ(Qorin_SetWeight(nullptr, "m"), QORIN_REFUSED_ARGUMENT);
    EXPECT_EQ(capture.out(), "WARRNING Qorin_SetWeight FUNCTION CALL with nullptr\n");
    EXPECT_EQ(Qorin_CreateSession(22050, 16000, 10, nullptr), nullptr);
    EXPECT_EQ(capture.err(), "Unsupported Sampling rates!\n");
}

TEST_F(CInterface, RefusedArgumentsAndHandles) {
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    StreamCapture capture;
    float in[160] = {};
    float out[160] = {};
    auto* bogus = reinterpret_cast<QorinSessionT*>(in);

    EXPECT_EQ(Qorin_SetWeight(nullptr, "m"), QORIN_REFUSED_ARGUMENT);
    EXPECT_EQ(Qorin_SetWeight("x.ctl", nullptr), QORIN_REFUSED_ARGUMENT);
    EXPECT_EQ(capture.out(),
              "WARRNING Qorin_SetWeight FUNCTION CALL with nullptr\n"
              "WARRNING Qorin_SetWeight FUNCTION CALL with nullptr\n");
    capture.clear();

    EXPECT_EQ(Qorin_CleanNoise(nullptr, in, 160, out, 160), QORIN_REFUSED_ARGUMENT);
    EXPECT_EQ(Qorin_CleanNoise(bogus, in, 160, out, 160), QORIN_REFUSED_ARGUMENT);
    EXPECT_EQ(capture.err(),
              "The Session pointer is wrong insert existing session pointer\n"
              "The Session pointer is wrong insert existing session pointer\n");
    EXPECT_EQ(out[0], 0.f);
    capture.clear();

    EXPECT_EQ(Qorin_CloseSession(nullptr), QORIN_REFUSED_REQUEST);
    EXPECT_EQ(Qorin_CloseSession(bogus), QORIN_REFUSED_REQUEST);
    EXPECT_EQ(capture.out(), "WARNING SESSION ISN'T FOUND\nWARNING SESSION ISN'T FOUND\n");
    capture.clear();

    for (const auto& [inRate, outRate] : {std::pair{22050u, 16000u}, {16000u, 11025u}, {0u, 0u}})
        EXPECT_EQ(Qorin_CreateSession(inRate, outRate, 10, nullptr), nullptr);
    EXPECT_EQ(capture.err(),
              "Unsupported Sampling rates!\nUnsupported Sampling rates!\n"
              "Unsupported Sampling rates!\n");
}

// A closed handle stays refused, even when a new session takes the old one's memory: handles
// are never handed out twice, not even after a destroy and a new initialisation.
TEST_F(CInterface, ClosedHandlesStayRefused) {
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    StreamCapture capture;
    ww::writeModel(dir.str(), "model", ww::ModelDims{});
    ASSERT_EQ(Qorin_SetWeight("model.ctl", "m"), QORIN_OK);
    float in[160] = {};
    float out[160] = {};
    std::vector<QorinSessionT*> closed;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 8; ++i) {
            QorinSessionT* s = Qorin_CreateSession(16000, 16000, 10, "m");
            ASSERT_NE(s, nullptr);
            for (QorinSessionT* old : closed) {
                EXPECT_NE(s, old);
                EXPECT_EQ(Qorin_CleanNoise(old, in, 160, out, 160), QORIN_REFUSED_ARGUMENT);
                EXPECT_EQ(Qorin_CloseSession(old), QORIN_REFUSED_REQUEST);
            }
            EXPECT_EQ(Qorin_CleanNoise(s, in, 160, out, 160), QORIN_OK);
            EXPECT_EQ(Qorin_CloseSession(s), QORIN_OK);
            closed.push_back(s);
        }
        ASSERT_EQ(Qorin_Destroy(), QORIN_OK);
        ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
        ASSERT_EQ(Qorin_SetWeight("model.ctl", "m"), QORIN_OK);
    }
}

// A supported request for a model that is not registered is refused through the firewall with
// the factory's own exception, and nothing enters the sessions list.
TEST_F(CInterface, SessionsOfAnUnknownModelAreRefused) {
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    StreamCapture capture;
    for (std::uint32_t rate :
         {8000u, 12000u, 16000u, 24000u, 32000u, 44100u, 48000u, 88200u, 96000u})
        EXPECT_EQ(Qorin_CreateSession(rate, 16000, 10, "m"), nullptr) << rate;
    EXPECT_NE(capture.err().find("messege Weight with this name isn't found\n"), std::string::npos);
    EXPECT_EQ(capture.err().find("Unsupported"), std::string::npos);
    std::lock_guard<std::mutex> lock(libraryMutex());
    EXPECT_EQ(Instance(0)->sessionCount(), 0u);
}

TEST_F(CInterface, DestroyDropsTheRegistry) {
    ww::ModelDims dims;
    ww::writeModel(dir.str(), "model", dims);
    StreamCapture capture;
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    ASSERT_EQ(Qorin_SetWeight("model.ctl", "m"), QORIN_OK);
    ASSERT_EQ(Qorin_Destroy(), QORIN_OK);
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    EXPECT_EQ(Qorin_SetWeight("model.ctl", "m"), QORIN_OK);  // the name is free again
    std::lock_guard<std::mutex> lock(libraryMutex());
    EXPECT_EQ(Instance(0)->registeredModels().size(), 1u);
}

TEST(InstanceSlot, UnknownModeIsRefused) {
    try {
        Instance(3);
        FAIL() << "no exception";
    } catch (const NUVEL::UTILS::NUVEL_Exception& e) {
        EXPECT_EQ(e.getMessage(), "Incorrect instance access mode...");
        EXPECT_EQ(e.getFunction(), "Instance");
        EXPECT_EQ(e.getLine(), 58);
    }
}

TEST(Firewall, MapsEveryExceptionToItsCode) {
    using NUVEL::SDK::guarded;
    StreamCapture capture;
    EXPECT_EQ(guarded([] { return 5; }), 5);
    EXPECT_EQ(guarded([]() -> int { NUVEL_THROW("boom"); }), -3);
    EXPECT_EQ(guarded([]() -> int { throw std::runtime_error("std boom"); }), -2);
    EXPECT_EQ(guarded([]() -> int { throw std::bad_alloc(); }), -2);
    EXPECT_EQ(guarded([]() -> int { throw 7; }), -1);
    const std::string err = capture.err();
    EXPECT_NE(err.find("Function operator()\n messege boom\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\nstd boom\nstd::bad_alloc\nUNDEFINED EXCEPTION\n"), std::string::npos)
        << err;
    int dummy = 0;
    EXPECT_EQ(guarded([]() -> int* { throw 1; }, [](int) noexcept -> int* { return nullptr; }),
              nullptr);
    EXPECT_EQ(
        guarded([&]() -> int* { return &dummy; }, [](int) noexcept -> int* { return nullptr; }),
        &dummy);
}

}  // namespace

// Model registration through Qorin_SetWeight: every outcome with its messages, weight sharing,
// path rules and the registration faults that are mended (nothing left behind by a failed
// registration, reserved GEN_ keys, byte-order mark, sharing by full path rather than stem).
#include <gtest/gtest.h>

#include "qorin-sdk/instance.h"
#include "qorin/qorin.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "weight-writer/weight_writer.h"

namespace {

using test_support::StreamCapture;
namespace ww = weight_writer;

const char kNoWeight[] =
    "Warning Weight name isn't included or weight has beeen included before \n\n";

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        ww::buildModel(dims).save(dir.file("model.bin"));
        ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    }
    void TearDown() override { Qorin_Destroy(); }

    void control(const std::string& name, const std::string& text) {
        ww::writeTextFile(dir.file(name), text);
    }
    // Registers and returns the code; what it printed is in printed.
    int reg(const char* controlFile, const char* name) {
        StreamCapture capture;
        const int code = Qorin_SetWeight(controlFile, name);
        printed = capture.out();
        EXPECT_EQ(capture.err(), "");
        return code;
    }
    std::size_t modelCount() {
        std::lock_guard<std::mutex> lock(libraryMutex());
        return Instance(0)->registeredModels().size();
    }
    QorinModelPtr model(const std::string& name) {
        std::lock_guard<std::mutex> lock(libraryMutex());
        const QorinInstanceT* instance = Instance(0);
        const auto it = instance->modelPositions().find(name);
        return it == instance->modelPositions().end() ? nullptr
                                                      : instance->registeredModels()[it->second];
    }
    std::size_t weightCount() {
        std::lock_guard<std::mutex> lock(libraryMutex());
        return Instance(0)->weightPositions().size();
    }

    test_support::TempDir dir;
    ww::ModelDims dims;
    std::string printed;
};

TEST_F(Registry, ValidModel) {
    control("model.ctl",
            ww::controlText(dims, "model.bin", {{"NUVEL_SMOOT_COEF_v0_0_5", "0.7 x"}}));
    EXPECT_EQ(reg("model.ctl", "m"), QORIN_OK);
    EXPECT_EQ(printed,
              "WEIGHT model.bin\n"
              "ENVIRONMENT KEY-\"NUVEL_COMPRESS_RATE_v0_0_5\" VALUE-\"2\"\n"
              "ENVIRONMENT KEY-\"NUVEL_SMOOT_COEF_v0_0_5\" VALUE-\"0.7 x\"\n");
    const QorinModelPtr m = model("m");
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->first);
    EXPECT_EQ(m->first->getWeightVersion(), "0.0.5");
    EXPECT_EQ(*m->second.get<std::string>("NUVEL_SMOOT_COEF_v0_0_5"), "0.7 x");
    EXPECT_EQ(m->second.size(), 2u);

    EXPECT_EQ(reg("model.ctl", "m"), QORIN_REFUSED_ARGUMENT);  // a name is registered once
    EXPECT_EQ(printed, "ERROR model name \"m\" is already registered\n");
    EXPECT_EQ(modelCount(), 1u);
}

struct Outcome {
    const char* label;
    std::string text;
    int code;
    std::string printed;
};

TEST_F(Registry, Outcomes) {
    ww::buildModel(dims).save(dir.file("abcde.bin"));
    ww::buildModel(dims).save(dir.file("abcd.bin"));
    ww::WeightWriter wrong;
    wrong.textRecord("Version", "0.0.6");  // the first record of a name wins
    ww::writeTextFile(dir.file("wrong.bin"), wrong.bytes() + ww::buildModel(dims).bytes());
    const std::string full = dir.path().generic_string() + "/";  // the library writes '/'
    const Outcome cases[] = {
        {"only comments and blanks", "# a\n\n \t \r\n", 2,
         "ERROR control file case.ctl: no settings\n"},
        {"a line without value", "WEIGHT model.bin\nLONELY\n", 2,
         "ERROR control file case.ctl: line 2 has a key without a value\n"},
        {"empty file", "", 2, "ERROR control file case.ctl: no settings\n"},
        {"CONTROLFILE line", "CONTROLFILE x.ctl\nWEIGHT model.bin\n", 0,
         "WARNING there are CONTROLFILE parameter inside of controlFile, skipped\nWEIGHT "
         "model.bin\n"},
        {"second WEIGHT line", "WEIGHT model.bin\nWEIGHT other.bin\n", 0,
         "WEIGHT model.bin\nWARNING multiple weight including, weight exists.\n"},
        {"stem of 4 characters", "WEIGHT abcd.bin\n", 2,
         "WEIGHT abcd.bin\nERROR WEIGHT NAME ISNT BIGGER ENOUGHT\n" + std::string(kNoWeight)},
        {"stem of 4, then a good one", "WEIGHT abcd.bin\nWEIGHT model.bin\n", 0,
         "WEIGHT abcd.bin\nERROR WEIGHT NAME ISNT BIGGER ENOUGHT\nWEIGHT model.bin\n"},
        {"stem of 5 characters", "WEIGHT abcde.bin\n", 0, "WEIGHT abcde.bin\n"},
        {"missing weight file", "WEIGHT absent.bin\n", 2,
         "WEIGHT absent.bin\nWARNING weight isn't loaded \n control filecase.ctl \n weigth file: " +
             full + "absent.bin\nERROR weight file " + full + "absent.bin: no such file\n"},
        {"weight of an unknown version", "WEIGHT wrong.bin\n", 2,
         "WEIGHT wrong.bin\nWARNING weight isn't loaded \n control filecase.ctl \n weigth file: " +
             full + "wrong.bin\nWARNING weight can't serve a model: unsupported version 0.0.6\n"},
        {"repeated settings key", "WEIGHT model.bin\nK 1\nK 2\nL 3\n", 2,
         "WEIGHT model.bin\nENVIRONMENT KEY-\"K\" VALUE-\"1\"\nENVIRONMENT KEY-\"K\" "
         "VALUE-\"2\"\nERROR control file case.ctl: the key K is repeated\n"},
        {"settings without weight", "K 1\n", 2,
         "ENVIRONMENT KEY-\"K\" VALUE-\"1\"\n" + std::string(kNoWeight)},
        {"settings before the weight", "  # x y\nWEIGHT model.bin\n", 0,
         "ENVIRONMENT KEY-\"#\" VALUE-\"x y\"\nWEIGHT model.bin\n"},
        {"reserved GEN_ keys are skipped",
         "GEN_VorbisWindow x\nWEIGHT model.bin\nGEN_FFTCalculator 1\n", 0,
         "WARNING reserved key GEN_VorbisWindow inside of controlFile, skipped\nWEIGHT "
         "model.bin\nWARNING reserved key GEN_FFTCalculator inside of controlFile, skipped\n"},
        {"byte-order mark", "\xEF\xBB\xBFWEIGHT model.bin\n", 0, "WEIGHT model.bin\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        control("case.ctl", c.text);
        const std::string name = "case" + std::to_string(n++);
        const std::size_t before = modelCount();
        EXPECT_EQ(reg("case.ctl", name.c_str()), c.code) << c.label;
        EXPECT_EQ(printed, c.printed) << c.label;
        EXPECT_EQ(modelCount(), before + (c.code == 0 ? 1 : 0)) << c.label;
        EXPECT_EQ(model(name) != nullptr, c.code == 0) << c.label;
    }
    const QorinModelPtr gen = model("case13");
    ASSERT_TRUE(gen);
    EXPECT_TRUE(gen->second.empty());  // no GEN_ key reached the settings map
    EXPECT_EQ(reg("missing.ctl", "x"), QORIN_REFUSED_ARGUMENT);
    EXPECT_EQ(printed, "ERROR control file missing.ctl: no such file\n");
}

TEST_F(Registry, AFailedRegistrationLeavesNothingBehind) {
    control("model.ctl", "WEIGHT model.bin\n");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(reg("model.ctl", ""), QORIN_REFUSED_ARGUMENT);
        EXPECT_EQ(printed, "WEIGHT model.bin\n" + std::string(kNoWeight));
        EXPECT_EQ(modelCount(), 0u);
        EXPECT_EQ(weightCount(), 0u);
    }
    // A corrupt weight file is not remembered either: once repaired, it is loaded.
    const std::string good = ww::buildModel(dims).bytes();
    ww::writeTextFile(dir.file("model.bin"), good.substr(0, good.size() - 1));
    EXPECT_EQ(reg("model.ctl", "m"), QORIN_REFUSED_ARGUMENT);
    EXPECT_EQ(weightCount(), 0u);
    ww::writeTextFile(dir.file("model.bin"), good);
    EXPECT_EQ(reg("model.ctl", "m"), QORIN_OK);
    EXPECT_EQ(weightCount(), 1u);
}

TEST_F(Registry, OneFileOneWeight) {
    dir.mkdir("sub");
    control("a.ctl", "WEIGHT model.bin\n");
    control("b.ctl", "WEIGHT sub/../model.bin\n");
    control("c.ctl", "WEIGHT " + dir.file("model.bin") + "\n");
    control("d.ctl", "WEIGHT .\\sub\\..\\model.bin\n");
    ASSERT_EQ(reg("a.ctl", "a"), QORIN_OK);
    for (const char* other : {"b", "c", "d"}) {
        const std::string ctl = std::string(other) + ".ctl";
        ASSERT_EQ(reg(ctl.c_str(), other), QORIN_OK) << other;
        EXPECT_EQ(model(other)->first, model("a")->first) << other;
        EXPECT_NE(model(other), model("a"));  // a model of its own, with its own settings
    }
    EXPECT_EQ(weightCount(), 1u);
}

TEST_F(Registry, SameStemDifferentFilesAreNotShared) {
    dir.mkdir("one");
    dir.mkdir("two");
    ww::ModelDims eight = dims;
    eight.sampleRate = 8000;
    eight.step = 128;
    ww::buildModel(dims).save(dir.file("one/model_v5.bin"));
    ww::buildModel(eight).save(dir.file("two/model_v5.bin"));
    ww::buildModel(eight).save(dir.file("one/model_v5.dat"));
    control("one.ctl", "WEIGHT one/model_v5.bin\n");
    control("two.ctl", "WEIGHT two\\model_v5.bin\n");
    control("dat.ctl", "WEIGHT one/model_v5.dat\n");
    ASSERT_EQ(reg("one.ctl", "one"), QORIN_OK);
    ASSERT_EQ(reg("two.ctl", "two"), QORIN_OK);
    ASSERT_EQ(reg("dat.ctl", "dat"), QORIN_OK);
    EXPECT_EQ(model("one")->first->getWeightInfo().second, 16000);
    EXPECT_EQ(model("two")->first->getWeightInfo().second, 8000);
    EXPECT_EQ(model("dat")->first->getWeightInfo().second, 8000);
    EXPECT_NE(model("two")->first, model("dat")->first);
    EXPECT_EQ(weightCount(), 3u);
}

TEST_F(Registry, ControlFileNames) {
    dir.mkdir("sub");
    control("sub/model.ctl", "WEIGHT model.bin\n");  // weight names stay relative to the directory
    EXPECT_EQ(reg("sub\\model.ctl", "backslash"), QORIN_OK);
    EXPECT_EQ(reg(dir.file("sub/model.ctl").c_str(), "absolute"), QORIN_OK);
    control("gone.ctl", "WEIGHT sub/absent.bin\n");
    EXPECT_EQ(reg("gone.ctl", "gone"), QORIN_REFUSED_ARGUMENT);
    // The load warning names the control file as the caller gave it.
    EXPECT_EQ(printed,
              "WEIGHT sub/absent.bin\nWARNING weight isn't loaded \n control filegone.ctl "
              "\n weigth file: " +
                  dir.path().generic_string() + "/sub/absent.bin\nERROR weight file " +
                  dir.path().generic_string() + "/sub/absent.bin: no such file\n");
}

TEST_F(Registry, WithoutModelsDirectoryNamesAreUsedAsGiven) {
    ASSERT_EQ(Qorin_Destroy(), QORIN_OK);
    ASSERT_EQ(Qorin_Init(nullptr), QORIN_OK);
    control("abs.ctl", "WEIGHT " + dir.file("model.bin") + "\n");
    EXPECT_EQ(reg(dir.file("abs.ctl").c_str(), "m"), QORIN_OK);
    EXPECT_EQ(reg("abs.ctl", "relative to the working directory"), QORIN_REFUSED_ARGUMENT);
}

}  // namespace

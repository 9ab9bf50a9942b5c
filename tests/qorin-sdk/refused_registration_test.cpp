// Registrations that can never give a usable model are refused with 2 and their reason, and
// leave nothing behind: files that are not regular files (never opened, so a FIFO cannot block
// the library), oversized control files, weights that do not load, models whose shapes,
// framing or settings no session could run with, and repeated names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "noise_canceller/noise_cleaner.h"
#include "qorin-sdk/instance.h"
#include "qorin/qorin.h"
#include "support/shape_mutations.h"
#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "weight-writer/weight_writer.h"

namespace {

namespace ww = weight_writer;
using test_support::StreamCapture;

struct Refusal {
    const char* label;
    std::string controlFile;          // the name registered
    std::optional<std::string> text;  // written to controlFile first, when given
    std::string message;              // a whole line the refusal prints
    std::string name = "";            // the model name; empty: "case<n>"
};

TEST(RefusedRegistration, EachWithItsReason) {
    test_support::TempDir dir;
    const std::string d = dir.path().generic_string() + "/";  // the library writes '/'
    const ww::ModelDims dims;
    const std::string model = ww::buildModel(dims).bytes();
    ww::writeTextFile(dir.file("model.bin"), model);
    ww::writeTextFile(dir.file("cut_model.bin"), model.substr(0, model.size() - 3));
    ww::WeightWriter halfStep;  // the first record of a name wins
    halfStep.intRecord("Step", 128);
    ww::writeTextFile(dir.file("half_step.bin"), halfStep.bytes() + model);
    ww::WeightWriter narrowGate;
    narrowGate.matrixRecord("WeightGRU", {3, 3, std::vector<float>(9, 0.0f)});
    ww::writeTextFile(dir.file("narrow_gate.bin"), narrowGate.bytes() + model);
#if !defined(_WIN32)
    ASSERT_EQ(mkfifo(dir.file("fifo.ctl").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo_weight.bin").c_str(), 0600), 0);
#endif
    dir.mkdir("folder.ctl");
    dir.mkdir("folder_weight.bin");
    std::ofstream(dir.file("huge.ctl")) << "WEIGHT model.bin\n";
    std::filesystem::resize_file(dir.file("huge.ctl"), (1 << 20) + 1);
    std::ofstream(dir.file("huge_weight.bin")) << model;  // sparse beyond the model's bytes
    std::filesystem::resize_file(dir.file("huge_weight.bin"), (std::uintmax_t{1} << 30) + 1);

    auto rate = [](const std::string& r) {
        return "WEIGHT model.bin\nNUVEL_COMPRESS_RATE_v0_0_5 " + r + "\n";
    };
    const std::string unusable = " cannot be used: model 0.0.5: ";
    const Refusal cases[] = {
        {"missing control file", "absent.ctl", {}, "ERROR control file absent.ctl: no such file"},
        {"FIFO as control file", "fifo.ctl", {}, "ERROR control file fifo.ctl: not a regular file"},
        {"directory as control file",
         "folder.ctl",
         {},
         "ERROR control file folder.ctl: not a regular file"},
        {"device as control file",
         "/dev/null",
         {},
         "ERROR control file /dev/null: not a regular file"},
        {"oversized control file",
         "huge.ctl",
         {},
         "ERROR control file huge.ctl: 1048577 bytes, more than 1048576"},
        {"empty control file", "case.ctl", "", "ERROR control file case.ctl: no settings"},
        {"malformed line", "case.ctl", "WEIGHT model.bin\n\nLONELY\n",
         "ERROR control file case.ctl: line 3 has a key without a value"},
        {"repeated key", "case.ctl", "WEIGHT model.bin\nK 1\nK 2\n",
         "ERROR control file case.ctl: the key K is repeated"},
        {"missing weight", "case.ctl", "WEIGHT absent.bin\n",
         "ERROR weight file " + d + "absent.bin: no such file"},
        {"FIFO as weight", "case.ctl", "WEIGHT fifo_weight.bin\n",
         "ERROR weight file " + d + "fifo_weight.bin: not a regular file"},
        {"directory as weight", "case.ctl", "WEIGHT folder_weight.bin\n",
         "ERROR weight file " + d + "folder_weight.bin: not a regular file"},
        {"cut weight", "case.ctl", "WEIGHT cut_model.bin\n",
         "ERROR weight file " + d + "cut_model.bin: Corrupted weight file!"},
        {"compress rate 0", "case.ctl", rate("0"),
         "ERROR model case12 cannot be used: network shape: WeightNonLinear[0] is 40 x 8, needs "
         "72 rows (state and features)"},
        {"compress rate -3", "case.ctl", rate("-3"),
         "ERROR model case13" + unusable +
             "the compress rate -3 does not fit the 64 bins of the filter range"},
        {"compress rate 64", "case.ctl", rate("64"),
         "ERROR model case14" + unusable +
             "the compress rate 64 does not fit the 64 bins of the filter range"},
        {"compress rate 99999999999", "case.ctl", rate("99999999999"),
         "ERROR model case15" + unusable +
             "the compress rate 2147483647 does not fit the 64 bins of the filter range"},
        {"framing no session runs with", "case.ctl", "WEIGHT half_step.bin\n",
         "ERROR model case16" + unusable + "FrameLength 512 is not twice Step 128"},
        {"a gate of the wrong shape", "case.ctl", "WEIGHT narrow_gate.bin\n",
         "ERROR model case17 cannot be used: network shape: WeightGRU is 3 x 3, needs 40 rows "
         "(state and features)"},
        {"oversized weight", "case.ctl", "WEIGHT huge_weight.bin\n",
         "ERROR weight file " + d + "huge_weight.bin: 1073741825 bytes, more than 1073741824"},
        {"repeated model name", "case.ctl", "WEIGHT model.bin\n",
         "ERROR model name \"taken\" is already registered", "taken"},
    };

    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    ww::writeTextFile(dir.file("good.ctl"), ww::controlText(dims, "model.bin"));
    {
        StreamCapture quiet;
        ASSERT_EQ(Qorin_SetWeight("good.ctl", "taken"), QORIN_OK);
    }
    int n = 0;
    for (const Refusal& c : cases) {
        const std::string name = c.name.empty() ? "case" + std::to_string(n) : c.name;
        ++n;
#if defined(_WIN32)
        // Windows has no FIFOs, nor a /dev/null to name.
        if (std::string(c.label).find("FIFO") != std::string::npos || c.controlFile == "/dev/null")
            continue;
#endif
        if (c.text)
            ww::writeTextFile(dir.file(c.controlFile), *c.text);
        StreamCapture capture;
        EXPECT_EQ(Qorin_SetWeight(c.controlFile.c_str(), name.c_str()), QORIN_REFUSED_ARGUMENT)
            << c.label;
        const std::string out = capture.out();
        EXPECT_NE(out.find(c.message + "\n"), std::string::npos) << c.label << ":\n" << out;
        std::lock_guard<std::mutex> lock(libraryMutex());
        EXPECT_EQ(Instance(0)->registeredModels().size(), 1u) << c.label;
    }
    // Nothing refused spoils the choice by rate: a session without a model name gets the model
    // that registered.
    {
        StreamCapture quiet;
        QorinSessionT* s = Qorin_CreateSession(16000, 16000, 10, nullptr);
        EXPECT_NE(s, nullptr);
        Qorin_CloseSession(s);
    }
    Qorin_Destroy();
}

// Randomly shape-mutated copies of a valid model, some with another compress rate: a model that
// registers builds sessions of every shape and cleans with them; one that does not leaves
// nothing registered.
TEST(RefusedRegistration, WhatRegistersRunsEverySessionShape) {
    struct Shape {
        uint32_t in, out, ms;
    };
    const Shape shapes[] = {
        {16000, 16000, 10}, {48000, 44100, 20}, {8000, 16000, 40}, {32000, 32000, 30}};
    const char* rates[] = {"-3", "0", "1", "2", "3", "64", "99999999999"};
    test_support::TempDir dir;
    ASSERT_EQ(Qorin_Init(dir.str().c_str()), QORIN_OK);
    std::mt19937 gen(2024);
    int registered = 0, tried = 0;
    const std::vector<std::string> versions = NUVEL::NOISE_CANCELLER::supportedVersions();
    // 400 mutations in all, shared among the versions, the newest taking the remainder.
    for (std::size_t v = 0; v < versions.size(); ++v) {
        const std::string& version = versions[v];
        ww::ModelDims dims;
        dims.version = version;
        dims.seed = 3;
        const std::string model = ww::buildModel(dims).bytes();
        const int count = v + 1 < versions.size() ? 400 / static_cast<int>(versions.size())
                                                  : 400 - 400 / static_cast<int>(versions.size()) *
                                                              static_cast<int>(versions.size() - 1);
        for (int i = 0; i < count; ++i, ++tried) {
            const std::string name = "m" + version + "_" + std::to_string(i);
            ww::writeTextFile(dir.file(name + ".bin"), test_support::mutateShape(model, gen));
            std::string control = ww::controlText(dims, name + ".bin");
            const auto rateLine = control.find("NUVEL_COMPRESS_RATE");
            if (rateLine != std::string::npos && gen() % 4 == 0) {
                const auto value = control.find(' ', rateLine) + 1;
                control.replace(value, control.find('\n', value) - value, rates[gen() % 7]);
            }
            ww::writeTextFile(dir.file(name + ".ctl"), control);
            StreamCapture quiet;
            const int code = Qorin_SetWeight((name + ".ctl").c_str(), name.c_str());
            ASSERT_TRUE(code == QORIN_OK || code == QORIN_REFUSED_ARGUMENT) << name;
            if (code != QORIN_OK)
                continue;
            ++registered;
            for (const Shape& s : shapes) {
                QorinSessionT* session = Qorin_CreateSession(s.in, s.out, s.ms, name.c_str());
                ASSERT_NE(session, nullptr) << name << " at " << s.in << " Hz, " << s.ms << " ms";
                std::vector<float> in(s.in * s.ms / 1000, 0.1f), out(s.out * s.ms / 1000);
                for (int f = 0; f < 3; ++f)
                    EXPECT_EQ(Qorin_CleanNoise(session, in.data(), static_cast<uint32_t>(in.size()),
                                               out.data(), static_cast<uint32_t>(out.size())),
                              QORIN_OK)
                        << name;
                Qorin_CloseSession(session);
            }
        }
    }
    // Both kinds occur, so the property was put to the test.
    EXPECT_GT(registered, 0);
    EXPECT_LT(registered, tried);
    Qorin_Destroy();
}

}  // namespace

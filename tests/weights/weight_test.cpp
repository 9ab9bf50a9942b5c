#include "weights/weight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "support/stream_capture.h"
#include "support/temp_dir.h"
#include "utils/nuvel_exception.h"
#include "weight-writer/weight_writer.h"
#include "weights/model_records.h"

namespace {

using NUVEL::CONTAINERS::Matrix;
using NUVEL::UTILS::NUVEL_Exception;
using NUVEL::WEIGHTS::Weight;
using test_support::StreamCapture;
using weight_writer::WeightWriter;
namespace ww = weight_writer;

// Loads bytes through the stream form of the reader.
bool loadBytes(Weight& weight, const std::string& bytes) {
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    return weight.load(in);
}

WeightWriter everyType() {
    WeightWriter w;
    w.floatRecord("f", 1.5f)
        .intRecord("i", -7)
        .textRecord("t", "0.0.5")
        .vectorRecord("v", {1.f, -2.f})
        .matrixRecord("m", {2, 3, {1, 2, 3, 4, 5, 6}})
        .vectorsRecord("vs", {{1.f}, {}, {2.f, 3.f}})
        .matricesRecord("ms", {{1, 2, {7, 8}}, {0, 5, {}}});
    return w;
}

TEST(WeightLoad, ReadsEveryTypeToTheEnd) {
    Weight weight;
    StreamCapture capture;
    ASSERT_TRUE(loadBytes(weight, everyType().bytes()));
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(weight.error, "");
    EXPECT_EQ(weight.values.size(), 7u);
    EXPECT_TRUE(weight.values.contains("f"));  // floats are stored, never read back
    EXPECT_EQ(weight.getReference<int>("i"), -7);
    EXPECT_EQ(*weight.values.get<std::string>("t"), "0.0.5");
    EXPECT_EQ(weight.getReference<std::vector<float>>("v"), (std::vector<float>{1.f, -2.f}));
    const Matrix& m = weight.getReference<Matrix>("m");
    EXPECT_EQ(m.rows, 2u);
    EXPECT_EQ(m.cols, 3u);
    EXPECT_EQ(m.data[1 * 3 + 2], 6.f);  // row-major
    const auto& vs = weight.getReference<std::vector<std::vector<float>>>("vs");
    ASSERT_EQ(vs.size(), 3u);
    EXPECT_TRUE(vs[1].empty());
    EXPECT_EQ(vs[2][1], 3.f);
    const auto& ms = weight.getReference<std::vector<Matrix>>("ms");
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(ms[0].data, (std::vector<float>{7, 8}));
    EXPECT_EQ(ms[1].rows, 0u);  // an empty matrix keeps its column count
    EXPECT_EQ(ms[1].cols, 5u);
}

TEST(WeightLoad, SmallestExampleFile) {
    WeightWriter w;
    w.intRecord("Step", 160);
    const unsigned char expected[] = {4, 0, 0, 0, 'S', 't', 'e', 'p', 1, 0, 0, 0, 0xA0, 0, 0, 0};
    ASSERT_EQ(w.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(w.bytes().data(), expected, sizeof expected), 0);
    Weight weight;
    ASSERT_TRUE(loadBytes(weight, w.bytes()));
    EXPECT_EQ(weight.getReference<int>("Step"), 160);
}

TEST(WeightLoad, RepeatedNameKeepsTheFirstValueAndGoesOn) {
    WeightWriter w;
    w.intRecord("a", 1).intRecord("a", 2).textRecord("a", "x").intRecord("b", 3);
    Weight weight;
    ASSERT_TRUE(loadBytes(weight, w.bytes()));
    EXPECT_EQ(weight.getReference<int>("a"), 1);
    EXPECT_EQ(weight.getReference<int>("b"), 3);
}

TEST(WeightLoad, EmptyNameAndEmptyContainers) {
    WeightWriter w;
    w.intRecord("", 4).vectorRecord("v", {}).matrixRecord("m", {0, 5, {}}).textRecord("t", "");
    Weight weight;
    ASSERT_TRUE(loadBytes(weight, w.bytes()));
    EXPECT_EQ(weight.getReference<int>(""), 4);
    EXPECT_TRUE(weight.getReference<std::vector<float>>("v").empty());
    EXPECT_EQ(weight.getReference<Matrix>("m").cols, 5u);
    EXPECT_EQ(*weight.values.get<std::string>("t"), "");
}

TEST(WeightLoad, NonFiniteFloatsAreKept) {
    WeightWriter w;
    w.vectorRecord(
        "v", {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()});
    Weight weight;
    ASSERT_TRUE(loadBytes(weight, w.bytes()));
    EXPECT_TRUE(std::isnan(weight.getReference<std::vector<float>>("v")[0]));
    EXPECT_TRUE(std::isinf(weight.getReference<std::vector<float>>("v")[1]));
}

TEST(WeightLoad, EmptyFileWarnsAndSucceeds) {
    test_support::TempDir dir;
    ww::writeTextFile(dir.file("empty.bin"), "");
    Weight weight;
    StreamCapture capture;
    EXPECT_TRUE(weight.load(dir.file("empty.bin").c_str()));
    EXPECT_EQ(capture.out(), "Warning Nothing added from weight\n");
    EXPECT_TRUE(weight.values.empty());
}

TEST(WeightLoad, MissingFileFailsSilently) {
    test_support::TempDir dir;
    Weight weight;
    StreamCapture capture;
    EXPECT_FALSE(weight.load(dir.file("missing.bin").c_str()));
    EXPECT_FALSE(weight.load(static_cast<const char*>(nullptr)));
    EXPECT_EQ(capture.out() + capture.err(), "");
    EXPECT_EQ(weight.error, "Corrupted weight file!");
}

TEST(WeightLoad, ReadsFromAFile) {
    test_support::TempDir dir;
    everyType().save(dir.file("every.bin"));
    Weight weight;
    ASSERT_TRUE(weight.load(dir.file("every.bin").c_str()));
    EXPECT_EQ(weight.values.size(), 7u);
}

// A record cut anywhere is corruption: every prefix of a one-record file fails, for every type.
TEST(WeightLoadMalformed, EveryCutOfEveryRecordTypeFails) {
    const WeightWriter all = everyType();
    const auto& starts = all.recordOffsets();
    for (std::size_t r = 0; r < starts.size(); ++r) {
        const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : all.size();
        const std::string record = all.bytes().substr(starts[r], end - starts[r]);
        for (std::size_t cut = 1; cut < record.size(); ++cut) {
            Weight weight;
            weight.values.add("stale", 1);
            EXPECT_FALSE(loadBytes(weight, record.substr(0, cut)))
                << "record " << r << " cut " << cut;
            EXPECT_TRUE(weight.values.empty());
            EXPECT_EQ(weight.error, "Corrupted weight file!");
        }
    }
}

struct BadFile {
    const char* label;
    WeightWriter bytes;
};

std::vector<BadFile> badFiles() {
    constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
    std::vector<BadFile> cases;
    auto add = [&](const char* label, WeightWriter w) { cases.push_back({label, std::move(w)}); };
    // Each case follows a good record, so that a reader that stops early would keep something.
    auto good = [] {
        WeightWriter w;
        w.intRecord("Step", 160);
        return w;
    };
    add("1 stray byte", good().raw("\x01"));
    add("3 stray bytes", good().raw("\x01\x02\x03"));
    add("type code 7 without payload", good().name("x").uint32(7).intRecord("after", 1));
    add("type code 7 with payload", good().name("x").uint32(7).int32(0));
    add("type code -1", good().name("x").uint32(0xFFFFFFFFu).int32(0));
    add("negative name length", good().int32(-1).uint32(1).int32(0));
    add("huge name length", good().int32(kHuge).raw("abc"));
    add("name longer than the rest", good().int32(9).raw("abcdefgh"));
    add("negative text length", good().name("t").uint32(2).int32(-5));
    add("huge text length", good().name("t").uint32(2).int32(kHuge).raw("abcd"));
    add("negative vector count", good().name("v").uint32(3).int32(-1));
    add("huge vector count", good().name("v").uint32(3).int32(kHuge).float32(1));
    add("vector count one too many", good().name("v").uint32(3).int32(3).float32(1).float32(2));
    add("matrix -1 x -1", good().name("m").uint32(4).int32(-1).int32(-1).float32(1));
    add("matrix -1 x 5", good().name("m").uint32(4).int32(-1).int32(5));
    add("matrix 0 x -1", good().name("m").uint32(4).int32(0).int32(-1));
    add("matrix 65536 x 65536", good().name("m").uint32(4).int32(65536).int32(65536).float32(1));
    add("matrix huge x huge", good().name("m").uint32(4).int32(kHuge).int32(kHuge).float32(1));
    add("vectors negative count", good().name("l").uint32(5).int32(-2));
    add("vectors huge count", good().name("l").uint32(5).int32(kHuge).int32(0));
    add("vectors huge inner count", good().name("l").uint32(5).int32(1).int32(kHuge).float32(1));
    add("vectors cut after the first", good().name("l").uint32(5).int32(2).vectorPayload({1.f}));
    add("matrices negative count", good().name("l").uint32(6).int32(-1));
    add("matrices huge count", good().name("l").uint32(6).int32(kHuge).int32(0).int32(0));
    add("matrices huge inner matrix",
        good().name("l").uint32(6).int32(1).int32(kHuge).int32(2).float32(1));
    add("matrices inner -1 x -1", good().name("l").uint32(6).int32(1).int32(-1).int32(-1));
    return cases;
}

TEST(WeightLoadMalformed, CorruptLengthsCodesAndTailsFail) {
    for (const auto& c : badFiles()) {
        Weight weight;
        StreamCapture capture;
        EXPECT_FALSE(loadBytes(weight, c.bytes.bytes())) << c.label;
        EXPECT_TRUE(weight.values.empty()) << c.label;
        EXPECT_EQ(weight.error, "Corrupted weight file!") << c.label;
        EXPECT_EQ(capture.out(), "") << c.label;
    }
}

struct InfoCase {
    const char* label;
    WeightWriter bytes;
    bool valid;
    std::int64_t ms;
};

TEST(WeightInfo, RateAndFrameDuration) {
    auto info = [](std::int32_t rate, std::int32_t frameLength) {
        WeightWriter w;
        w.intRecord("SampleRate", rate).intRecord("FrameLength", frameLength);
        return w;
    };
    WeightWriter floatRate;
    floatRate.floatRecord("SampleRate", 16000.f).intRecord("FrameLength", 512);
    WeightWriter noFrame;
    noFrame.intRecord("SampleRate", 16000);
    const InfoCase cases[] = {
        {"16k 512", info(16000, 512), true, 32},
        {"16k 527 truncates", info(16000, 527), true, 32},
        {"16k 480", info(16000, 480), true, 30},
        {"8k 80", info(8000, 80), true, 10},
        {"32k 1280", info(32000, 1280), true, 40},
        {"16k 240", info(16000, 240), true, 15},
        {"16k 500 is 31 ms", info(16000, 500), false, 0},
        {"48k", info(48000, 480), false, 0},
        {"float rate", std::move(floatRate), false, 0},
        {"no frame length", std::move(noFrame), false, 0},
        {"zero frame length", info(16000, 0), false, 0},
        {"negative frame length", info(16000, -512), false, 0},
        // 4295128 * 1000 wraps in 32 bits to 160704, which would read as 10 ms.
        {"frame length that overflows 32 bits", info(16000, 4295128), false, 0},
        {"largest frame length", info(8000, std::numeric_limits<std::int32_t>::max()), false, 0},
    };
    for (const auto& c : cases) {
        Weight weight;
        ASSERT_TRUE(loadBytes(weight, c.bytes.bytes())) << c.label;
        if (c.valid) {
            const auto [ms, rate] = weight.getWeightInfo();
            EXPECT_EQ(ms, c.ms) << c.label;
            EXPECT_EQ(rate, *weight.values.get<int>("SampleRate")) << c.label;
        } else {
            try {
                weight.getWeightInfo();
                ADD_FAILURE() << c.label << ": no exception";
            } catch (const NUVEL_Exception& e) {
                EXPECT_EQ(e.getMessage(), "there are no needing Weight information in Weight ");
                EXPECT_EQ(e.getFunction(), "getWeightInfo");
                EXPECT_EQ(e.getLine(), 221);
                EXPECT_EQ(e.getFile(), "src/weights/weight.cpp");
            }
        }
    }
}

TEST(WeightVersion, TextOnly) {
    Weight withVersion;
    WeightWriter w;
    w.textRecord("Version", "0.0.5 ");
    ASSERT_TRUE(loadBytes(withVersion, w.bytes()));
    EXPECT_EQ(withVersion.getWeightVersion(), "0.0.5 ");  // a copy, untrimmed

    Weight intVersion;
    WeightWriter i;
    i.intRecord("Version", 5);
    ASSERT_TRUE(loadBytes(intVersion, i.bytes()));
    try {
        intVersion.getWeightVersion();
        FAIL() << "no exception";
    } catch (const NUVEL_Exception& e) {
        EXPECT_EQ(e.getMessage(), "there are no Weight version in Weight ");
        EXPECT_EQ(e.getFunction(), "getWeightVersion");
        EXPECT_EQ(e.getLine(), 230);
    }
}

TEST(WeightReference, WrongTypeOrMissingThrows) {
    WeightWriter w;
    w.matrixRecord("MU", {1, 1, {0.5f}});
    Weight weight;
    ASSERT_TRUE(loadBytes(weight, w.bytes()));
    EXPECT_EQ(weight.getReference<Matrix>("MU").data[0], 0.5f);
    try {
        weight.getReference<std::vector<float>>("MU");
        FAIL() << "no exception";
    } catch (const NUVEL_Exception& e) {
        EXPECT_EQ(e.getMessage(), "ERROR DATA With Key: MUdoesn't exists");
        EXPECT_EQ(e.getFunction(), "getReference");
        EXPECT_EQ(e.getLine(), 89);
    }
    EXPECT_THROW(weight.getReference<int>("missing"), NUVEL_Exception);
    EXPECT_THROW(weight.getReference<std::vector<Matrix>>("MU"), NUVEL_Exception);
}

// Every version's model from the builder loads and carries all the records its version reads.
TEST(ModelRecords, BuiltModelsOfEveryVersionAreComplete) {
    for (const char* version : {"0.0.1", "0.0.2", "0.0.3", "0.0.4", "0.0.5"}) {
        ww::ModelDims dims;
        dims.version = version;
        Weight weight;
        ASSERT_TRUE(loadBytes(weight, ww::buildModel(dims).bytes())) << version;
        EXPECT_EQ(NUVEL::WEIGHTS::findModelProblem(weight), "") << version;
        EXPECT_EQ(weight.getWeightVersion(), version);
        EXPECT_EQ(weight.getWeightInfo().first, 32);
    }
}

TEST(ModelRecords, WhatMakesAWeightUnusable) {
    auto without = [](const std::string& version, const std::string& dropped) {
        ww::ModelDims dims;
        dims.version = version;
        const WeightWriter full = ww::buildModel(dims);
        // The file without the record named dropped.
        std::string bytes;
        const auto& starts = full.recordOffsets();
        for (std::size_t r = 0; r < starts.size(); ++r) {
            const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : full.size();
            std::string record = full.bytes().substr(starts[r], end - starts[r]);
            if (record.compare(4, dropped.size(), dropped) == 0 &&
                record[0] == static_cast<char>(dropped.size()))
                continue;
            bytes += record;
        }
        return bytes;
    };
    const std::pair<const char*, const char*> required[] = {
        {"0.0.5", "WeightGRU"},    {"0.0.5", "BaesGRU"},       {"0.0.5", "MU"},
        {"0.0.5", "SD"},           {"0.0.5", "Step"},          {"0.0.4", "WeightNonLinear"},
        {"0.0.3", "BaesLinear"},   {"0.0.2", "HeadenReducer"}, {"0.0.1", "NATFrameCount"},
        {"0.0.1", "SampleRate"},   {"0.0.5", "FrameLength"},   {"0.0.5", "Version"},
        {"0.0.2", "PreviewFrames"}};
    for (const auto& [version, record] : required) {
        Weight weight;
        ASSERT_TRUE(loadBytes(weight, without(version, record)));
        EXPECT_NE(NUVEL::WEIGHTS::findModelProblem(weight), "") << version << " " << record;
    }
    for (const char* version : {"0.0.6", "0.0.5 ", "v0.0.5", ""}) {
        ww::ModelDims dims;
        WeightWriter w;
        w.textRecord("Version", version);
        Weight weight;
        ASSERT_TRUE(loadBytes(weight, w.bytes() + ww::buildModel(dims).bytes()));
        EXPECT_EQ(NUVEL::WEIGHTS::findModelProblem(weight),
                  std::string("unsupported version ") + version);
    }
}

}  // namespace

#include "weight-writer/weight_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "weight-writer/json_description.h"
#include "weights/weight.h"

namespace {

using NUVEL::WEIGHTS::Weight;
using weight_writer::WeightWriter;
namespace ww = weight_writer;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Weight load(const std::string& bytes) {
    Weight weight;
    std::istringstream in(bytes);
    EXPECT_TRUE(weight.load(in));
    return weight;
}

TEST(JsonDescription, ExampleWritesTheSameBytesAsTheWriter) {
    WeightWriter fromJson;
    std::string error;
    ASSERT_TRUE(ww::writeFromJson(readFile(QORIN_TEST_DATA "/example.json"), fromJson, error))
        << error;
    WeightWriter direct;
    direct.textRecord("Version", "0.0.5")
        .intRecord("SampleRate", 16000)
        .floatRecord("Gain", 1.5f)
        .vectorRecord("MU", {0.1f, 0.2f})
        .matrixRecord("WeightGRU", {2, 3, {1, 2, 3, 4, 5, 6}})
        .vectorsRecord("BaesLinear", {{1, 2}, {3}})
        .matricesRecord("WeightLinear", {{1, 2, {1, 2}}});
    EXPECT_EQ(fromJson.bytes(), direct.bytes());
    EXPECT_EQ(fromJson.recordOffsets(), direct.recordOffsets());

    const Weight weight = load(fromJson.bytes());
    const auto& gru = weight.getReference<NUVEL::CONTAINERS::Matrix>("WeightGRU");
    EXPECT_EQ(gru.rows, 2u);
    EXPECT_EQ(gru.data[1 * 3 + 0], 4.f);  // row-major: (1, 0)
    EXPECT_EQ(weight.getReference<std::vector<float>>("MU")[1], 0.2f);
}

TEST(JsonDescription, SpecialNumbers) {
    WeightWriter out;
    std::string error;
    ASSERT_TRUE(ww::writeFromJson(
        R"({"records":[{"name":"v","type":"vector","value":[NaN, -Infinity, 1e-45]}]})", out,
        error))
        << error;
    const Weight weight = load(out.bytes());
    const auto& v = weight.getReference<std::vector<float>>("v");
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_TRUE(std::isinf(v[1]) && v[1] < 0);
    EXPECT_GT(v[2], 0.f);  // the smallest subnormal float survives
}

TEST(JsonDescription, MalformedDescriptionsAreRefused) {
    const char* cases[] = {
        "",
        "[1]",
        R"({"record": []})",
        R"({"records": [1]})",
        R"({"records": [{"type": "int", "value": 1}]})",
        R"({"records": [{"name": "x", "value": 1}]})",
        R"({"records": [{"name": "x", "type": "int"}]})",
        R"({"records": [{"name": "x", "type": "double", "value": 1}]})",
        R"({"records": [{"name": "x", "type": "int", "value": 1.5}]})",
        R"({"records": [{"name": "x", "type": "int", "value": 2147483648}]})",
        R"({"records": [{"name": "x", "type": "float", "value": "1"}]})",
        R"({"records": [{"name": "x", "type": "string", "value": 1}]})",
        R"({"records": [{"name": "x", "type": "vector", "value": [1, "a"]}]})",
        R"({"records": [{"name": "x", "type": "matrix", "rows": 2, "cols": 2, "value": [1,2,3]}]})",
        R"({"records": [{"name": "x", "type": "matrix", "rows": -1, "cols": -1, "value": [1]}]})",
        R"({"records": [{"name": "x", "type": "matrix", "cols": 1, "value": [1]}]})",
        R"({"records": [{"name": "x", "type": "vectors", "value": [1, 2]}]})",
        R"({"records": [{"name": "x", "type": "matrices", "value": [[1]]}]})",
        R"({"records": [{"name": 5, "type": "int", "value": 1}]})",
    };
    for (const char* json : cases) {
        WeightWriter out;
        std::string error;
        EXPECT_FALSE(ww::writeFromJson(json, out, error)) << json;
        EXPECT_FALSE(error.empty()) << json;
        EXPECT_EQ(out.size(), 0u) << json;
    }
    WeightWriter out;
    std::string error;
    ww::writeFromJson(R"({"records": [{"name":"a","type":"int","value":1}, {"name":"b"}]})", out,
                      error);
    EXPECT_EQ(error, "record 1: missing \"type\"");
}

// The builder's models have the shapes that each version's network needs.
TEST(ModelBuilder, ShapesFitTheNetworks) {
    using Matrices = std::vector<NUVEL::CONTAINERS::Matrix>;
    using Vectors = std::vector<std::vector<float>>;
    for (const char* version : {"0.0.1", "0.0.2", "0.0.3", "0.0.4", "0.0.5"}) {
        for (int layers : {2, 3}) {
            ww::ModelDims d;
            d.version = version;
            d.layers = layers;
            d.previewFrames = 2;
            d.filtrBegin = 8;
            d.filtrEnd = 40;
            d.seed = 3;
            const Weight w = load(ww::buildModel(d).bytes());
            const std::string label = std::string(version) + " L=" + std::to_string(layers);
            const auto H = std::uint64_t(d.hidden);
            const auto F = std::uint64_t(ww::networkInputs(d));
            const auto W = std::uint64_t(ww::featureWidth(d));
            const bool feedForward =
                version == std::string("0.0.1") || version == std::string("0.0.2");
            const auto& nl = w.getReference<Matrices>("WeightNonLinear");
            const auto& lin = w.getReference<Matrices>("WeightLinear");
            const auto& bnl = w.getReference<Vectors>("BaesNonLinear");
            const auto& bl = w.getReference<Vectors>("BaesLinear");
            ASSERT_EQ(nl.size(), std::size_t(layers)) << label;
            EXPECT_EQ(lin.size(), feedForward ? nl.size() : nl.size() - 1) << label;
            EXPECT_EQ(nl[0].rows, feedForward ? F : H + F) << label;
            for (std::size_t i = 0; i < nl.size(); ++i) {
                EXPECT_EQ(nl[i].data.size(), nl[i].rows * nl[i].cols) << label;
                EXPECT_EQ(bnl[i].size(), nl[i].cols) << label;
                if (i + 1 < nl.size()) {
                    EXPECT_EQ(nl[i + 1].rows, nl[i].cols) << label;
                    EXPECT_EQ(lin[i].rows, nl[i].rows) << label;
                    EXPECT_EQ(lin[i].cols, nl[i].cols) << label;
                    EXPECT_EQ(bl[i].size(), nl[i].cols) << label;
                }
            }
            EXPECT_EQ(nl.back().rows, H) << label;  // the hidden width read back from the file
            EXPECT_EQ(nl.back().cols, feedForward ? 32u : W) << label;
            EXPECT_EQ(bnl.back(), std::vector<float>(nl.back().cols, d.outputBias)) << label;
            const auto& mu = w.getReference<std::vector<float>>("MU");
            EXPECT_EQ(mu.size(), F) << label;
            EXPECT_EQ(w.getReference<int>("FrameLength"), 2 * d.step);
            EXPECT_EQ(w.getReference<int>("CoefficientNumber"), d.step + 1);
            if (version == std::string("0.0.5")) {
                const auto& gru = w.getReference<NUVEL::CONTAINERS::Matrix>("WeightGRU");
                EXPECT_EQ(gru.rows, H + F);
                EXPECT_EQ(gru.cols, H);
                EXPECT_EQ(w.getReference<std::vector<float>>("BaesGRU").size(), H);
            }
            if (feedForward) {
                EXPECT_EQ(w.getReference<Vectors>("HeadenMultiplier").size(), nl.size() - 1);
                EXPECT_EQ(w.getReference<int>("NATFrameCount"), d.natFrameCount);
            }
        }
    }
}

TEST(ModelBuilder, FeatureWidths) {
    ww::ModelDims d;                     // n = 64
    EXPECT_EQ(ww::featureWidth(d), 32);  // 0.0.5, rate 2: 64 * 4 / 8
    d.version = "0.0.4";
    EXPECT_EQ(ww::featureWidth(d), 48);  // rate 1: 64 * 3 / 4
    d.version = "0.0.3";
    EXPECT_EQ(ww::featureWidth(d), 64);
    d.version = "0.0.2";
    d.previewFrames = 2;
    EXPECT_EQ(ww::networkInputs(d), 192);  // (P + 1) * W
}

TEST(ModelBuilder, ImpossibleDimensionsAreRefused) {
    auto with = [](auto change) {
        ww::ModelDims d;
        change(d);
        return d;
    };
    const ww::ModelDims bad[] = {
        with([](ww::ModelDims& d) { d.version = "0.0.6"; }),
        with([](ww::ModelDims& d) { d.step = 0; }),
        with([](ww::ModelDims& d) { d.filtrEnd = 258; }),
        with([](ww::ModelDims& d) { d.filtrBegin = 64; }),
        with([](ww::ModelDims& d) { d.filtrEnd = 60; }),  // not a multiple of 8 at rate 2
        with([](ww::ModelDims& d) { d.layers = 1; }),
        with([](ww::ModelDims& d) { d.previewFrames = 0; }),
    };
    for (const auto& d : bad)
        EXPECT_THROW(ww::buildModel(d), std::invalid_argument);
}

TEST(ModelBuilder, ControlText) {
    ww::ModelDims d;
    EXPECT_EQ(ww::controlText(d, "m_v5.bin", {{"NUVEL_SKIP_FRAME_v0_0_5", "TRUE"}}),
              "# model 0.0.5\nWEIGHT m_v5.bin\nNUVEL_COMPRESS_RATE_v0_0_5 2\n"
              "NUVEL_SKIP_FRAME_v0_0_5 TRUE\n");
    d.version = "0.0.3";
    EXPECT_EQ(ww::controlText(d, "m_v3.bin"), "# model 0.0.3\nWEIGHT m_v3.bin\n");
}

}  // namespace

#include "noise_canceller/network_shapes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "small_networks.h"
#include "utils/nuvel_exception.h"

namespace {

using namespace NUVEL::NOISE_CANCELLER;
using NUVEL::UTILS::NUVEL_Exception;
using qorin_test::matrix;
using qorin_test::NetworkData;

struct Corruption {
    const char* name;
    std::function<void(NetworkData&)> apply;
};

// Corruptions that every network with hidden layers refuses.
const std::vector<Corruption>& layerCorruptions() {
    static const std::vector<Corruption> list = {
        {"layer 0 transposed",
         [](NetworkData& d) { d.weightNonLinear[0] = matrix(2, 3, std::vector<float>(6)); }},
        {"linear branch of another shape",
         [](NetworkData& d) {
             d.weightLinear[0] = matrix(3, 1, {0, 0, 0});
         }},
        {"matrix shorter than rows x cols",
         [](NetworkData& d) { d.weightNonLinear[1].data.pop_back(); }},
        {"matrix longer than rows x cols",
         [](NetworkData& d) { d.weightLinear[0].data.push_back(0); }},
        {"output layer not chained",
         [](NetworkData& d) { d.weightNonLinear[1] = matrix(3, 3, std::vector<float>(9)); }},
        {"output bias short", [](NetworkData& d) { d.biasNonLinear[1].pop_back(); }},
        {"hidden bias short", [](NetworkData& d) { d.biasNonLinear[0] = {0}; }},
        {"linear bias short", [](NetworkData& d) { d.biasLinear[0] = {1}; }},
        {"one layer", [](NetworkData& d) { d.weightNonLinear.resize(1); }},
        {"no layers", [](NetworkData& d) { d.weightNonLinear.clear(); }},
        {"biases missing", [](NetworkData& d) { d.biasNonLinear.resize(1); }},
        {"no linear branch", [](NetworkData& d) { d.weightLinear.clear(); }},
        {"zero columns", [](NetworkData& d) { d.weightNonLinear[1] = matrix(2, 0, {}); }},
    };
    return list;
}

TEST(GatedShapes, ValidNetworkPassesAndGivesTheOutputWidth) {
    const NetworkData d = qorin_test::stateNetwork();
    EXPECT_EQ(lastLayerInputWidth(d.view()), 2u);
    EXPECT_EQ(checkGatedNetwork(d.view(), 1, 2), 3u);
}

TEST(GatedShapes, MismatchesAreRefused) {
    std::vector<Corruption> cases = layerCorruptions();
    cases.push_back({"gate transposed",
                     [](NetworkData& d) { d.weightGRU = matrix(2, 3, std::vector<float>(6)); }});
    cases.push_back({"gate of other rows",
                     [](NetworkData& d) { d.weightGRU = matrix(4, 2, std::vector<float>(8)); }});
    cases.push_back({"gate bias short", [](NetworkData& d) { d.biasGRU = {0}; }});
    for (const auto& c : cases) {
        NetworkData d = qorin_test::stateNetwork();
        c.apply(d);
        EXPECT_THROW(checkGatedNetwork(d.view(), 1, 2), NUVEL_Exception) << c.name;
    }
    const NetworkData d = qorin_test::stateNetwork();
    EXPECT_THROW(checkGatedNetwork(d.view(), 2, 2), NUVEL_Exception) << "feature width";
    EXPECT_THROW(checkGatedNetwork(d.view(), 1, 1), NUVEL_Exception) << "hidden width";
    NetworkWeights noGate = d.view();
    noGate.weightGRU = nullptr;
    EXPECT_THROW(checkGatedNetwork(noGate, 1, 2), NUVEL_Exception) << "no gate";
    EXPECT_THROW(lastLayerInputWidth(NetworkWeights{}), NUVEL_Exception);
}

TEST(RecurrentShapes, ValidPassesMismatchesAreRefused) {
    EXPECT_EQ(checkRecurrentNetwork(qorin_test::stateNetwork().view(), 1, 2), 3u);
    for (const auto& c : layerCorruptions()) {
        NetworkData d = qorin_test::stateNetwork();
        c.apply(d);
        EXPECT_THROW(checkRecurrentNetwork(d.view(), 1, 2), NUVEL_Exception) << c.name;
    }
    const NetworkData d = qorin_test::stateNetwork();
    EXPECT_THROW(checkRecurrentNetwork(d.view(), 2, 2), NUVEL_Exception) << "feature width";
    EXPECT_THROW(checkRecurrentNetwork(d.view(), 0, 3), NUVEL_Exception) << "hidden width";
}

NetworkData feedForward() {
    // 2 features, hidden layer of 3, output of 2; "WeightLinear"[1] unused.
    NetworkData d;
    d.weightNonLinear = {matrix(2, 3, std::vector<float>(6)), matrix(3, 2, std::vector<float>(6))};
    d.biasNonLinear = {{0, 0, 0}, {0, 0}};
    d.weightLinear = {matrix(2, 3, std::vector<float>(6)), matrix(1, 1, {0})};
    d.biasLinear = {{0, 0, 0}};
    d.multiplier = {{1, 1, 1}};
    d.reducer = {{0, 0, 0}};
    return d;
}

TEST(FeedForwardShapes, ValidPassesMismatchesAreRefused) {
    EXPECT_EQ(checkFeedForwardNetwork(feedForward().view(), 2), 2u);
    const std::vector<Corruption> cases = {
        {"layer 0 of other rows",
         [](NetworkData& d) {
             d.weightNonLinear[0] = matrix(3, 3, std::vector<float>(9));
             d.weightLinear[0] = d.weightNonLinear[0];
         }},
        {"linear branch of another shape",
         [](NetworkData& d) { d.weightLinear[0] = matrix(2, 2, std::vector<float>(4)); }},
        {"multiplier short", [](NetworkData& d) { d.multiplier[0].pop_back(); }},
        {"reducer missing", [](NetworkData& d) { d.reducer.clear(); }},
        {"fewer non-linear than linear matrices",
         [](NetworkData& d) { d.weightNonLinear.pop_back(); }},
        {"output not chained",
         [](NetworkData& d) { d.weightNonLinear[1] = matrix(2, 2, std::vector<float>(4)); }},
        {"no layers", [](NetworkData& d) { d.weightLinear.clear(); }},
    };
    for (const auto& c : cases) {
        NetworkData d = feedForward();
        c.apply(d);
        EXPECT_THROW(checkFeedForwardNetwork(d.view(), 2), NUVEL_Exception) << c.name;
    }
    EXPECT_THROW(checkFeedForwardNetwork(feedForward().view(), 3), NUVEL_Exception);
}

}  // namespace

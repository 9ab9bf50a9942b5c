#include "noise_canceller/network_shapes.h"

#include <climits>
#include <string>
#include <vector>

#include "utils/nuvel_exception.h"

namespace NUVEL::NOISE_CANCELLER {

using NUVEL::CONTAINERS::Matrix;

namespace {

[[noreturn]] void refuse(const std::string& what) {
    NUVEL_THROW("network shape: " + what);
}

std::string itemName(const char* name, std::size_t i) {
    return std::string(name) + "[" + std::to_string(i) + "]";
}

std::string shapeText(const Matrix& m) {
    return std::to_string(m.rows) + " x " + std::to_string(m.cols);
}

template <typename T>
const std::vector<T>& listOf(const std::vector<T>* list, std::size_t least, const char* name) {
    if (list == nullptr)
        refuse(std::string("no ") + name);
    if (list->size() < least)
        refuse(std::string(name) + " holds " + std::to_string(list->size()) + " entries, needs " +
               std::to_string(least));
    return *list;
}

void checkMatrix(const Matrix& m, const std::string& name) {
    constexpr auto kMax = static_cast<std::uint64_t>(INT_MAX);
    if (m.rows == 0 || m.cols == 0 || m.rows > kMax || m.cols > kMax)
        refuse(name + " is " + shapeText(m));
    if (m.data.size() != m.rows * m.cols)
        refuse(name + " is " + shapeText(m) + " but holds " + std::to_string(m.data.size()) +
               " values");
}

void checkRows(const Matrix& m, std::size_t rows, const std::string& name, const char* why) {
    if (m.rows != rows)
        refuse(name + " is " + shapeText(m) + ", needs " + std::to_string(rows) + " rows (" + why +
               ")");
}

void checkCols(const Matrix& m, std::size_t cols, const std::string& name, const char* why) {
    if (m.cols != cols)
        refuse(name + " is " + shapeText(m) + ", needs " + std::to_string(cols) + " columns (" +
               why + ")");
}

void checkCovers(const std::vector<float>& v, std::uint64_t cols, const std::string& name) {
    if (v.size() < cols)
        refuse(name + " holds " + std::to_string(v.size()) + " values, needs " +
               std::to_string(cols));
}

// Layers 0 .. L-1 of WeightNonLinear with their biases, and the linear branch of the hidden
// layers 0 .. L-2: matrix sanity, bias lengths, equal branch shapes and chaining.
void checkLayers(const NetworkWeights& w, std::size_t L) {
    const auto& nonLinear = listOf(w.weightNonLinear, L, "WeightNonLinear");
    const auto& nonLinearBias = listOf(w.biasNonLinear, L, "BaesNonLinear");
    const auto& linear = listOf(w.weightLinear, L - 1, "WeightLinear");
    const auto& linearBias = listOf(w.biasLinear, L - 1, "BaesLinear");
    for (std::size_t i = 0; i < L; ++i) {
        const std::string name = itemName("WeightNonLinear", i);
        checkMatrix(nonLinear[i], name);
        checkCovers(nonLinearBias[i], nonLinear[i].cols, itemName("BaesNonLinear", i));
        if (i > 0)
            checkRows(nonLinear[i], nonLinear[i - 1].cols, name, "the outputs of the layer before");
        if (i + 1 < L) {
            const std::string linearName = itemName("WeightLinear", i);
            checkMatrix(linear[i], linearName);
            if (linear[i].rows != nonLinear[i].rows || linear[i].cols != nonLinear[i].cols)
                refuse(linearName + " is " + shapeText(linear[i]) + " but " + name + " is " +
                       shapeText(nonLinear[i]));
            checkCovers(linearBias[i], linear[i].cols, itemName("BaesLinear", i));
        }
    }
}

}  // namespace

std::size_t lastLayerInputWidth(const NetworkWeights& w) {
    const auto& nonLinear = listOf(w.weightNonLinear, 1, "WeightNonLinear");
    return static_cast<std::size_t>(nonLinear.back().rows);
}

std::size_t checkGatedNetwork(const NetworkWeights& w,
                              std::size_t featureWidth,
                              std::size_t hiddenWidth) {
    const std::size_t L = listOf(w.weightNonLinear, 2, "WeightNonLinear").size();
    checkLayers(w, L);
    const std::size_t inputWidth = hiddenWidth + featureWidth;
    const Matrix& first = (*w.weightNonLinear)[0];
    checkRows(first, inputWidth, "WeightNonLinear[0]", "state and features");
    checkCols(first, hiddenWidth, "WeightNonLinear[0]", "the state");
    if (w.weightGRU == nullptr || w.biasGRU == nullptr)
        refuse("no WeightGRU or BaesGRU");
    checkMatrix(*w.weightGRU, "WeightGRU");
    checkRows(*w.weightGRU, inputWidth, "WeightGRU", "state and features");
    checkCols(*w.weightGRU, hiddenWidth, "WeightGRU", "the state");
    checkCovers(*w.biasGRU, hiddenWidth, "BaesGRU");
    return static_cast<std::size_t>(w.weightNonLinear->at(L - 1).cols);
}

std::size_t checkRecurrentNetwork(const NetworkWeights& w,
                                  std::size_t featureWidth,
                                  std::size_t hiddenWidth) {
    const std::size_t L = listOf(w.weightNonLinear, 2, "WeightNonLinear").size();
    checkLayers(w, L);
    checkRows((*w.weightNonLinear)[0], hiddenWidth + featureWidth, "WeightNonLinear[0]",
              "state and features");
    checkCols((*w.weightNonLinear)[L - 2], hiddenWidth, itemName("WeightNonLinear", L - 2),
              "the state");
    return static_cast<std::size_t>(w.weightNonLinear->at(L - 1).cols);
}

std::size_t checkFeedForwardNetwork(const NetworkWeights& w, std::size_t featureWidth) {
    const std::size_t L = listOf(w.weightLinear, 1, "WeightLinear").size();
    checkLayers(w, L);
    checkRows((*w.weightNonLinear)[0], featureWidth, "WeightNonLinear[0]", "the features");
    const auto& multiplier = listOf(w.hiddenMultiplier, L - 1, "HeadenMultiplier");
    const auto& reducer = listOf(w.hiddenReducer, L - 1, "HeadenReducer");
    for (std::size_t i = 0; i + 1 < L; ++i) {
        const std::uint64_t cols = (*w.weightNonLinear)[i].cols;
        checkCovers(multiplier[i], cols, itemName("HeadenMultiplier", i));
        checkCovers(reducer[i], cols, itemName("HeadenReducer", i));
    }
    return static_cast<std::size_t>(w.weightNonLinear->at(L - 1).cols);
}

}  // namespace NUVEL::NOISE_CANCELLER

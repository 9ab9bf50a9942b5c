#include "noise_canceller/mask_networks.h"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "utils/nuvel_exception.h"
#include "utils/row_sum.h"
#include "utils/vector_math.h"

namespace NUVEL::UTILS {

void addRelu(const float* a, std::size_t n, const float* b, float* out) noexcept {
    for (std::size_t j = 0; j < n; ++j)
        out[j] = a[j] < 0.0f ? b[j] : a[j] + b[j];
}

void sigmoid(const std::vector<float>& in, std::vector<float>& out) {
    out.resize(in.size());
    for (std::size_t j = 0; j < in.size(); ++j)
        out[j] = static_cast<float>(1.0 / (1.0 + std::exp(-static_cast<double>(in[j]))));
}

}  // namespace NUVEL::UTILS

namespace NUVEL::NOISE_CANCELLER {

using NUVEL::CONTAINERS::Matrix;

namespace {

[[noreturn]] void refuse(const std::string& what) {
    NUVEL_THROW("mask network: " + what);
}

// Up to this many weights a layer costs less in the row-sum loop than in one sgemv call
// (bench/toolkit/row_sum_bench.cpp: 64 x 64 to 96 x 96 and 144 x 64 are faster in the loop,
// 96 x 128 and 352 x 96 in OpenBLAS).
constexpr std::size_t kRowSumLimit = 96 * 96;

template <typename T>
const T& entry(const std::vector<T>* list, std::size_t i, const char* name) {
    if (list == nullptr || i >= list->size())
        refuse(std::string("no ") + name + "[" + std::to_string(i) + "]");
    return (*list)[i];
}

std::size_t layerCount(const std::vector<Matrix>* list, std::size_t least, const char* name) {
    if (list == nullptr || list->size() < least)
        refuse(std::string(name) + " needs at least " + std::to_string(least) + " matrices");
    return list->size();
}

// out = layer(i, in), through the scratch's branch vectors; out may be in.
void hiddenLayer(std::size_t i,
                 const std::vector<float>& in,
                 std::vector<float>& out,
                 const NetworkWeights& w,
                 NetworkScratch& s) {
    std::vector<float>& a = s.nonLinear;
    std::vector<float>& b = s.linear;
    affine(entry(w.weightNonLinear, i, "WeightNonLinear"),
           entry(w.biasNonLinear, i, "BaesNonLinear"), in, a);
    affine(entry(w.weightLinear, i, "WeightLinear"), entry(w.biasLinear, i, "BaesLinear"), in, b);
    if (b.size() < a.size())
        refuse("WeightLinear[" + std::to_string(i) + "] is narrower than WeightNonLinear[" +
               std::to_string(i) + "]");
    out.resize(a.size());
    NUVEL::UTILS::addRelu(a.data(), a.size(), b.data(), out.data());
}

// x = output(i, in); in may be x itself (it is read before x is written).
void outputLayer(std::size_t i,
                 const std::vector<float>& in,
                 std::vector<float>& x,
                 const NetworkWeights& w,
                 NetworkScratch& s) {
    affine(entry(w.weightNonLinear, i, "WeightNonLinear"),
           entry(w.biasNonLinear, i, "BaesNonLinear"), in, s.nonLinear);
    NUVEL::UTILS::sigmoid(s.nonLinear, x);
}

// [hidden; x] into the scratch's input vector.
void stackInput(const std::vector<float>& hidden, const std::vector<float>& x, NetworkScratch& s) {
    s.input.resize(hidden.size() + x.size());
    std::copy(hidden.begin(), hidden.end(), s.input.begin());
    std::copy(x.begin(), x.end(), s.input.begin() + static_cast<std::ptrdiff_t>(hidden.size()));
}

// The widest vector a matrix can give or take: its row or column count, bounded by the values it
// holds (a matrix that holds fewer is refused by the evaluators before any vector is sized).
std::size_t widestVector(const Matrix& A) {
    const auto held = static_cast<std::uint64_t>(A.data.size());
    return static_cast<std::size_t>(std::max(std::min(A.rows, held), std::min(A.cols, held)));
}

std::size_t widestVector(const std::vector<Matrix>* list) {
    std::size_t n = 0;
    if (list != nullptr)
        for (const Matrix& A : *list)
            n = std::max(n, widestVector(A));
    return n;
}

}  // namespace

void affine(const Matrix& A,
            const std::vector<float>& b,
            const std::vector<float>& x,
            std::vector<float>& y) {
    if (A.rows > static_cast<std::uint64_t>(INT_MAX) ||
        A.cols > static_cast<std::uint64_t>(INT_MAX))
        refuse("matrix of " + std::to_string(A.rows) + " x " + std::to_string(A.cols) +
               " is too large");
    const auto rows = static_cast<std::size_t>(A.rows);
    const auto cols = static_cast<std::size_t>(A.cols);
    if (cols != 0 && A.data.size() / cols < rows)
        refuse("matrix of " + std::to_string(rows) + " x " + std::to_string(cols) + " holds only " +
               std::to_string(A.data.size()) + " values");
    if (b.size() < cols)
        refuse("bias of " + std::to_string(b.size()) + " values for " + std::to_string(cols) +
               " outputs");
    if (x.size() < rows)
        refuse("input of " + std::to_string(x.size()) + " values for " + std::to_string(rows) +
               " rows");
    y.assign(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cols));
    if (rows == 0 || cols == 0)
        return;
    if (rows * cols <= kRowSumLimit) {
        NUVEL::UTILS::addRowSum(A.data.data(), rows, cols, x.data(), y.data());
        return;
    }
    cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(rows), static_cast<int>(cols), 1.0f,
                A.data.data(), static_cast<int>(cols), x.data(), 1, 1.0f, y.data(), 1);
}

NetworkScratch::NetworkScratch(const NetworkWeights& w,
                               std::size_t featureWidth,
                               std::size_t hiddenWidth) {
    widest = std::max({featureWidth + hiddenWidth, widestVector(w.weightLinear),
                       widestVector(w.weightNonLinear),
                       w.weightGRU != nullptr ? widestVector(*w.weightGRU) : std::size_t{0}});
    input.reserve(widest);
    linear.reserve(widest);
    nonLinear.reserve(widest);
    gate.reserve(widest);
}

void runGatedNetwork(std::vector<float>& hidden,
                     std::vector<float>& x,
                     const NetworkWeights& w,
                     NetworkScratch& s) {
    const std::size_t L = layerCount(w.weightNonLinear, 2, "WeightNonLinear");
    if (w.weightGRU == nullptr || w.biasGRU == nullptr)
        refuse("no WeightGRU or BaesGRU");

    stackInput(hidden, x, s);
    affine(*w.weightGRU, *w.biasGRU, s.input, s.gate);
    NUVEL::UTILS::sigmoid(s.gate, s.gate);

    hiddenLayer(0, s.input, x, w, s);
    if (s.gate.size() < x.size() || hidden.size() < x.size())
        refuse("gate of " + std::to_string(s.gate.size()) + " and state of " +
               std::to_string(hidden.size()) + " values for a first layer of " +
               std::to_string(x.size()));
    hidden.resize(x.size());
    for (std::size_t j = 0; j < x.size(); ++j)
        hidden[j] = (1.0f - s.gate[j]) * hidden[j] + s.gate[j] * x[j];

    for (std::size_t i = 1; i + 1 < L; ++i)
        hiddenLayer(i, x, x, w, s);
    outputLayer(L - 1, x, x, w, s);
}

void runRecurrentNetwork(std::vector<float>& hidden,
                         std::vector<float>& x,
                         const NetworkWeights& w,
                         NetworkScratch& s) {
    const std::size_t L = layerCount(w.weightNonLinear, 2, "WeightNonLinear");
    stackInput(hidden, x, s);
    for (std::size_t i = 0; i + 1 < L; ++i)
        hiddenLayer(i, s.input, s.input, w, s);
    hidden.assign(s.input.begin(), s.input.end());
    outputLayer(L - 1, hidden, x, w, s);
}

void runFeedForwardNetwork(std::vector<float>& x, const NetworkWeights& w, NetworkScratch& s) {
    const std::size_t L = layerCount(w.weightLinear, 1, "WeightLinear");
    for (std::size_t i = 0; i + 1 < L; ++i) {
        hiddenLayer(i, x, x, w, s);
        const auto& multiplier = entry(w.hiddenMultiplier, i, "HeadenMultiplier");
        const auto& reducer = entry(w.hiddenReducer, i, "HeadenReducer");
        if (multiplier.size() < x.size() || reducer.size() < x.size() ||
            x.size() > static_cast<std::size_t>(INT_MAX))
            refuse("HeadenMultiplier[" + std::to_string(i) + "] or HeadenReducer[" +
                   std::to_string(i) + "] is shorter than the layer's " + std::to_string(x.size()) +
                   " outputs");
        const int n = static_cast<int>(x.size());
        NUVEL::UTILS::vsMul(n, x.data(), multiplier.data(), x.data());
        NUVEL::UTILS::vsSub(n, x.data(), reducer.data(), x.data());
    }
    outputLayer(L - 1, x, x, w, s);
}

}  // namespace NUVEL::NOISE_CANCELLER

#include "noise_canceller/mask_networks.h"

#include <cblas.h>

#include <climits>
#include <cmath>
#include <string>

#include "utils/nuvel_exception.h"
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

// x = layer(i, x): the linear branch plus the rectified non-linear branch.
void hiddenLayer(std::size_t i, std::vector<float>& x, const NetworkWeights& w) {
    std::vector<float> a;
    std::vector<float> b;
    affine(entry(w.weightNonLinear, i, "WeightNonLinear"),
           entry(w.biasNonLinear, i, "BaesNonLinear"), x, a);
    affine(entry(w.weightLinear, i, "WeightLinear"), entry(w.biasLinear, i, "BaesLinear"), x, b);
    if (b.size() < a.size())
        refuse("WeightLinear[" + std::to_string(i) + "] is narrower than WeightNonLinear[" +
               std::to_string(i) + "]");
    x.resize(a.size());
    NUVEL::UTILS::addRelu(a.data(), a.size(), b.data(), x.data());
}

// x = output(i, in); in may be x itself (it is read before x is written).
void outputLayer(std::size_t i,
                 const std::vector<float>& in,
                 std::vector<float>& x,
                 const NetworkWeights& w) {
    std::vector<float> a;
    affine(entry(w.weightNonLinear, i, "WeightNonLinear"),
           entry(w.biasNonLinear, i, "BaesNonLinear"), in, a);
    NUVEL::UTILS::sigmoid(a, x);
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
    cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(rows), static_cast<int>(cols), 1.0f,
                A.data.data(), static_cast<int>(cols), x.data(), 1, 1.0f, y.data(), 1);
}

void runGatedNetwork(std::vector<float>& hidden, std::vector<float>& x, const NetworkWeights& w) {
    const std::size_t L = layerCount(w.weightNonLinear, 2, "WeightNonLinear");
    if (w.weightGRU == nullptr || w.biasGRU == nullptr)
        refuse("no WeightGRU or BaesGRU");

    std::vector<float> in;
    in.reserve(hidden.size() + x.size());
    in.insert(in.end(), hidden.begin(), hidden.end());
    in.insert(in.end(), x.begin(), x.end());

    std::vector<float> gate;
    affine(*w.weightGRU, *w.biasGRU, in, gate);
    NUVEL::UTILS::sigmoid(gate, gate);

    x = std::move(in);
    hiddenLayer(0, x, w);
    if (gate.size() < x.size() || hidden.size() < x.size())
        refuse("gate of " + std::to_string(gate.size()) + " and state of " +
               std::to_string(hidden.size()) + " values for a first layer of " +
               std::to_string(x.size()));
    std::vector<float> state(x.size());
    for (std::size_t j = 0; j < x.size(); ++j)
        state[j] = (1.0f - gate[j]) * hidden[j] + gate[j] * x[j];
    hidden.swap(state);

    for (std::size_t i = 1; i + 1 < L; ++i)
        hiddenLayer(i, x, w);
    outputLayer(L - 1, x, x, w);
}

void runRecurrentNetwork(std::vector<float>& hidden,
                         std::vector<float>& x,
                         const NetworkWeights& w) {
    const std::size_t L = layerCount(w.weightNonLinear, 2, "WeightNonLinear");
    hidden.insert(hidden.end(), x.begin(), x.end());
    for (std::size_t i = 0; i + 1 < L; ++i)
        hiddenLayer(i, hidden, w);
    outputLayer(L - 1, hidden, x, w);
}

void runFeedForwardNetwork(std::vector<float>& x, const NetworkWeights& w) {
    const std::size_t L = layerCount(w.weightLinear, 1, "WeightLinear");
    for (std::size_t i = 0; i + 1 < L; ++i) {
        hiddenLayer(i, x, w);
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
    outputLayer(L - 1, x, x, w);
}

}  // namespace NUVEL::NOISE_CANCELLER

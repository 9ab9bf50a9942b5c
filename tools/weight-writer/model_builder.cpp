// Valid models of every version from their dimensions.
//
// Network layout written (rows = layer inputs, cols = layer outputs):
//   gated (0.0.5) and recurrent (0.0.3, 0.0.4): L = `layers` WeightNonLinear matrices; hidden
//     layer 0 is (H + F) x H, hidden layers 1 to L-2 are H x H, the output layer is H x W;
//     WeightLinear/BaesLinear hold the L-1 hidden layers; 0.0.5 adds WeightGRU (H + F) x H and
//     BaesGRU (H values).
//   feed-forward (0.0.1, 0.0.2): L = `layers` WeightLinear matrices; hidden layer 0 is F x H,
//     hidden layers 1 to L-2 are H x H, the output layer WeightNonLinear[L-1] is (F or H) x n;
//     WeightLinear[L-1] has the output layer's shape (never used); HeadenMultiplier holds ones
//     and HeadenReducer zeros for the L-1 hidden layers.
// MU is 0 and SD 1 throughout; the output bias is `outputBias`, every other bias 0 (seed 0) or
// seeded like the matrices.
#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "weight-writer/weight_writer.h"

namespace weight_writer {
namespace {

enum class Net { Gated, Recurrent, FeedForward };

Net netOf(const std::string& version) {
    if (version == "0.0.5")
        return Net::Gated;
    if (version == "0.0.3" || version == "0.0.4")
        return Net::Recurrent;
    if (version == "0.0.1" || version == "0.0.2")
        return Net::FeedForward;
    throw std::invalid_argument("unknown model version " + version);
}

bool compresses(const std::string& version) {
    return version == "0.0.4" || version == "0.0.5";
}

void require(bool condition, const char* what) {
    if (!condition)
        throw std::invalid_argument(std::string("model dimensions: ") + what);
}

class Filler {
  public:
    explicit Filler(std::uint32_t seed) : random(seed), seeded(seed != 0) {}

    std::vector<float> values(std::int32_t count) {
        std::vector<float> v(static_cast<std::size_t>(count), 0.0f);
        if (seeded)
            for (auto& x : v)
                x = uniform(random);
        return v;
    }
    Matrix matrix(std::int32_t rows, std::int32_t cols) {
        return Matrix{rows, cols, values(rows * cols)};
    }

  private:
    std::mt19937 random;
    std::uniform_real_distribution<float> uniform{-0.1f, 0.1f};
    bool seeded;
};

}  // namespace

std::int32_t compressRateOf(const ModelDims& dims) {
    if (dims.compressRate >= 0)
        return dims.compressRate;
    return dims.version == "0.0.4" ? 1 : 2;
}

std::int32_t featureWidth(const ModelDims& dims) {
    const std::int32_t n = dims.filtrEnd - dims.filtrBegin;
    if (!compresses(dims.version))
        return n;
    const std::int32_t r = compressRateOf(dims);
    return static_cast<std::int32_t>(std::int64_t{n} * (r + 2) / (std::int64_t{1} << (r + 1)));
}

std::int32_t networkInputs(const ModelDims& dims) {
    const std::int32_t frames =
        netOf(dims.version) == Net::FeedForward ? dims.previewFrames + 1 : dims.previewFrames;
    return featureWidth(dims) * frames;
}

WeightWriter buildModel(const ModelDims& d) {
    const Net net = netOf(d.version);
    const std::int32_t coefficients = d.step + 1;
    const std::int32_t n = d.filtrEnd - d.filtrBegin;
    require(d.step > 0 && d.step <= (1 << 20), "step must be positive");
    require(d.sampleRate > 0, "sample rate must be positive");
    require(0 <= d.filtrBegin && d.filtrBegin < d.filtrEnd && d.filtrEnd <= coefficients,
            "0 <= filtrBegin < filtrEnd <= step + 1");
    require(d.previewFrames >= 1 && d.previewFrames <= 1024 && d.hidden >= 1 && d.hidden <= 4096,
            "previewFrames in [1, 1024] and hidden in [1, 4096]");
    require(d.layers <= 64, "too many layers");
    require(d.layers >= (net == Net::FeedForward ? 1 : 2), "too few layers");
    if (compresses(d.version)) {
        const std::int32_t r = compressRateOf(d);
        require(r <= 16, "compress rate too large");
        require(r == 0 || n % (1 << (r + 1)) == 0, "filter range not a multiple of 2^(r+1)");
    }
    if (net == Net::FeedForward)
        require(d.natFrameCount >= 1, "natFrameCount must be positive");

    const std::int32_t W = featureWidth(d);
    const std::int32_t F = networkInputs(d);
    const std::int32_t H = d.hidden;
    const std::int32_t L = d.layers;
    require(std::int64_t{H + F} * std::max(H, W) < (std::int64_t{1} << 26), "network too large");
    const std::int32_t muCount = d.muPerFrame && net != Net::FeedForward ? W : F;
    Filler fill(d.seed);

    std::vector<Matrix> linear, nonLinear;
    std::vector<std::vector<float>> linearBias, nonLinearBias;
    for (std::int32_t i = 0; i + 1 < L; ++i) {
        const std::int32_t rows = i > 0 ? H : (net == Net::FeedForward ? F : H + F);
        nonLinear.push_back(fill.matrix(rows, H));
        linear.push_back(fill.matrix(rows, H));
        nonLinearBias.push_back(fill.values(H));
        linearBias.push_back(fill.values(H));
    }
    const std::int32_t outRows = L == 1 ? F : H;
    const std::int32_t outCols = net == Net::FeedForward ? n : W;
    nonLinear.push_back(fill.matrix(outRows, outCols));
    nonLinearBias.push_back(std::vector<float>(static_cast<std::size_t>(outCols), d.outputBias));
    if (net == Net::FeedForward) {
        linear.push_back(fill.matrix(outRows, outCols));
        linearBias.push_back(fill.values(outCols));
    }

    WeightWriter w;
    w.textRecord("Version", d.version)
        .intRecord("SampleRate", d.sampleRate)
        .intRecord("FrameLength", 2 * d.step)
        .intRecord("Step", d.step)
        .intRecord("CoefficientNumber", coefficients)
        .intRecord("FiltrBegin", d.filtrBegin)
        .intRecord("FiltrEnd", d.filtrEnd)
        .intRecord("PreviewFrames", d.previewFrames);
    if (net == Net::FeedForward)
        w.intRecord("NATFrameCount", d.natFrameCount);
    w.vectorRecord("MU", std::vector<float>(static_cast<std::size_t>(muCount), 0.0f))
        .vectorRecord("SD", std::vector<float>(static_cast<std::size_t>(muCount), 1.0f))
        .matricesRecord("WeightLinear", linear)
        .vectorsRecord("BaesLinear", linearBias)
        .matricesRecord("WeightNonLinear", nonLinear)
        .vectorsRecord("BaesNonLinear", nonLinearBias);
    if (net == Net::FeedForward) {
        std::vector<std::vector<float>> ones, zeros;
        for (std::int32_t i = 0; i + 1 < L; ++i) {
            ones.emplace_back(static_cast<std::size_t>(H), 1.0f);
            zeros.emplace_back(static_cast<std::size_t>(H), 0.0f);
        }
        w.vectorsRecord("HeadenMultiplier", ones).vectorsRecord("HeadenReducer", zeros);
    }
    if (net == Net::Gated)
        w.matrixRecord("WeightGRU", fill.matrix(H + F, H)).vectorRecord("BaesGRU", fill.values(H));
    return w;
}

std::string controlText(const ModelDims& dims,
                        const std::string& weightName,
                        const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string text = "# model " + dims.version + "\nWEIGHT " + weightName + "\n";
    if (compresses(dims.version))
        text += "NUVEL_COMPRESS_RATE_v0_0_5 " + std::to_string(compressRateOf(dims)) + "\n";
    for (const auto& [key, value] : settings)
        text += key + " " + value + "\n";
    return text;
}

ModelFiles writeModel(const std::string& directory,
                      const std::string& baseName,
                      const ModelDims& dims,
                      const std::vector<std::pair<std::string, std::string>>& settings) {
    require(baseName.size() >= 5, "base name needs at least 5 characters");
    const std::filesystem::path dir(directory);
    ModelFiles files{(dir / (baseName + ".ctl")).string(), (dir / (baseName + ".bin")).string()};
    buildModel(dims).save(files.weight);
    writeTextFile(files.control, controlText(dims, baseName + ".bin", settings));
    return files;
}

}  // namespace weight_writer

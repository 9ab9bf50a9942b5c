// Writes weight files for tests, fixtures and tools: any record (malformed ones included, from raw
// fields) and whole valid models of every version, built from their dimensions together with
// their control files.
//
// Format written (little-endian): records back to back, no header. Record: int32 name length,
// the name bytes, uint32 type code, payload (0 float, 1 int32, 2 int32 length + bytes,
// 3 int32 count + floats, 4 int32 rows + int32 cols + rows*cols floats row-major,
// 5 int32 count + type-3 payloads, 6 int32 count + type-4 payloads).
//
// Independent of the library's reader on purpose: tests compare the two.
// Threads: a WeightWriter is used by one thread at a time; the free functions share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weight_writer {

enum TypeCode : std::uint32_t {
    kFloat = 0,
    kInt = 1,
    kText = 2,
    kVector = 3,
    kMatrix = 4,
    kVectors = 5,
    kMatrices = 6,
};

// A matrix as written: row-major, element (r, c) at r * cols + c; one row per layer input, one
// column per layer output. data.size() need not match rows * cols (for malformed files).
struct Matrix {
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    std::vector<float> data;
};

class WeightWriter {
  public:
    // Raw fields, written as given without any check.
    WeightWriter& int32(std::int32_t value);
    WeightWriter& uint32(std::uint32_t value);
    WeightWriter& float32(float value);
    WeightWriter& raw(std::string_view bytes);
    WeightWriter& name(std::string_view name);  // int32 length, then the bytes

    // Whole records: name, type code, payload.
    WeightWriter& floatRecord(std::string_view name, float value);
    WeightWriter& intRecord(std::string_view name, std::int32_t value);
    WeightWriter& textRecord(std::string_view name, std::string_view text);
    WeightWriter& vectorRecord(std::string_view name, const std::vector<float>& values);
    WeightWriter& matrixRecord(std::string_view name, const Matrix& matrix);
    WeightWriter& vectorsRecord(std::string_view name,
                                const std::vector<std::vector<float>>& vectors);
    WeightWriter& matricesRecord(std::string_view name, const std::vector<Matrix>& matrices);

    // Payloads alone (after a raw name and type code).
    WeightWriter& vectorPayload(const std::vector<float>& values);
    WeightWriter& matrixPayload(const Matrix& matrix);

    const std::string& bytes() const { return out; }
    std::size_t size() const { return out.size(); }
    // Offsets at which each field written so far begins, in order: where a test cuts a file.
    const std::vector<std::size_t>& fieldOffsets() const { return fields; }
    // Offsets at which each whole record begins.
    const std::vector<std::size_t>& recordOffsets() const { return records; }

    // Writes the bytes to path; throws std::runtime_error when it cannot.
    void save(const std::string& path) const;

  private:
    void field();
    void record();

    std::string out;
    std::vector<std::size_t> fields;
    std::vector<std::size_t> records;
};

// Dimensions of a model. FrameLength is 2 * step and CoefficientNumber step + 1; the feature
// width per frame W is n = filtrEnd - filtrBegin for versions 0.0.1 to 0.0.3 and the compressed
// band count n * (r + 2) / 2^(r + 1) for 0.0.4 and 0.0.5.
struct ModelDims {
    std::string version = "0.0.5";
    std::int32_t sampleRate = 16000;
    std::int32_t step = 256;
    std::int32_t filtrBegin = 0;
    std::int32_t filtrEnd = 64;
    std::int32_t compressRate = -1;  // -1: the version's default (2 for 0.0.5, 1 for 0.0.4)
    std::int32_t previewFrames = 1;
    std::int32_t hidden = 8;         // H (gated and recurrent state, feed-forward hidden width)
    std::int32_t layers = 2;         // L: WeightNonLinear count (WeightLinear for 0.0.1, 0.0.2)
    std::int32_t natFrameCount = 4;  // 0.0.1 and 0.0.2 only
    bool muPerFrame = false;   // MU and SD with W values (reused per stacked frame) instead of F
                               // (0.0.3 to 0.0.5; 0.0.1 and 0.0.2 always take F)
    float outputBias = 20.0f;  // bias of the output layer: 20 gives a mask of exactly 1
    std::uint32_t seed = 0;    // 0: every other weight and bias 0; else seeded values in ±0.1
};

// The compress rate in force (the version's default for -1).
std::int32_t compressRateOf(const ModelDims& dims);
// W, the feature width of one frame.
std::int32_t featureWidth(const ModelDims& dims);
// The network's input feature count F (W * previewFrames; (previewFrames + 1) * W for 0.0.1
// and 0.0.2).
std::int32_t networkInputs(const ModelDims& dims);

// Every record of a valid model of dims.version ("0.0.1" to "0.0.5"). Throws
// std::invalid_argument for dimensions no model of that version can have.
WeightWriter buildModel(const ModelDims& dims);

// The control file of such a model: a WEIGHT line naming weightName, the compress rate for 0.0.4
// and 0.0.5, then the given settings lines in order.
std::string controlText(const ModelDims& dims,
                        const std::string& weightName,
                        const std::vector<std::pair<std::string, std::string>>& settings = {});

struct ModelFiles {
    std::string control;  // full path of the control file
    std::string weight;   // full path of the weight file
};

// Writes <baseName>.bin and <baseName>.ctl (naming the weight relative to directory) into
// directory. baseName needs at least 5 characters.
ModelFiles writeModel(const std::string& directory,
                      const std::string& baseName,
                      const ModelDims& dims,
                      const std::vector<std::pair<std::string, std::string>>& settings = {});

// Writes text to path; throws std::runtime_error when it cannot.
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace weight_writer

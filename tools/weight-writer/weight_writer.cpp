#include "weight-writer/weight_writer.h"

#include <bit>
#include <fstream>
#include <stdexcept>

namespace weight_writer {

void WeightWriter::field() {
    fields.push_back(out.size());
}

void WeightWriter::record() {
    records.push_back(out.size());
}

WeightWriter& WeightWriter::uint32(std::uint32_t value) {
    field();
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return *this;
}

WeightWriter& WeightWriter::int32(std::int32_t value) {
    return uint32(static_cast<std::uint32_t>(value));
}

WeightWriter& WeightWriter::float32(float value) {
    return uint32(std::bit_cast<std::uint32_t>(value));
}

WeightWriter& WeightWriter::raw(std::string_view bytes) {
    field();
    out.append(bytes);
    return *this;
}

WeightWriter& WeightWriter::name(std::string_view text) {
    int32(static_cast<std::int32_t>(text.size()));
    if (!text.empty())
        raw(text);
    return *this;
}

WeightWriter& WeightWriter::vectorPayload(const std::vector<float>& values) {
    int32(static_cast<std::int32_t>(values.size()));
    for (float v : values)
        float32(v);
    return *this;
}

WeightWriter& WeightWriter::matrixPayload(const Matrix& matrix) {
    int32(matrix.rows).int32(matrix.cols);
    for (float v : matrix.data)
        float32(v);
    return *this;
}

WeightWriter& WeightWriter::floatRecord(std::string_view n, float value) {
    record();
    return name(n).uint32(kFloat).float32(value);
}

WeightWriter& WeightWriter::intRecord(std::string_view n, std::int32_t value) {
    record();
    return name(n).uint32(kInt).int32(value);
}

WeightWriter& WeightWriter::textRecord(std::string_view n, std::string_view text) {
    record();
    name(n).uint32(kText).int32(static_cast<std::int32_t>(text.size()));
    if (!text.empty())
        raw(text);
    return *this;
}

WeightWriter& WeightWriter::vectorRecord(std::string_view n, const std::vector<float>& values) {
    record();
    return name(n).uint32(kVector).vectorPayload(values);
}

WeightWriter& WeightWriter::matrixRecord(std::string_view n, const Matrix& matrix) {
    record();
    return name(n).uint32(kMatrix).matrixPayload(matrix);
}

WeightWriter& WeightWriter::vectorsRecord(std::string_view n,
                                          const std::vector<std::vector<float>>& vectors) {
    record();
    name(n).uint32(kVectors).int32(static_cast<std::int32_t>(vectors.size()));
    for (const auto& v : vectors)
        vectorPayload(v);
    return *this;
}

WeightWriter& WeightWriter::matricesRecord(std::string_view n,
                                           const std::vector<Matrix>& matrices) {
    record();
    name(n).uint32(kMatrices).int32(static_cast<std::int32_t>(matrices.size()));
    for (const auto& m : matrices)
        matrixPayload(m);
    return *this;
}

void WeightWriter::save(const std::string& path) const {
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace weight_writer

#include "weights/weight.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <vector>

#include "utils/nuvel_exception.h"
#include "utils/process_lifetime.h"
#include "utils/regular_file.h"
#include "weights/binary_file.h"

namespace NUVEL::WEIGHTS {

namespace {
// Never destroyed (utils/process_lifetime.h): a model may still be loaded during exit.
NUVEL::UTILS::ProcessLifetime<const std::string> gSampleRateKey{"SampleRate"};
NUVEL::UTILS::ProcessLifetime<const std::string> gFrameLengthKey{"FrameLength"};
NUVEL::UTILS::ProcessLifetime<const std::string> gVersionKey{"Version"};
}  // namespace

const std::string& kSampleRateKey = gSampleRateKey.value;
const std::string& kFrameLengthKey = gFrameLengthKey.value;
const std::string& kVersionKey = gVersionKey.value;

const char* const kCorruptedWeightFile = "Corrupted weight file!";

namespace {

using CONTAINERS::Matrix;

enum TypeCode : std::uint32_t {
    kFloat = 0,
    kInt = 1,
    kText = 2,
    kVector = 3,
    kMatrix = 4,
    kVectors = 5,
    kMatrices = 6,
};

// Smallest payload of one element of a type-5 list (a vector's count) and of a type-6 list (a
// matrix's two dimensions): a list count is refused when even that many empty elements would
// not fit in the bytes left.
constexpr std::uint64_t kMinVectorBytes = 4;
constexpr std::uint64_t kMinMatrixBytes = 8;

// Reads a count and checks it against the bytes left, each element needing at least
// elementBytes of them.
bool readCount(BinaryFile& file, std::uint64_t elementBytes, std::size_t& count) {
    std::int32_t m = 0;
    if (!file.readInt32(m) || m < 0 || std::uint64_t(m) > file.remaining() / elementBytes)
        return false;
    count = static_cast<std::size_t>(m);
    return true;
}

bool readText(BinaryFile& file, std::string& text) {
    std::size_t m = 0;
    if (!readCount(file, 1, m))
        return false;
    text.resize(m);
    return file.readBytes(text.data(), m);
}

bool readVector(BinaryFile& file, std::vector<float>& v) {
    std::size_t m = 0;
    if (!readCount(file, 4, m))
        return false;
    v.resize(m);
    return file.readFloats(v.data(), m);
}

bool readMatrix(BinaryFile& file, Matrix& matrix) {
    std::int32_t r = 0;
    std::int32_t c = 0;
    if (!file.readInt32(r) || !file.readInt32(c) || r < 0 || c < 0)
        return false;
    const std::uint64_t elements = std::uint64_t(r) * std::uint64_t(c);
    if (elements > file.remaining() / 4)
        return false;
    matrix.data.resize(static_cast<std::size_t>(elements));
    if (!file.readFloats(matrix.data.data(), matrix.data.size()))
        return false;
    matrix.rows = std::uint64_t(r);
    matrix.cols = std::uint64_t(c);
    return true;
}

bool readVectors(BinaryFile& file, std::vector<std::vector<float>>& list) {
    std::size_t m = 0;
    if (!readCount(file, kMinVectorBytes, m))
        return false;
    list.resize(m);
    for (auto& v : list)
        if (!readVector(file, v))
            return false;
    return true;
}

bool readMatrices(BinaryFile& file, std::vector<Matrix>& list) {
    std::size_t m = 0;
    if (!readCount(file, kMinMatrixBytes, m))
        return false;
    list.resize(m);
    for (auto& matrix : list)
        if (!readMatrix(file, matrix))
            return false;
    return true;
}

}  // namespace

bool Weight::load(const char* path) {
    // No cap of its own here: registration opens its weight files itself, with its cap.
    UTILS::RegularFile opened(path ? path : "", std::numeric_limits<std::uintmax_t>::max());
    return load(opened);
}

bool Weight::load(UTILS::RegularFile& opened) {
    BinaryFile file(opened);
    return readAll(file);
}

bool Weight::load(std::istream& stream) {
    BinaryFile file(stream);
    return readAll(file);
}

bool Weight::corrupt() {
    values.clear();
    error = kCorruptedWeightFile;
    return false;
}

bool Weight::readAll(BinaryFile& file) {
    if (!file.ok())
        return corrupt();
    while (!file.atEnd()) {
        std::size_t n = 0;
        std::string name;
        std::uint32_t type = 0;
        if (!readCount(file, 1, n))
            return corrupt();
        name.resize(n);
        if (!file.readBytes(name.data(), n) || !file.readUint32(type) ||
            !readValue(name, type, file))
            return corrupt();
    }
    if (values.empty())
        std::cout << "Warning Nothing added from weight" << std::endl;
    error.clear();
    return true;
}

bool Weight::readValue(const std::string& name, std::uint32_t type, BinaryFile& file) {
    switch (type) {
        case kFloat: {
            float v = 0;
            if (!file.readFloat(v))
                return false;
            values.add(name, v);
            return true;
        }
        case kInt: {
            std::int32_t v = 0;
            if (!file.readInt32(v))
                return false;
            values.add(name, int{v});
            return true;
        }
        case kText: {
            std::string v;
            if (!readText(file, v))
                return false;
            values.add(name, std::move(v), false);
            return true;
        }
        case kVector: {
            std::vector<float> v;
            if (!readVector(file, v))
                return false;
            values.add(name, std::move(v));
            return true;
        }
        case kMatrix: {
            Matrix v;
            if (!readMatrix(file, v))
                return false;
            values.add(name, std::move(v));
            return true;
        }
        case kVectors: {
            std::vector<std::vector<float>> v;
            if (!readVectors(file, v))
                return false;
            values.add(name, std::move(v));
            return true;
        }
        case kMatrices: {
            std::vector<Matrix> v;
            if (!readMatrices(file, v))
                return false;
            values.add(name, std::move(v));
            return true;
        }
        default:
            return false;  // unknown type code: the bytes after it cannot be interpreted
    }
}

template <typename T>
const T& Weight::getReference(const std::string& key) const {
    const auto value = values.get<T>(key);
    if (!value)
        NUVEL_THROW_AT("ERROR DATA With Key: " + key + "doesn't exists", 89);
    return *value;  // the map keeps the value alive as long as this Weight lives
}

template const int& Weight::getReference<int>(const std::string&) const;
template const std::vector<float>& Weight::getReference<std::vector<float>>(
    const std::string&) const;
template const Matrix& Weight::getReference<Matrix>(const std::string&) const;
template const std::vector<std::vector<float>>&
Weight::getReference<std::vector<std::vector<float>>>(const std::string&) const;
template const std::vector<Matrix>& Weight::getReference<std::vector<Matrix>>(
    const std::string&) const;

std::pair<std::int64_t, std::int64_t> Weight::getWeightInfo() const {
    const auto rate = values.get<int>(kSampleRateKey);
    const auto frameLength = values.get<int>(kFrameLengthKey);
    if (rate && frameLength && (*rate == 8000 || *rate == 16000 || *rate == 32000) &&
        *frameLength > 0) {
        const std::int64_t sr = *rate;
        const std::int64_t ms = std::int64_t{*frameLength} * 1000 / sr;
        if (ms == 10 || ms == 15 || ms == 20 || ms == 30 || ms == 32 || ms == 40)
            return {ms, sr};
    }
    NUVEL_THROW_AT("there are no needing Weight information in Weight ", 221);
}

std::string Weight::getWeightVersion() const {
    const auto version = values.get<std::string>(kVersionKey);
    if (!version)
        NUVEL_THROW_AT("there are no Weight version in Weight ", 230);
    return *version;
}

}  // namespace NUVEL::WEIGHTS

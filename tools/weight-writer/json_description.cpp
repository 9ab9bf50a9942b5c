#include "weight-writer/json_description.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <stdexcept>
#include <utility>

namespace weight_writer {
namespace {

using rapidjson::Value;

struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const Value& member(const Value& object, const char* name) {
    const auto it = object.FindMember(name);
    if (it == object.MemberEnd())
        throw Malformed(std::string("missing \"") + name + "\"");
    return it->value;
}

std::int32_t toInt(const Value& v, const char* what) {
    if (!v.IsInt())
        throw Malformed(std::string(what) + " must be a 32-bit integer");
    return v.GetInt();
}

float toFloat(const Value& v, const char* what) {
    if (!v.IsNumber())
        throw Malformed(std::string(what) + " must be a number");
    return static_cast<float>(v.GetDouble());
}

std::vector<float> toFloats(const Value& v, const char* what) {
    if (!v.IsArray())
        throw Malformed(std::string(what) + " must be an array of numbers");
    std::vector<float> out;
    out.reserve(v.Size());
    for (const auto& x : v.GetArray())
        out.push_back(toFloat(x, what));
    return out;
}

Matrix toMatrix(const Value& v) {
    if (!v.IsObject())
        throw Malformed("a matrix must be an object with rows, cols and value");
    Matrix m{toInt(member(v, "rows"), "rows"), toInt(member(v, "cols"), "cols"),
             toFloats(member(v, "value"), "value")};
    if (m.rows < 0 || m.cols < 0)
        throw Malformed("rows and cols must not be negative");
    if (std::uint64_t(m.rows) * std::uint64_t(m.cols) != m.data.size())
        throw Malformed("a matrix needs exactly rows * cols values");
    return m;
}

void writeRecord(const Value& record, WeightWriter& out) {
    if (!record.IsObject())
        throw Malformed("a record must be an object");
    const Value& nameValue = member(record, "name");
    const Value& typeValue = member(record, "type");
    if (!nameValue.IsString() || !typeValue.IsString())
        throw Malformed("name and type must be strings");
    const std::string name(nameValue.GetString(), nameValue.GetStringLength());
    const std::string type(typeValue.GetString(), typeValue.GetStringLength());
    const Value& value = member(record, "value");
    if (type == "float") {
        out.floatRecord(name, toFloat(value, "value"));
    } else if (type == "int") {
        out.intRecord(name, toInt(value, "value"));
    } else if (type == "string") {
        if (!value.IsString())
            throw Malformed("value must be a string");
        out.textRecord(name, std::string(value.GetString(), value.GetStringLength()));
    } else if (type == "vector") {
        out.vectorRecord(name, toFloats(value, "value"));
    } else if (type == "matrix") {
        out.matrixRecord(name, toMatrix(record));
    } else if (type == "vectors") {
        if (!value.IsArray())
            throw Malformed("value must be an array of arrays");
        std::vector<std::vector<float>> vectors;
        for (const auto& v : value.GetArray())
            vectors.push_back(toFloats(v, "each vector"));
        out.vectorsRecord(name, vectors);
    } else if (type == "matrices") {
        if (!value.IsArray())
            throw Malformed("value must be an array of matrices");
        std::vector<Matrix> matrices;
        for (const auto& m : value.GetArray())
            matrices.push_back(toMatrix(m));
        out.matricesRecord(name, matrices);
    } else {
        throw Malformed("unknown type \"" + type + "\"");
    }
}

}  // namespace

bool writeFromJson(const std::string& json, WeightWriter& out, std::string& error) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag>(json.data(),
                                                                                   json.size());
    if (doc.HasParseError()) {
        error = "JSON error at offset " + std::to_string(doc.GetErrorOffset()) + ": " +
                rapidjson::GetParseError_En(doc.GetParseError());
        return false;
    }
    if (!doc.IsObject() || !doc.HasMember("records") || !doc["records"].IsArray()) {
        error = "the description must be an object with an array \"records\"";
        return false;
    }
    WeightWriter records;
    std::size_t index = 0;
    try {
        for (const auto& record : doc["records"].GetArray()) {
            writeRecord(record, records);
            ++index;
        }
    } catch (const Malformed& e) {
        error = "record " + std::to_string(index) + ": " + e.what();
        return false;
    }
    if (out.size() == 0)
        out = std::move(records);  // keeps the field and record offsets
    else
        out.raw(records.bytes());
    return true;
}

}  // namespace weight_writer

#include "modelsmanager.h"

#include <rapidjson/document.h>
#include <stdexcept>

#include "tw7logger.h"
#include "twstring.h"
#include "utils/regular_file.h"

namespace Tarnwell {
namespace {

// The iterative parser gives the same documents as the default one but keeps its stack on the
// heap, so a deeply nested file cannot overflow the thread's stack.
constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

const rapidjson::Value* FindMember(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);  // the first member of that name
    return it == object.MemberEnd() ? nullptr : &it->value;
}

bool IsBoolean(const rapidjson::Value& object, const char* name) {
    return HasMemberOfType(object, name, rapidjson::kTrueType) ||
           HasMemberOfType(object, name, rapidjson::kFalseType);
}

}  // namespace

bool HasMemberOfType(const rapidjson::Value& object, const char* name, int type) {
    const rapidjson::Value* member = FindMember(object, name);
    return member != nullptr && static_cast<int>(member->GetType()) == type;
}

ModelsManager::ModelsManager(std::wstring configFile, std::wstring modelsFolder) {
    ParseConfig(ReadConfig(configFile));
    modelsFolder_ = ToUtf8(modelsFolder);
}

ModelsManager::~ModelsManager() = default;

std::string ModelsManager::ReadConfig(const std::wstring& configFile) {
    std::string text;
    const std::string problem =
        NUVEL::UTILS::readRegularFile(PathFromWide(configFile), kMaxConfigBytes, text);
    if (!problem.empty()) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to read models configuration %s: %S", configFile.c_str(),
                problem.c_str());
        throw std::runtime_error("fail to open models configuration");
    }
    return text;
}

void ModelsManager::ParseConfig(const std::string& text) {
    rapidjson::Document document;
    document.Parse<kParseFlags>(text.data(), text.size());
    if (document.HasParseError() || !document.IsObject())
        throw std::runtime_error("fail to parse models json configuration");
    if (!HasMemberOfType(document, "models", rapidjson::kObjectType))
        throw std::runtime_error("missing valid models parameter in configuration");
    const rapidjson::Value& models = *FindMember(document, "models");

    if (!HasMemberOfType(models, "inbound", rapidjson::kArrayType))
        throw std::runtime_error("missing valid inbound parameter in configuration");
    ParseList(*FindMember(models, "inbound"), inbound_,
              "invalid inbound model rate in configuration",
              "missing default inbound model in configuration");

    if (!HasMemberOfType(models, "outbound", rapidjson::kArrayType))
        throw std::runtime_error("missing valid outbound parameter in configuration");
    ParseList(*FindMember(models, "outbound"), outbound_,
              "invalid outbound model rate in configuration",
              "missing default outbound model in configuration");
}

void ModelsManager::ParseList(const rapidjson::Value& list,
                              std::vector<ModelInfo>& models,
                              const char* badRateText,
                              const char* noDefaultText) {
    bool hasDefault = false;
    for (const rapidjson::Value& entry : list.GetArray()) {
        ModelInfo info;
        if (!ParseModel(entry, info, badRateText))
            continue;
        hasDefault = hasDefault || info.isDefault;
        models.push_back(std::move(info));
    }
    if (!hasDefault)
        throw std::runtime_error(noDefaultText);
}

bool ModelsManager::ParseModel(const rapidjson::Value& entry,
                               ModelInfo& info,
                               const char* badRateText) {
    if (!entry.IsObject() || !HasMemberOfType(entry, "name", rapidjson::kStringType) ||
        !HasMemberOfType(entry, "config", rapidjson::kStringType) || !IsBoolean(entry, "default") ||
        !HasMemberOfType(entry, "minRate", rapidjson::kNumberType) ||
        !HasMemberOfType(entry, "maxRate", rapidjson::kNumberType)) {
        return false;
    }
    const rapidjson::Value& minRate = *FindMember(entry, "minRate");
    const rapidjson::Value& maxRate = *FindMember(entry, "maxRate");
    if (!minRate.IsUint() || !maxRate.IsUint())
        throw std::runtime_error(badRateText);
    info.name = FindMember(entry, "name")->GetString();  // up to the first NUL
    info.config = FindMember(entry, "config")->GetString();
    info.isDefault = FindMember(entry, "default")->IsTrue();
    info.minRate = minRate.GetUint();
    info.maxRate = maxRate.GetUint();
    return true;
}

std::string ModelsManager::GetModel(int direction, uint32_t sampleRate) const {
    const std::vector<ModelInfo>& models = direction == 1 ? inbound_ : outbound_;
    for (const ModelInfo& model : models) {
        if (model.minRate <= sampleRate && sampleRate < model.maxRate)
            return model.name;
    }
    for (auto it = models.rbegin(); it != models.rend(); ++it) {
        if (it->isDefault)
            return it->name;
    }
    return std::string();
}

bool ModelsManager::GetModels(std::vector<std::pair<std::string, std::string>>& list) const {
    list.clear();
    for (const ModelInfo& model : inbound_)
        list.emplace_back(model.name, model.config);
    for (const ModelInfo& model : outbound_)
        list.emplace_back(model.name, model.config);
    return list.size() > 1;
}

}  // namespace Tarnwell

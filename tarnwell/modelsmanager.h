// The models configuration: which model a stream of each direction and device rate uses.
//
// The host names a JSON file:
//   { "models": { "inbound":  [ entry, ... ],
//                 "outbound": [ entry, ... ] } }
//   entry: { "name": "<model>", "config": "<control file>", "default": true|false,
//            "minRate": <Hz, inclusive>, "maxRate": <Hz, exclusive> }
// Member names are compared exactly; of a name given twice in one object the first counts; other
// members are ignored. An element of the arrays that is not such an entry (a member missing or of
// another type) is skipped. A rate must be a whole number from 0 to 4294967295 (no fraction or
// exponent): an entry with any other number refuses the whole document. Each direction needs at
// least one valid entry with "default" true.
//
// Built once on the dispatcher thread by the session provider and immutable afterwards; any thread
// may read it without a lock.
#pragma once

#include <rapidjson/fwd.h>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "utils/regular_file.h"

namespace Tarnwell {

struct ModelInfo {
    std::string name;    // the name the library registers the model under
    std::string config;  // its control file, absolute or relative to the models folder
    bool isDefault = false;
    uint32_t minRate = 0;  // lowest device rate of the range, inclusive
    uint32_t maxRate = 0;  // end of the range, exclusive
};

class ModelsManager {
  public:
    // Configurations larger than this are refused unread: the cap of the library's control files.
    static constexpr std::uintmax_t kMaxConfigBytes = NUVEL::UTILS::kMaxTextFileBytes;

    // Reads and checks the configuration file (opened by its wide path) and keeps the models
    // folder as UTF-8. Throws std::exception with one of these texts:
    //   "fail to open models configuration"                (see below)
    //   "fail to parse models json configuration"          (not JSON, or the root no object)
    //   "missing valid models parameter in configuration"  (no object "models")
    //   "missing valid inbound parameter in configuration" (no array "inbound")
    //   "invalid inbound model rate in configuration"      (a rate that is no uint32)
    //   "missing default inbound model in configuration"
    //   and the same three for outbound, checked after the whole inbound list.
    // The file is opened once, without blocking, and read only when what was opened is a regular
    // file of at most kMaxConfigBytes (utils/regular_file.h): a FIFO (which would block the
    // dispatcher), a device such as /dev/zero (which would be read without end) or a directory is
    // refused as a missing or unreadable file is; the reason is traced at error level.
    ModelsManager(std::wstring configFile, std::wstring modelsFolder);
    virtual ~ModelsManager();

    // The model for a stream: direction 1 reads the inbound list, any other the outbound one. The
    // first entry with minRate <= sampleRate < maxRate, else the last default entry, else "".
    std::string GetModel(int direction, uint32_t sampleRate) const;

    // Fills `list` with (name, config) of every inbound entry, then every outbound entry, in file
    // order. True when it holds more than one pair.
    bool GetModels(std::vector<std::pair<std::string, std::string>>& list) const;

    // The host's models folder in UTF-8.
    const std::string& GetModelsFolder() const { return modelsFolder_; }

    const std::vector<ModelInfo>& GetInbound() const { return inbound_; }
    const std::vector<ModelInfo>& GetOutbound() const { return outbound_; }

  private:
    static std::string ReadConfig(const std::wstring& configFile);
    void ParseConfig(const std::string& text);
    // Reads one direction's array into `models`; throws the direction's texts.
    static void ParseList(const rapidjson::Value& list,
                          std::vector<ModelInfo>& models,
                          const char* badRateText,
                          const char* noDefaultText);
    // False for an element that is not a valid entry; throws badRateText for a rate that is a
    // number but no uint32.
    static bool ParseModel(const rapidjson::Value& entry, ModelInfo& info, const char* badRateText);

    std::string modelsFolder_;
    std::vector<ModelInfo> inbound_;
    std::vector<ModelInfo> outbound_;
};

// True when `object` is an object whose member `name` (first occurrence) has the JSON type `type`.
bool HasMemberOfType(const rapidjson::Value& object, const char* name, int type);

}  // namespace Tarnwell

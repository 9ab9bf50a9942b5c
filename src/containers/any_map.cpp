#include "containers/any_map.h"

namespace NUVEL::CONTAINERS {

std::shared_ptr<std::string> AnyMap::add(const std::string& name,
                                         std::string&& value,
                                         bool overwrite) {
    auto it = values.find(name);
    if (it == values.end())
        return put(name, std::move(value));
    if (overwrite)
        it->second =
            std::make_shared<Any<std::string>>(std::make_shared<std::string>(std::move(value)));
    return {};
}

std::vector<std::string> AnyMap::names() const {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& [name, value] : values)
        out.push_back(name);
    return out;
}

}  // namespace NUVEL::CONTAINERS

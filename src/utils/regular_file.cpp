#include "utils/regular_file.h"

#include <fstream>
#include <system_error>

namespace NUVEL::UTILS {

namespace fs = std::filesystem;

std::string regularFileProblem(const fs::path& path, std::uintmax_t maxBytes) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return "no such file";
    if (ec)
        return ec.message();
    if (status.type() != fs::file_type::regular)
        return "not a regular file";
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        return ec.message();
    if (size > maxBytes)
        return std::to_string(size) + " bytes, more than " + std::to_string(maxBytes);
    return {};
}

std::string readRegularFile(const fs::path& path, std::uintmax_t maxBytes, std::string& text) {
    text.clear();
    std::string problem = regularFileProblem(path, maxBytes);
    if (!problem.empty())
        return problem;
    std::ifstream file(path, std::ios::in);
    if (!file)
        return "cannot be opened";
    char block[4096];
    while (file.read(block, sizeof block) || file.gcount() > 0) {
        const auto count = static_cast<std::size_t>(file.gcount());
        if (text.size() + count > maxBytes) {
            text.clear();
            return "more than " + std::to_string(maxBytes) + " bytes";
        }
        text.append(block, count);
    }
    if (file.bad()) {
        text.clear();
        return "cannot be read";
    }
    return {};
}

}  // namespace NUVEL::UTILS

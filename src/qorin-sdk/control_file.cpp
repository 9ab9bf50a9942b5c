#include "qorin-sdk/control_file.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "utils/regular_file.h"

namespace NUVEL::SDK {
namespace {

namespace fs = std::filesystem;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool onlySpaces(const std::string& line) {
    return std::all_of(line.begin(), line.end(), isSpace);
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

std::pair<std::string, std::string> splitControlLine(const std::string& line) {
    std::size_t keyBegin = 0;
    while (keyBegin < line.size() && isSpace(line[keyBegin]))
        ++keyBegin;
    std::size_t keyEnd = keyBegin;
    while (keyEnd < line.size() && !isSpace(line[keyEnd]))
        ++keyEnd;
    std::size_t valueBegin = keyEnd;
    while (valueBegin < line.size() && isSpace(line[valueBegin]))
        ++valueBegin;
    std::size_t valueEnd = line.size();
    while (valueEnd > valueBegin && isSpace(line[valueEnd - 1]))
        --valueEnd;
    if (keyEnd == keyBegin || valueEnd == valueBegin)
        return {};
    return {line.substr(keyBegin, keyEnd - keyBegin),
            line.substr(valueBegin, valueEnd - valueBegin)};
}

bool readControlFile(ControlLines& lines, std::istream& stream, std::string& problem) {
    std::string line;
    bool first = true;
    std::size_t number = 0;
    while (std::getline(stream, line)) {
        ++number;
        if (first && line.compare(0, 3, kByteOrderMark) == 0)
            line.erase(0, 3);
        first = false;
        if (line.empty() || line[0] == '#' || onlySpaces(line))
            continue;
        auto pair = splitControlLine(line);
        if (pair.first.empty()) {
            problem = "line " + std::to_string(number) + " has a key without a value";
            return false;
        }
        lines.push_back(std::move(pair));
    }
    if (stream.bad()) {
        problem = "cannot be read after line " + std::to_string(number);
        return false;
    }
    return true;
}

bool readControlFile(ControlLines& lines, std::istream& stream) {
    std::string problem;
    return readControlFile(lines, stream, problem);
}

bool readControlFile(ControlLines& lines, const std::string& path, std::string& problem) {
    std::string text;
    problem = NUVEL::UTILS::readRegularFile(path, kMaxControlFileBytes, text);
    if (!problem.empty())
        return false;
    std::istringstream stream(std::move(text));
    return readControlFile(lines, stream, problem);
}

bool readControlFile(ControlLines& lines, const std::string& path) {
    std::string problem;
    return readControlFile(lines, path, problem);
}

std::string withTrailingSeparator(std::string directory) {
    if (!directory.empty() && !isSeparator(directory.back()))
        directory += '/';
    return directory;
}

bool isAbsoluteName(const std::string& name) {
    if (!name.empty() && isSeparator(name[0]))
        return true;
    return name.size() >= 3 && name[1] == ':' && isSeparator(name[2]);
}

std::string makeFullPath(const std::string& name, const std::string& directory) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (isAbsoluteName(name) || directory.empty())
        return path;
    std::string dir = directory;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    return (fs::path(dir) / fs::path(path)).generic_string();
}

std::string getFileStem(const std::string& path) {
    const auto slash = std::find_if(path.rbegin(), path.rend(), isSeparator);
    const std::string file(slash.base(), path.end());
    const auto dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string normalisedPath(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec)
        absolute = fs::path(path);
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec)
        canonical = absolute.lexically_normal();
    return canonical.generic_string();
}

}  // namespace NUVEL::SDK

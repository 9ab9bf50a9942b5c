// libFuzzer target: arbitrary bytes as a control file, and as names for the path rules. Every
// line the parser accepts has a key without whitespace and a trimmed, non-empty value.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "qorin-sdk/control_file.h"

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    NUVEL::SDK::ControlLines lines;
    if (NUVEL::SDK::readControlFile(lines, in)) {
        for (const auto& [key, value] : lines) {
            if (key.empty() || value.empty() || isSpace(value.front()) || isSpace(value.back()))
                __builtin_trap();
            for (char c : key)
                if (isSpace(c))
                    __builtin_trap();
        }
    }
    const auto split = NUVEL::SDK::splitControlLine(text);
    if (split.first.empty() != split.second.empty())
        __builtin_trap();
    const std::string full = NUVEL::SDK::makeFullPath(text, "/models/");
    if (full.find('\\') != std::string::npos)
        __builtin_trap();
    NUVEL::SDK::getFileStem(text);
    NUVEL::SDK::isAbsoluteName(text);
    return 0;
}

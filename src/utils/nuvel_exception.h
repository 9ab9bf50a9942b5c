// The library's single exception type. Everything inside the library that fails throws it; the
// C interface catches it (before std::exception) and turns it into a result code.
#pragma once

#include <exception>
#include <string>

namespace NUVEL::UTILS {

class NUVEL_Exception : public std::exception {
  public:
    // Argument order: message, file, line, function.
    NUVEL_Exception(const char* message, const char* file, int line, const char* function);
    NUVEL_Exception(std::string message, const char* file, int line, const char* function);
    ~NUVEL_Exception() override = default;

    NUVEL_Exception(const NUVEL_Exception&) = default;
    NUVEL_Exception& operator=(const NUVEL_Exception&) = default;

    // "NUVEL_Exeption in file <file> Line <line> Function <function>\n messege <message>".
    // Valid for the lifetime of this object.
    const char* what() const noexcept override;

    const std::string& getMessage() const noexcept { return message; }
    const std::string& getFile() const noexcept { return file; }
    const std::string& getFunction() const noexcept { return function; }
    int getLine() const noexcept { return line; }

  private:
    std::string message;
    std::string file;
    std::string function;
    int line;
    std::string text;  // what() text, built once at construction
};

}  // namespace NUVEL::UTILS

// Throws NUVEL_Exception with the current source position and function name.
#define NUVEL_THROW(msg) throw ::NUVEL::UTILS::NUVEL_Exception((msg), __FILE__, __LINE__, __func__)

// As NUVEL_THROW, but reports the given line: for the throw sites whose line number is part of
// the library's fixed message texts (the instance, the weight accessors, the cleaner factory), so
// the text does not move when the source around them is edited.
#define NUVEL_THROW_AT(msg, line) \
    throw ::NUVEL::UTILS::NUVEL_Exception((msg), __FILE__, (line), __func__)

#include "utils/nuvel_exception.h"

#include <utility>

namespace NUVEL::UTILS {
namespace {

std::string describe(const std::string& message,
                     const std::string& file,
                     int line,
                     const std::string& function) {
    std::string text = "NUVEL_Exeption in file ";
    text += file;
    text += " Line ";
    text += std::to_string(line);
    text += " Function ";
    text += function;
    text += "\n messege ";
    text += message;
    return text;
}

}  // namespace

NUVEL_Exception::NUVEL_Exception(const char* message_,
                                 const char* file_,
                                 int line_,
                                 const char* function_)
    : NUVEL_Exception(std::string(message_ ? message_ : ""), file_, line_, function_) {}

NUVEL_Exception::NUVEL_Exception(std::string message_,
                                 const char* file_,
                                 int line_,
                                 const char* function_)
    : message(std::move(message_)),
      file(file_ ? file_ : ""),
      function(function_ ? function_ : ""),
      line(line_),
      text(describe(message, file, line, function)) {}

const char* NUVEL_Exception::what() const noexcept {
    return text.c_str();
}

}  // namespace NUVEL::UTILS

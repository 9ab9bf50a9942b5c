// Files that the library and the stream engine read whole: the library's control and weight files,
// the engine's models configuration. Only a regular file is opened: a FIFO would block the reader
// in the open (and, on the engine's dispatcher, everything queued behind it), a device such as
// /dev/zero would grow it without bound, a directory reads as nothing. The file's type and size
// are taken from its status, without opening it.
//
// Paths: a std::filesystem::path, so that the engine passes its wide names unchanged on Windows
// and the library its narrow ones as before.
//
// Threads: plain functions without shared state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace NUVEL::UTILS {

// Text files read whole (control files, the engine's models configuration) larger than this are
// refused.
inline constexpr std::uintmax_t kMaxTextFileBytes = std::uintmax_t{1} << 20;

// Empty when path names a regular file (after symbolic links) of at most maxBytes bytes;
// otherwise why not: "no such file", "not a regular file", "<n> bytes, more than <maxBytes>" or
// the system's reason. The file is not opened.
std::string regularFileProblem(const std::filesystem::path& path, std::uintmax_t maxBytes);

// Reads the whole of the regular file at path (text mode) into text, never more than maxBytes
// bytes. Empty on success; otherwise the reason: that of regularFileProblem, "cannot be opened",
// "cannot be read", or "more than <maxBytes> bytes" for a file that grew after its check.
std::string readRegularFile(const std::filesystem::path& path,
                            std::uintmax_t maxBytes,
                            std::string& text);

}  // namespace NUVEL::UTILS

// Control files and the path rules of model registration.
//
// A control file is text, one "KEY VALUE" a line (LF or CR LF). Ignored: empty lines, lines whose
// first character is '#', lines of whitespace only (space, \t, \n, \v, \f, \r; bytes from 0x80
// up are never whitespace), and a UTF-8 byte-order mark at the start of the file. Any other line
// splits into the key (the first run of non-whitespace after any leading whitespace) and the
// value (the rest, without leading and trailing whitespace). A line whose key has no value makes
// the whole file unreadable.
//
// Paths: '\' and '/' both separate directories. A name is absolute when it starts with a
// separator or with a drive form such as "C:\"; any other name is relative to the models
// directory and joined to it with std::filesystem.
//
// Threads: plain functions without shared state; registration calls them under the library mutex.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "utils/regular_file.h"

namespace NUVEL::SDK {

using ControlLines = std::vector<std::pair<std::string, std::string>>;

// Control files larger than this are refused before they are read.
inline constexpr std::uintmax_t kMaxControlFileBytes = NUVEL::UTILS::kMaxTextFileBytes;

// Appends the (key, value) lines of the file at path to lines, in file order. The file is opened
// once, without blocking, and read only when what was opened is a regular file (a FIFO, a
// directory or a device is refused, so a registration cannot block on it); see
// utils/regular_file.h. False when the file is missing, not a regular file, larger than
// kMaxControlFileBytes (when opened, or by what the read finds), cannot be opened or read, or a
// line has a key without a value; problem then says which, with the line's number.
bool readControlFile(ControlLines& lines, const std::string& path, std::string& problem);
bool readControlFile(ControlLines& lines, const std::string& path);
// The same for text read from stream (owned by the caller) up to its end.
bool readControlFile(ControlLines& lines, std::istream& stream, std::string& problem);
bool readControlFile(ControlLines& lines, std::istream& stream);

// (key, value) of one line; both empty when either would be empty.
std::pair<std::string, std::string> splitControlLine(const std::string& line);

// The models directory as the instance keeps it: unchanged when empty or ending in '/' or '\',
// otherwise with '/' appended.
std::string withTrailingSeparator(std::string directory);

// True for a name that starts with '/' or '\', or with a drive form (any character, ':', then a
// separator).
bool isAbsoluteName(const std::string& name);

// The path of a name from a control file or a caller: separators become '/'; an absolute name is
// then used as it is, a relative one is joined to the models directory (unchanged when the
// directory is empty).
std::string makeFullPath(const std::string& name, const std::string& directory);

// The file name after the last separator, without the part from its last dot on (a name without
// a dot is its own stem).
std::string getFileStem(const std::string& path);

// The key under which a loaded weight file is shared: the absolute, normalised form of path
// (symbolic links resolved as far as the path exists), so that two names of one file share one
// weight and two files never do.
std::string normalisedPath(const std::string& path);

}  // namespace NUVEL::SDK

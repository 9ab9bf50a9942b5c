// Files that the library and the stream engine read: the library's control and weight files, the
// engine's models configuration. Each is opened once, for reading and without blocking, and then
// judged by what was opened, never by its name again: only a regular file of bounded size is kept
// open and read. A FIFO would otherwise block the reader (and, on the engine's dispatcher,
// everything queued behind it), a device such as /dev/zero would grow it without bound, and a
// name checked first and opened afterwards can name another file by then (a rename in between).
//
// POSIX: open(O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), then fstat: S_ISREG and st_size.
// Windows: CreateFileW (sharing read, write and delete, as the C runtime's open shares read and
// write), then GetFileType == FILE_TYPE_DISK and GetFileSizeEx; read with ReadFile.
//
// Paths: a std::filesystem::path, so that the engine passes its wide names unchanged on Windows
// and the library its narrow ones (as UTF-8 there, as std::filesystem takes them).
//
// Threads: no shared state; a RegularFile is used by one thread at a time, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "utils/non_copyable.h"

namespace NUVEL::UTILS {

// Text files read whole (control files, the engine's models configuration) larger than this are
// refused.
inline constexpr std::uintmax_t kMaxTextFileBytes = std::uintmax_t{1} << 20;

// One file opened for reading and judged by its open descriptor (handle on Windows).
class RegularFile : public NonCopyMovable {
  public:
    // Opens path once, without blocking, and keeps it open only when what was opened is a regular
    // file (after symbolic links) of at most maxBytes bytes. Otherwise problem() says why not:
    // "no such file", "not a regular file", "<n> bytes, more than <maxBytes>", "cannot be
    // opened" or the system's reason. An open that the system refuses is worded from the path's
    // status (a socket, say, is "not a regular file"); the status never decides what is read.
    RegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);
    ~RegularFile();

    bool isOpen() const { return problem_.empty(); }
    // Empty while open; otherwise why the file was not opened.
    const std::string& problem() const { return problem_; }
    // The file's size when it was opened (0 when not open).
    std::uint64_t size() const { return size_; }

    // Reads up to count bytes from the current position into bytes and sets got to the number
    // read: fewer than count only at the end of the file. False on a read error or when not open
    // (got then holds what was read before the error).
    bool read(char* bytes, std::size_t count, std::size_t& got);

  private:
#if defined(_WIN32)
    void* handle_ = nullptr;  // a HANDLE; null when not open
#else
    int fd_ = -1;
#endif
    std::uint64_t size_ = 0;
    std::string problem_;
};

// Reads the whole of the regular file at path into text (its bytes as they are), never more than
// maxBytes bytes. Empty on success; otherwise the reason: that of RegularFile, "cannot be read",
// or "more than <maxBytes> bytes" for a file that held more than its size said when it was opened
// (one that grew, or a file such as those of /proc that gives its size as 0).
std::string readRegularFile(const std::filesystem::path& path,
                            std::uintmax_t maxBytes,
                            std::string& text);

}  // namespace NUVEL::UTILS

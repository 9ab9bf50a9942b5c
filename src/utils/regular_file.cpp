#include "utils/regular_file.h"

#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace NUVEL::UTILS {
namespace {

namespace fs = std::filesystem;

// Why path could not be opened, in the words a check of its status gives; only called after the
// open failed, so nothing here decides what is read.
std::string openFailure(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return "no such file";
    if (ec)
        return ec.message();
    if (status.type() != fs::file_type::regular)
        return "not a regular file";
    return "cannot be opened";
}

std::string tooLarge(std::uint64_t size, std::uintmax_t maxBytes) {
    return std::to_string(size) + " bytes, more than " + std::to_string(maxBytes);
}

}  // namespace

#if defined(_WIN32)

RegularFile::RegularFile(const fs::path& path, std::uintmax_t maxBytes) {
    // Opening never waits for a writer on Windows; a pipe or a console is refused by its type.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        problem_ = openFailure(path);  // a directory is not opened without backup semantics
        return;
    }
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        problem_ = "not a regular file";
    } else if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0) {
        problem_ = std::system_category().message(static_cast<int>(GetLastError()));
    } else if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) {
        problem_ = tooLarge(static_cast<std::uint64_t>(size.QuadPart), maxBytes);
    }
    if (!problem_.empty()) {
        CloseHandle(handle);
        return;
    }
    handle_ = handle;
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

RegularFile::~RegularFile() {
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
}

bool RegularFile::read(char* bytes, std::size_t count, std::size_t& got) {
    got = 0;
    if (handle_ == nullptr)
        return false;
    while (got < count) {
        const std::size_t left = count - got;
        const DWORD chunk = left > 0x40000000u ? DWORD{0x40000000u} : static_cast<DWORD>(left);
        DWORD read = 0;
        if (!ReadFile(static_cast<HANDLE>(handle_), bytes + got, chunk, &read, nullptr))
            return false;
        if (read == 0)
            break;  // the end of the file
        got += read;
    }
    return true;
}

#else

RegularFile::RegularFile(const fs::path& path, std::uintmax_t maxBytes) {
    // O_NONBLOCK: opening a FIFO (or a device that waits for a carrier) never waits for the other
    // side; what was opened is then judged by its descriptor.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        problem_ = openFailure(path);
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        problem_ = std::system_category().message(errno);
    else if (!S_ISREG(status.st_mode))
        problem_ = "not a regular file";
    else if (static_cast<std::uintmax_t>(status.st_size) > maxBytes)
        problem_ = tooLarge(static_cast<std::uint64_t>(status.st_size), maxBytes);
    else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        problem_ = std::system_category().message(errno);  // reads of the file block as usual
    if (!problem_.empty()) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(status.st_size);
}

RegularFile::~RegularFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool RegularFile::read(char* bytes, std::size_t count, std::size_t& got) {
    got = 0;
    if (fd_ < 0)
        return false;
    while (got < count) {
        const ssize_t n = ::read(fd_, bytes + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;  // the end of the file
        got += static_cast<std::size_t>(n);
    }
    return true;
}

#endif

std::string readRegularFile(const fs::path& path, std::uintmax_t maxBytes, std::string& text) {
    text.clear();
    RegularFile file(path, maxBytes);
    if (!file.isOpen())
        return file.problem();
    char block[4096];
    for (;;) {
        std::size_t count = 0;
        if (!file.read(block, sizeof block, count)) {
            text.clear();
            return "cannot be read";
        }
        if (text.size() + count > maxBytes) {
            text.clear();
            return "more than " + std::to_string(maxBytes) + " bytes";
        }
        text.append(block, count);
        if (count < sizeof block)
            return {};
    }
}

}  // namespace NUVEL::UTILS

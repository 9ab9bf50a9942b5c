#include "wav_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace wav_output {

namespace {

#if defined(_WIN32)
int CreateNew(const std::string& name, int mode) {
    return _open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, mode);
}
int CloseDescriptor(int fd) {
    return _close(fd);
}
int DuplicateDescriptor(int fd) {
    return _dup(fd);
}
int ProcessId() {
    return _getpid();
}
#else
int CreateNew(const std::string& name, int mode) {
    return open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
}
int CloseDescriptor(int fd) {
    return close(fd);
}
int DuplicateDescriptor(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
int ProcessId() {
    return static_cast<int>(getpid());
}
#endif

// The longest file name that `folder` takes, in bytes.
std::size_t NameMax(const std::string& folder) {
#if defined(_WIN32)
    (void)folder;
    return 255;  // 255 UTF-16 units; a narrow name has at least as many bytes
#else
    const long max = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
#endif
}

// The open temporary file: its descriptor is closed once, by this object.
class Descriptor {
  public:
    Descriptor() = default;
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    void Set(int fd) { fd_ = fd; }
    // 0, or -1 with errno set.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 ? CloseDescriptor(fd) : 0;
    }

  private:
    int fd_ = -1;
};

// Creates a temporary file beside `path`, with `mode` (less the process's umask where files have
// modes): its name is a part of the output's name (cut short when it would not fit into a name
// the folder takes, never within a UTF-8 character) and a dot and six random characters, so it
// fits whenever the output's name does. The name in `temporary`; false with errno set.
bool CreateTemporary(const std::string& path, int mode, Descriptor& file, std::string& temporary) {
    std::size_t cut = path.size();
    while (cut > 0 && path[cut - 1] != '/'
#if defined(_WIN32)
           && path[cut - 1] != '\\' && path[cut - 1] != ':'
#endif
    )
        --cut;
    const std::string folder = path.substr(0, cut);
    const std::string name = path.substr(cut);
    constexpr std::size_t kSuffix = 7;  // ".XXXXXX"
    const std::size_t nameMax = NameMax(folder);
    std::size_t keep = name.size();
    if (keep + kSuffix > nameMax)
        keep = nameMax > kSuffix ? nameMax - kSuffix : 0;
    while (keep > 0 && keep < name.size() &&
           (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;  // not within a character
    const std::string stem = folder + name.substr(0, keep) + ".";

    // Names only need to differ (a taken one is skipped): the clock, the process and a count.
    static std::atomic<std::uint64_t> calls{0};
    std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(ProcessId()) << 32) ^ (calls++ * 0x9E3779B97F4A7C15ull));
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = stem;
        for (std::size_t i = 0; i + 1 < kSuffix; ++i)
            temporary += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = CreateNew(temporary, mode);
        if (fd >= 0) {
            file.Set(fd);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;  // errno is EEXIST
}

}  // namespace

std::string WriteWhole(const std::string& path,
                       SF_INFO info,
                       const std::function<bool(SNDFILE* file)>& write) {
    // A file that is replaced hands its permission bits on to the new one; a new output gets
    // what a newly created file gets (the umask applies). Windows files have no mode bits to give.
    int mode = 0666;
#if !defined(_WIN32)
    struct stat old {};
    const bool replaces = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    if (replaces)
        mode = static_cast<int>(old.st_mode & 0777);
#else
    mode = _S_IREAD | _S_IWRITE;
#endif
    Descriptor fd;
    std::string temporary;
    if (!CreateTemporary(path, mode, fd, temporary))
        return std::strerror(errno);
#if !defined(_WIN32)
    if (replaces)
        fchmod(fd.Get(), static_cast<mode_t>(mode));  // what the umask took off
#endif
    // libsndfile closes the descriptor it is given when its open fails, whatever close_desc says
    // (1.2.0 does), and in sf_close: it gets a duplicate of its own, and the original is closed
    // here, once, on every path.
    const int given = DuplicateDescriptor(fd.Get());
    SNDFILE* file = given >= 0 ? sf_open_fd(given, SFM_WRITE, &info, SF_TRUE) : nullptr;
    if (!file) {
        const std::string problem = given >= 0 ? sf_strerror(nullptr) : std::strerror(errno);
        fd.Close();
        std::remove(temporary.c_str());
        return problem;
    }
    std::string problem;
    if (!write(file))
        problem = sf_strerror(file);
    if (sf_close(file) != 0 && problem.empty())
        problem = std::strerror(errno);
    if (fd.Close() != 0 && problem.empty())
        problem = std::strerror(errno);
    // std::filesystem::rename replaces an existing file on Windows too (std::rename fails there).
    std::error_code renamed;
    if (problem.empty())
        std::filesystem::rename(temporary, path, renamed);
    if (problem.empty() && renamed)
        problem = renamed.message();
    if (!problem.empty())
        std::remove(temporary.c_str());
    return problem;
}

}  // namespace wav_output

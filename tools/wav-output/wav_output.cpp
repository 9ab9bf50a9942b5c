#include "wav_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace wav_output {

std::string WriteWhole(const std::string& path,
                       SF_INFO info,
                       const std::function<bool(SNDFILE* file)>& write) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return std::strerror(errno);
        // Windows files have no mode bits to give.
#if !defined(_WIN32)
    const mode_t mask = umask(0);  // the mode a newly created file would get
    umask(mask);
    fchmod(fd, 0666 & ~mask);
#endif
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file) {
        const std::string problem = sf_strerror(nullptr);
        close(fd);
        std::remove(temporary.c_str());
        return problem;
    }
    std::string problem;
    if (!write(file))
        problem = sf_strerror(file);
    if (sf_close(file) != 0 && problem.empty())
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

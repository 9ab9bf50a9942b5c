#include "recordingfiles.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "tw7logger.h"
#include "twprocesslifetime.h"
#include "twstring.h"

namespace Tarnwell {

namespace {

struct ClaimedFile {
    const RecordingFilesClaim* owner;
    std::filesystem::path file;  // from RecordingFileOf
};

struct Claims {
    std::mutex mutex;
    std::vector<ClaimedFile> files;  // guarded by mutex
};

// Never destroyed: a recording that an engine left to the process may give its files back
// during the static destruction of exit.
ProcessLifetime<Claims> s_claims;

}  // namespace

std::filesystem::path RecordingFileOf(const std::wstring& path) {
    const std::filesystem::path p = PathFromWide(path);
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(p, error);
    if (error)
        resolved = std::filesystem::absolute(p, error).lexically_normal();
    return resolved;
}

bool SameRecordingFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a == b)
        return true;
    std::error_code error;  // set when either does not exist: then they are not one file yet
    return std::filesystem::equivalent(a, b, error) && !error;
}

RecordingFilesClaim::~RecordingFilesClaim() {
    Release();
}

HRESULT RecordingFilesClaim::Claim(const std::wstring& source,
                                   const std::wstring& before,
                                   const std::wstring& after) {
    Release();
    const std::wstring* const paths[] = {&source, &before, &after};
    std::vector<std::filesystem::path> files;
    for (const std::wstring* path : paths)
        files.push_back(RecordingFileOf(*path));
    const std::wstring* taken = nullptr;  // the first path whose file another recording holds
    {
        Claims& claims = s_claims.value;
        std::lock_guard lock(claims.mutex);
        for (std::size_t i = 0; i < files.size() && taken == nullptr; ++i) {
            for (const ClaimedFile& claimed : claims.files) {
                if (SameRecordingFile(files[i], claimed.file)) {
                    taken = paths[i];
                    break;
                }
            }
        }
        if (taken == nullptr) {
            for (std::filesystem::path& file : files)
                claims.files.push_back({this, std::move(file)});
            return S_OK;
        }
    }
    TWTRACE(TW_LEVEL_ERROR, L"Recording file written by another recording: %s", taken->c_str());
    return E_INVALIDARG;
}

void RecordingFilesClaim::Release() {
    Claims& claims = s_claims.value;
    std::lock_guard lock(claims.mutex);
    claims.files.erase(std::remove_if(claims.files.begin(), claims.files.end(),
                                      [this](const ClaimedFile& f) { return f.owner == this; }),
                       claims.files.end());
}

}  // namespace Tarnwell

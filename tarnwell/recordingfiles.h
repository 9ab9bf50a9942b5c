// The files that live recordings write, in both directions: a recording claims its three files
// before it creates them and gives them back once it has closed them, so that no two recordings
// ever write one file (creating a recording's file empties a file of that name).
//
// Two paths name one file when they are equal once made absolute, with the links of their
// existing folders resolved and "." and ".." removed (RecordingFileOf), or when both exist and
// are one file (std::filesystem::equivalent: device and inode, volume and file index on
// Windows), which also catches a hard link, or another spelling where names ignore case.
//
// Threads: any. Recordings are claimed on the engine's dispatcher (under the owning stream
// manager's mutex) and given back there or on the thread that destroys the engine; the claims of
// the process are guarded by one mutex of their own, under which nothing else is locked or
// called. Storage: the claims live as long as the process (twprocesslifetime.h).
#pragma once

#include <filesystem>
#include <string>

#include "cmnutils.h"
#include "twplatform.h"

namespace Tarnwell {

// The file a recording path names, as far as it can be told before the file exists.
std::filesystem::path RecordingFileOf(const std::wstring& path);

// True when a and b (from RecordingFileOf) name one file.
bool SameRecordingFile(const std::filesystem::path& a, const std::filesystem::path& b);

// One recording's claim on its three files; owned by the recording.
class RecordingFilesClaim : public CmnUtils::NonCopyMovable {
  public:
    RecordingFilesClaim() = default;
    ~RecordingFilesClaim();  // gives the files back

    // Claims the three files (paths as the host gave them; a second claim gives back the first).
    // S_OK; or E_INVALIDARG, traced with the path, when one of them is a file that another live
    // recording's claim holds: nothing is claimed then.
    HRESULT Claim(const std::wstring& source,
                  const std::wstring& before,
                  const std::wstring& after);
    // Gives the files back (once they are closed); without a claim it does nothing.
    void Release();
};

}  // namespace Tarnwell

// A WAV file written whole or not at all: the tools' outputs (qorin-clean-wav's OUT.wav, the
// example host's) go to a temporary file beside the target and are renamed to it once complete,
// so a failed write (a full disk, say) never leaves a truncated file that reads as a shorter
// result, nor destroys an older file of that name.
#pragma once

#include <sndfile.h>

#include <functional>
#include <string>

namespace wav_output {

// Writes the WAV file `path` with the format in `info`: `write` puts the samples into the open
// file and returns false when libsndfile took fewer than it was given. Empty on success;
// otherwise the reason (the system's or libsndfile's), the temporary file is removed and an
// existing file at `path` is as it was. A file that replaces one gets its permission bits; a new
// file gets the mode a newly created file gets (the process's umask, which is never changed,
// applies). The temporary file's name fits into the folder whenever `path`'s name does.
//
// Threads: any thread; other threads may create and close files meanwhile (the temporary file's
// descriptor is closed once, by this function).
std::string WriteWhole(const std::string& path,
                       SF_INFO info,
                       const std::function<bool(SNDFILE* file)>& write);

}  // namespace wav_output

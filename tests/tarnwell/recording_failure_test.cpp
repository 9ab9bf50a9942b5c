// A recording whose files can no longer grow, through the exports. The process's file-size limit
// stands in for a full disk: libsndfile's write comes back short and the next one fails (EFBIG
// instead of ENOSPC), as on a disk that fills up. The recording ends at the first failed write,
// its three files closed with headers that match what they hold; the host is told once, with
// kind 1; the live session of the same direction keeps running.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_harness.h"
#include "wav_header.h"

namespace {

using namespace host_test;

constexpr TarnwellResult kFail = static_cast<TarnwellResult>(0x80004005u);

// Files of this process cannot grow beyond `bytes` while the object lives; SIGXFSZ is ignored, so
// a write beyond the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set = false;

  private:
    rlimit old_{};
    void (*oldHandler_)(int) = SIG_DFL;
};

using RecordingWriteFailure = HostFixture;

TEST_F(RecordingWriteFailure, EndsTheRecordingTellsTheHostOnceAndLeavesTheLiveSessionRunning) {
    Start();
    Open(0, 7);
    ASSERT_EQ(SetActivityState(0, true), TARNWELL_S_OK);
    const std::string files[] = {dir_.file("source.wav"), dir_.file("before.wav"),
                                 dir_.file("after.wav")};
    const std::wstring source = Wide(files[0]);
    constexpr rlim_t kLimit = 65536;  // the source (48 kHz stereo float) reaches it in 0.17 s
    {
        FileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.set);
        ASSERT_EQ(RecordSession(0, 9, kMic, source.c_str(), Wide(files[1]).c_str(),
                                Wide(files[2]).c_str()),
                  TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitFor(4));
    }
    const std::size_t micBytes = winshim::driver::MicAudio().size();
    // Requests after the failure: a release of the recording finds none, a feature request is
    // the barrier after which nothing more may have come.
    ASSERT_EQ(SessionRelease(0, 9), TARNWELL_S_OK);
    ASSERT_EQ(SetFeatureState(0, 99, true), TARNWELL_S_OK);
    ASSERT_TRUE(
        WaitUntil([&] { return Traced(L"Unable to set unknown outbound feature: 99 (1)") == 1; }));
    EXPECT_EQ(
        Host::Get().Notes(),
        (std::vector<Note>{{0, 2, 0, L"Initialized"},
                           {7, 0x30000, 0, L"Session created"},
                           {9, 0x30000, 0, L"Recording Session created"},
                           {9, 0x10000, kFail, L"Unable to write recording file(" + source + L")"},
                           {9, 0x50000, kFail, L"Invalid session id on destroy"}}));

    // Closed: each header holds the length of the file and of the samples in it. The source was
    // cut at the limit; the other two hold the same whole frames, written before the failure.
    std::uint64_t sizes[3] = {};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]);
        sizes[i] = std::filesystem::file_size(files[i]);
        const wav_header::HeaderSizes header = wav_header::ReadHeaderSizes(files[i]);
        EXPECT_EQ(header.riff + 8u, sizes[i]);
        EXPECT_EQ(header.dataOffset + header.data, sizes[i]);
        EXPECT_GT(header.data, 0u);
    }
    EXPECT_EQ(sizes[0], kLimit);
    EXPECT_LT(sizes[1], kLimit);
    EXPECT_EQ(sizes[1], sizes[2]);
    EXPECT_EQ(wav_header::ReadHeaderSizes(files[1]).data % (160 * 4), 0u);

    // The live session of the same direction still writes to the driver's microphone.
    EXPECT_TRUE(WaitUntil([&] { return winshim::driver::MicAudio().size() > micBytes + 19200; }));
    EXPECT_EQ(Host::Get().Notes().size(), 5u);
}

}  // namespace

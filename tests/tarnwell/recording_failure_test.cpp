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

class RecordingWriteFailure : public HostFixture, public ::testing::WithParamInterface<int> {};

// What the live session of a direction has delivered so far: the driver's microphone is written
// by an outbound session, the speaker by an inbound one.
std::size_t Delivered(int direction) {
    return direction == 1 ? winshim::RenderedBytes(kSpeaker).size()
                          : winshim::driver::MicAudio().size();
}

TEST_P(RecordingWriteFailure, EndsTheRecordingTellsTheHostOnceAndLeavesTheLiveSessionRunning) {
    const int direction = GetParam();
    const uint32_t kind = direction == 1 ? kIn : kOut;  // the type of kind 1
    Start();
    Open(direction, 7);
    ASSERT_EQ(SetActivityState(direction, true), TARNWELL_S_OK);
    const std::string files[] = {dir_.file("source.wav"), dir_.file("before.wav"),
                                 dir_.file("after.wav")};
    const std::wstring source = Wide(files[0]);
    constexpr rlim_t kLimit = 65536;  // the source (48 kHz stereo float) reaches it in 0.17 s
    {
        FileSizeLimit limit(kLimit);
        ASSERT_TRUE(limit.set);
        ASSERT_EQ(RecordSession(direction, 9, kMic, source.c_str(), Wide(files[1]).c_str(),
                                Wide(files[2]).c_str()),
                  TARNWELL_S_OK);
        ASSERT_TRUE(Host::Get().WaitFor(4));
    }
    const std::size_t delivered = Delivered(direction);
    // Requests after the failure: a release of the recording finds none, a feature request is
    // the barrier after which nothing more may have come.
    ASSERT_EQ(SessionRelease(direction, 9), TARNWELL_S_OK);
    ASSERT_EQ(SetFeatureState(0, 99, true), TARNWELL_S_OK);
    ASSERT_TRUE(
        WaitUntil([&] { return Traced(L"Unable to set unknown outbound feature: 99 (1)") == 1; }));
    EXPECT_EQ(
        Host::Get().Notes(),
        (std::vector<Note>{{0, 2, 0, L"Initialized"},
                           {7, 3 * kind, 0, L"Session created"},
                           {9, 3 * kind, 0, L"Recording Session created"},
                           {9, kind, kFail, L"Unable to write recording file(" + source + L")"},
                           {9, 5 * kind, kFail, L"Invalid session id on destroy"}}));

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

    // The live session of the same direction still delivers its audio.
    EXPECT_TRUE(WaitUntil([&] { return Delivered(direction) > delivered + 19200; }));
    EXPECT_EQ(Host::Get().Notes().size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Directions,
                         RecordingWriteFailure,
                         ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 1 ? "inbound" : "outbound"; });

}  // namespace

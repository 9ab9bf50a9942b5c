// The tools' writer of a WAV output through a temporary file (wav_output::WriteWhole): the
// descriptor it opens is closed once on every path, the process's umask is never changed (a file
// another thread creates meanwhile gets it), the new file takes the mode of the file it replaces,
// and any output name the folder takes can be written.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "wav_output.h"

// ---- close() of the writer ----------------------------------------------------------------------
// The writer's calls to close() come here. A close of a descriptor that is not open is a second
// close: another thread of the process could have been given that number in between. The wrapper
// plays that thread: it first puts the test's own file at that number (dup2), then closes, so the
// test sees that the other thread's file was closed under it.
namespace {
std::atomic<int> g_otherFile{-1};     // the test's file for the other thread's open (-1: off)
std::atomic<int> g_reusedNumber{-1};  // the number the other thread was given (-1: none)
}  // namespace

// The writer's calls to umask() come here too. While the case below has its file-creating threads
// running, a umask that leaves files unprotected (0) is held until they have created two files
// under it, as a thread scheduled at that moment would.
namespace {
std::atomic<bool> g_holdOpenUmask{false};
std::atomic<long> g_filesCreated{0};
}  // namespace

extern "C" mode_t __real_umask(mode_t mask);
extern "C" mode_t __wrap_umask(mode_t mask) {
    const mode_t old = __real_umask(mask);
    if (mask == 0 && g_holdOpenUmask) {
        const long seen = g_filesCreated;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_filesCreated < seen + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    return old;
}

extern "C" int __real_close(int fd);
extern "C" int __wrap_close(int fd) {
    const int other = g_otherFile.load();
    if (other >= 0 && fd >= 0 && fcntl(fd, F_GETFD) == -1 && errno == EBADF &&
        dup2(other, fd) == fd)
        g_reusedNumber = fd;
    return __real_close(fd);
}

namespace {

SF_INFO MonoFloat() {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    return info;
}

// Writes `frames` samples of 0.25 to `path`.
std::string WriteFrames(const std::string& path, sf_count_t frames, SF_INFO info = MonoFloat()) {
    const std::vector<float> samples(static_cast<std::size_t>(frames), 0.25f);
    return wav_output::WriteWhole(path, info, [&](SNDFILE* file) {
        return sf_writef_float(file, samples.data(), frames) == frames;
    });
}

sf_count_t FramesIn(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return -1;
    sf_close(file);
    return info.frames;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the umask for a case and puts the one found back.
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

// libsndfile refuses the format (no channels) after it was given the temporary file's
// descriptor, and closes that descriptor itself: the writer must not close the number again.
TEST(WavOutput, ClosesTheTemporaryFileOnceWhenLibsndfileRefusesIt) {
    test_support::TempDir dir;
    const std::string other = dir.file("other-thread.txt");
    const int otherFd = open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(otherFd, 0) << std::strerror(errno);
    g_reusedNumber = -1;
    g_otherFile = otherFd;
    SF_INFO refused = MonoFloat();
    refused.channels = 0;
    const std::string problem = WriteFrames(dir.file("out.wav"), 16, refused);
    g_otherFile = -1;
    close(otherFd);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(g_reusedNumber.load(), -1)
        << "descriptor " << g_reusedNumber.load()
        << " was closed a second time: a file another thread had opened under that number in "
           "between was closed under it";
    EXPECT_EQ(test_support::NamesIn(dir.str()), std::vector<std::string>{"other-thread.txt"});
}

// While outputs are written, other threads create files (each in a folder of its own, so that
// none waits for another's folder): each file gets the mode the process's umask gives (the writer
// never sets the umask to find it out). A umask of 0 set by the writer is held open until files
// were created under it (above).
TEST(WavOutput, AFileAnotherThreadCreatesMeanwhileGetsTheUmask) {
    test_support::TempDir dir;
    const ScopedUmask mask(022);
    constexpr int kCreators = 3;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> wrongMode{0};
    std::vector<std::thread> creators;
    std::vector<std::promise<void>> running(kCreators);
    for (int t = 0; t < kCreators; ++t)
        creators.emplace_back([&, t] {
            const std::string path = dir.mkdir("creator" + std::to_string(t)) + "/file";
            running[static_cast<std::size_t>(t)].set_value();
            while (!stop) {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd < 0)
                    continue;
                struct stat st {};
                if (fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0644)
                    wrongMode = st.st_mode & 0777;
                close(fd);
                unlink(path.c_str());
                ++g_filesCreated;
            }
        });
    for (auto& r : running)
        r.get_future().wait();
    constexpr int kWrites = 100;
    const std::string out = dir.mkdir("out") + "/out.wav";
    std::string problem;
    g_holdOpenUmask = true;
    for (int i = 0; i < kWrites && problem.empty() && wrongMode == 0; ++i)
        problem = WriteFrames(out, 16);
    g_holdOpenUmask = false;
    stop = true;
    for (auto& creator : creators)
        creator.join();
    EXPECT_EQ(problem, "");
    EXPECT_GT(g_filesCreated.load(), 0);
    EXPECT_EQ(wrongMode.load(), 0u)
        << "a file created meanwhile got mode 0" << std::oct << wrongMode.load() << ", not 0644";
    EXPECT_EQ(ModeOf(out), 0644u);
}

struct ModeCase {
    const char* name;
    mode_t umask;
    int oldMode;  // the mode of the file there before, -1: none
    mode_t expected;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class WavOutputModes : public ::testing::TestWithParam<ModeCase> {};

// A new output gets the mode a newly created file gets; an output that replaces a file gets that
// file's mode, whatever the umask.
TEST_P(WavOutputModes, AreThoseOfANewFileOrOfTheFileReplaced) {
    const ModeCase& c = GetParam();
    test_support::TempDir dir;
    const std::string out = dir.file("out.wav");
    const ScopedUmask mask(c.umask);
    if (c.oldMode >= 0) {
        std::ofstream(out) << "an older output";
        ASSERT_EQ(chmod(out.c_str(), static_cast<mode_t>(c.oldMode)), 0);
    }
    ASSERT_EQ(WriteFrames(out, 16), "");
    EXPECT_EQ(FramesIn(out), 16);
    EXPECT_EQ(ModeOf(out), c.expected) << std::oct << "0" << ModeOf(out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    WavOutputModes,
    ::testing::Values(ModeCase{"NewFile", 022, -1, 0644},
                      ModeCase{"NewFileUnderAStricterUmask", 027, -1, 0640},
                      ModeCase{"ReplacesAPrivateFile", 022, 0600, 0600},
                      ModeCase{"ReplacesAGroupWritableFile", 022, 0664, 0664},
                      ModeCase{"ReplacesAFileTheUmaskWouldNarrow", 077, 0644, 0644}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

struct NameCase {
    const char* name;
    std::string output;  // the output's file name
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class WavOutputNames : public ::testing::TestWithParam<NameCase> {};

// Every name the folder takes (up to 255 bytes here) is written, and nothing else is left.
TEST_P(WavOutputNames, AnyNameTheFolderTakesIsWritten) {
    const NameCase& c = GetParam();
    test_support::TempDir dir;
    const long nameMax = pathconf(dir.str().c_str(), _PC_NAME_MAX);
    if (nameMax > 0 && static_cast<std::size_t>(nameMax) < c.output.size())
        GTEST_SKIP() << "the folder takes names of at most " << nameMax << " bytes";
    const std::string out = dir.file(c.output);
    ASSERT_EQ(WriteFrames(out, 16), "");
    EXPECT_EQ(FramesIn(out), 16);
    EXPECT_EQ(test_support::NamesIn(dir.str()), std::vector<std::string>{c.output});
}

std::string Repeat(const std::string& part, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i)
        s += part;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    WavOutputNames,
    ::testing::Values(NameCase{"OneByte", "o"},
                      NameCase{"SevenBytesShortOfTheLimit", Repeat("a", 244) + ".wav"},
                      NameCase{"SixBytesShortOfTheLimit", Repeat("a", 245) + ".wav"},
                      NameCase{"OneByteShortOfTheLimit", Repeat("a", 250) + ".wav"},
                      NameCase{"AtTheLimit", Repeat("a", 251) + ".wav"},
                      // 125 two-byte characters and ".wav" (254 bytes): a temporary name cut short
                      // must not split a character.
                      NameCase{"TwoByteCharactersAtTheLimit", Repeat("\xC3\xA9", 125) + ".wav"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace

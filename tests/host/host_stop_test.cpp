// Runs of the example host (tarnwell-host) that end before their input is through, or whose
// output cannot be written: SIGINT and SIGTERM mid-run, a device unplugged under the live session,
// OUT.wav on a full filesystem or past the file size limit, and recordings that cannot be created
// or written. Each run is a child process whose output is read as it comes; every wait has a
// watchdog that kills the child and fails the case.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_audio.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using host::SampleType;

constexpr auto kWatchdog = 120s;  // wall time for any one wait on the host

// The host as a child process, its standard output and error on one pipe. The child is killed
// and reaped when the object goes without having seen it exit.
class HostProcess {
  public:
    // `limitFileSize`: the child's file size limit in bytes (0: none); SIGXFSZ is then ignored,
    // so a write past it fails with EFBIG.
    HostProcess(const std::vector<std::string>& args, rlim_t limitFileSize = 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            // A foreground program's signals, also where the suite runs as a background job
            // (whose SIGINT is ignored, and the host keeps a signal ignored at its start).
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            if (limitFileSize != 0) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{limitFileSize, limitFileSize};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(HOST_EXE));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(HOST_EXE, argv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~HostProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool Started() const { return pid_ > 0 && fd_ >= 0; }
    pid_t Pid() const { return pid_; }
    const std::string& Output() const { return output_; }

    // Reads the output until `ready` holds for it (true) or the output ends or the watchdog
    // expires (false).
    bool WaitFor(const std::function<bool(const std::string&)>& ready) {
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        while (!ready(output_)) {
            if (!Read(deadline))
                return false;
        }
        return true;
    }
    // Reads the output to its end and reaps the child: its exit code, or -1 when it did not
    // exit normally (a signal ended it) or the watchdog expired (the child is then killed).
    int Wait() {
        const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
        while (Read(deadline)) {
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            output_ += "\n[watchdog: the host did not end; killed]\n";
            kill(pid_, SIGKILL);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    // One read of what is there; false at the end of the output or at the deadline.
    bool Read(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0)
            return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    std::string output_;
};

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t U32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);  // little-endian machine
    return v;
}

// A WAV file whose header tells its size: the RIFF size is the file's size less 8, and the data
// chunk runs to the file's end. Its data size in bytes, or -1 with a failure recorded.
long CheckHeader(const std::string& path) {
    const std::string bytes = Contents(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        ADD_FAILURE() << path << " is no WAV file (" << bytes.size() << " bytes)";
        return -1;
    }
    EXPECT_EQ(U32(bytes, 4) + 8ull, bytes.size()) << path << ": the RIFF size";
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = U32(bytes, at + 4);
        if (bytes.compare(at, 4, "data") == 0) {
            EXPECT_EQ(at + 8 + size, bytes.size()) << path << ": the data size";
            return static_cast<long>(size);
        }
        at += 8 + size + size % 2;
    }
    ADD_FAILURE() << path << " has no data chunk";
    return -1;
}

// The fixture: a 2 s noisy clip cut from the bundled sample (16 kHz mono).
class HostStop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test_support::TempDir;
        host::Audio sample;
        std::string error;
        ASSERT_TRUE(host::ReadWav(SAMPLE_WAV, sample, error)) << error;
        ASSERT_EQ(sample.rate, 16000);
        ASSERT_EQ(sample.channels, 1);
        sample.samples.erase(sample.samples.begin(), sample.samples.begin() + 16000);
        sample.samples.resize(32000);
        ASSERT_TRUE(host::WriteWav(Clip(), host::Encode(sample, SampleType::Int16), 16000, 1,
                                   SampleType::Int16, error))
            << error;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Clip() { return dir_->file("clip.wav"); }
    // The host's arguments for a run of the clip into `out`.
    static std::vector<std::string> Args(const std::string& out,
                                         std::vector<std::string> more = {}) {
        std::vector<std::string> args{Clip(), out, "--speed", HOST_TEST_SPEED};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    static test_support::TempDir* dir_;
};
test_support::TempDir* HostStop::dir_ = nullptr;

struct SignalCase {
    const char* name;
    int signal;
    int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class HostSignals : public HostStop, public ::testing::WithParamInterface<SignalCase> {};

// A signal once the whole clip has gone in (the tail runs for a minute more): the host stops,
// destroys the engine, which closes the recordings with headers that match their sizes, writes
// what reached the virtual microphone, says what it kept and exits with 128 + the signal.
TEST_P(HostSignals, KeepWhatWasProcessed) {
    const SignalCase& c = GetParam();
    const std::string out = dir_->file(std::string(c.name) + ".wav");
    const std::string rec = dir_->file(std::string("rec-") + c.name);
    HostProcess host(Args(out, {"--record", rec, "--tail-ms", "60000", "--device-rate", "16000",
                                "--device-channels", "1"}));
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitFor([](const std::string& text) {
        return text.find("2.00 s of 2.00 s processed") != std::string::npos;
    })) << c.name
        << ": the clip did not go in:\n"
        << host.Output();
    ASSERT_EQ(kill(host.Pid(), c.signal), 0);
    const int status = host.Wait();
    const std::string& text = host.Output();
    EXPECT_EQ(status, c.status) << text;
    EXPECT_NE(
        text.find(std::string("interrupted by ") + c.name + " after 2.00 s of 2.00 s of input: "),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("virtual microphone: " + out + " (48000 Hz, 2 channels, 16-bit)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("recording: " + rec + "/source.wav, before.wav, after.wav"),
              std::string::npos)
        << text;

    // Nearly the whole clip reached the virtual microphone (the model's delay may be in flight).
    EXPECT_GE(CheckHeader(out), static_cast<long>(1.9 * 48000) * 4);
    for (const char* file : {"source.wav", "before.wav", "after.wav"}) {
        SCOPED_TRACE(file);
        // 32-bit float mono at 16 kHz, the whole clip and more.
        EXPECT_GE(CheckHeader(rec + "/" + file), 2 * 16000 * 4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HostSignals,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT, 130},
                                           SignalCase{"SIGTERM", SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

struct UnplugCase {
    const char* name;
    bool inbound;
};
void PrintTo(const UnplugCase& c, std::ostream* os) {
    *os << c.name;
}

class HostUnplugged : public HostStop, public ::testing::WithParamInterface<UnplugCase> {};

// The device of the live session is removed while the clip plays (by a stand-in engine that
// passes every call on to the real one): the engine cannot rebuild the session and reports it
// disconnected, and the host says so at once and exits with 1 instead of running on.
TEST_P(HostUnplugged, EndsTheRun) {
    const UnplugCase& c = GetParam();
    std::vector<std::string> more{"--device-rate", "16000",          "--device-channels", "1",
                                  "--engine",      UNPLUGGING_ENGINE};
    if (c.inbound)
        more.push_back("--inbound");
    HostProcess host(Args(dir_->file(std::string("unplugged-") + c.name + ".wav"), more));
    ASSERT_TRUE(host.Started());
    const int status = host.Wait();
    const std::string& text = host.Output();
    EXPECT_EQ(status, 1) << text;
    const std::string type = c.inbound ? "0x200" : "0x20000";
    EXPECT_NE(text.find("notification: session 1, type " + type + ", hr 0x"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\ntarnwell-host: session 1 was lost (0x"), std::string::npos) << text;
    EXPECT_NE(text.find("): Session disconnected\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("did not go through in time"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HostUnplugged,
                         ::testing::Values(UnplugCase{"Microphone", false},
                                           UnplugCase{"Speaker", true}),
                         [](const ::testing::TestParamInfo<UnplugCase>& info) {
                             return std::string(info.param.name);
                         });

// A tmpfs of `bytes` (read-only: nothing can be created in it) mounted on `dir` for the object's
// life; Mounted() is false where this process may not mount one.
class TinyFilesystem {
  public:
    TinyFilesystem(const std::string& dir, std::size_t bytes, bool readOnly = false) : dir_(dir) {
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs",
                         MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), options.c_str()) == 0;
        if (!mounted_)
            why_ = std::strerror(errno);
    }
    ~TinyFilesystem() {
        if (mounted_)
            umount2(dir_.c_str(), MNT_DETACH);
    }
    TinyFilesystem(const TinyFilesystem&) = delete;
    TinyFilesystem& operator=(const TinyFilesystem&) = delete;
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

  private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};

struct WriteCase {
    const char* name;
    bool tinyFilesystem;  // OUT.wav on a 64 KiB tmpfs; otherwise past a 64 KiB file size limit
    bool oldFile;         // an OUT.wav is there before the run
};
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class HostWriteFailures : public HostStop, public ::testing::WithParamInterface<WriteCase> {};

// OUT.wav (about 200 KB) does not fit: the host exits with 1 and the reason, an OUT.wav that was
// there is kept as it was, and no other file is left in its folder.
TEST_P(HostWriteFailures, KeepTheOldFileOrNothing) {
    const WriteCase& c = GetParam();
    const std::string folder = dir_->mkdir(std::string("out-") + c.name);
    constexpr std::size_t kRoom = 64 * 1024;
    std::optional<TinyFilesystem> tiny;
    if (c.tinyFilesystem) {
        tiny.emplace(folder, kRoom);
        if (!tiny->Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here: " << tiny->Why();
    }
    const std::string out = folder + "/out.wav";
    const std::string old = "an older OUT.wav";
    if (c.oldFile)
        std::ofstream(out, std::ios::binary) << old;
    HostProcess host(Args(out, {"--trace", "-"}), c.tinyFilesystem ? 0 : kRoom);
    ASSERT_TRUE(host.Started());
    const int status = host.Wait();
    const std::string& text = host.Output();
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("\ntarnwell-host: cannot write " + out + ": "), std::string::npos) << text;
    EXPECT_EQ(test_support::NamesIn(folder),
              c.oldFile ? std::vector<std::string>{"out.wav"} : std::vector<std::string>{});
    if (c.oldFile) {
        const std::string kept = Contents(out);
        EXPECT_TRUE(kept == old) << "OUT.wav holds " << kept.size() << " bytes, not the old "
                                 << old.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         HostWriteFailures,
                         ::testing::Values(WriteCase{"FullFilesystemKeepsTheOldFile", true, true},
                                           WriteCase{"FileSizeLimitKeepsTheOldFile", false, true},
                                           WriteCase{"FileSizeLimitLeavesNothing", false, false}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             return std::string(info.param.name);
                         });

// How a recording that the host asks for is kept from being written.
enum class RecordingFault {
    FullFilesystem,     // its folder is a 64 KiB tmpfs: a write fails after about 0.3 s
    FileSizeLimit,      // the host's file size limit: a write fails after about 0.2 s
    UncreatableFolder,  // nothing can be created in its folder: the recording is never created
};
struct RecordingCase {
    const char* name;
    RecordingFault fault;
};
void PrintTo(const RecordingCase& c, std::ostream* os) {
    *os << c.name;
}

class HostRecordingFailures : public HostStop,
                              public ::testing::WithParamInterface<RecordingCase> {};

// A recording asked for with --record that fails, when it is created or at a later write, fails
// the run at once: the host names the recording's files and the reason, stops, keeps in OUT.wav
// what the engine had put out until then (the main output is good; nothing when the recording
// never started, as the input then never played) and exits with 1.
TEST_P(HostRecordingFailures, EndTheRunAtOnce) {
    const RecordingCase& c = GetParam();
    const std::string rec = dir_->mkdir(std::string("rec-") + c.name);
    const std::string out = dir_->file(std::string("recording-") + c.name + ".wav");
    std::vector<std::string> more{"--record", rec, "--trace", "-"};
    std::optional<TinyFilesystem> mounted;
    rlim_t limit = 0;
    switch (c.fault) {
        case RecordingFault::FullFilesystem:
            mounted.emplace(rec, 64 * 1024);
            // 32-bit float mono at 16 kHz: the three files grow by 192 kB a second.
            more.insert(more.end(), {"--device-rate", "16000", "--device-channels", "1"});
            break;
        case RecordingFault::FileSizeLimit:
            // 8 channels of 32-bit float at 48 kHz: each file grows by 1.5 MB a second and passes
            // the limit long before OUT.wav (192 kB a second) could.
            limit = 256 * 1024;
            more.insert(more.end(), {"--device-rate", "48000", "--device-channels", "8"});
            break;
        case RecordingFault::UncreatableFolder:
            // Permissions do not stop the superuser; a read-only filesystem does.
            if (geteuid() == 0)
                mounted.emplace(rec, 64 * 1024, true);
            else
                ASSERT_EQ(chmod(rec.c_str(), 0555), 0);
            break;
    }
    if (mounted && !mounted->Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted->Why();
    const bool created = c.fault != RecordingFault::UncreatableFolder;

    const auto start = std::chrono::steady_clock::now();
    HostProcess host(Args(out, more), limit);
    ASSERT_TRUE(host.Started());
    const int status = host.Wait();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string& text = host.Output();
    EXPECT_EQ(status, 1) << text;
    const std::string named =
        "\ntarnwell-host: recording 2 into " + rec + "/source.wav, before.wav, after.wav ";
    if (created) {
        EXPECT_NE(text.find(named + "failed (0x"), std::string::npos) << text;
        EXPECT_NE(text.find("): Unable to write recording file(" + rec + "/"), std::string::npos)
            << text;
        EXPECT_NE(text.find("\nstopped: the recording failed after "), std::string::npos) << text;
        EXPECT_NE(text.find(" s of output kept\n"), std::string::npos) << text;
        EXPECT_NE(text.find("virtual microphone: " + out + " (48000 Hz, 2 channels, 16-bit)"),
                  std::string::npos)
            << text;
        EXPECT_GT(CheckHeader(out), 0);
    } else {
        EXPECT_NE(text.find(named + "could not be created (0x"), std::string::npos) << text;
        EXPECT_NE(text.find("): Recording Session create failure\n"), std::string::npos) << text;
        EXPECT_FALSE(std::filesystem::exists(out));
        // Said as the engine answers, not when the host's patience (120 s) runs out.
        EXPECT_LT(took, 60s);
    }
    EXPECT_EQ(text.find("recording: " + rec + "/source.wav"), std::string::npos) << text;
    if (c.fault == RecordingFault::UncreatableFolder && !mounted)
        chmod(rec.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    HostRecordingFailures,
    ::testing::Values(RecordingCase{"FullFilesystem", RecordingFault::FullFilesystem},
                      RecordingCase{"FileSizeLimit", RecordingFault::FileSizeLimit},
                      RecordingCase{"UncreatableFolder", RecordingFault::UncreatableFolder}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace

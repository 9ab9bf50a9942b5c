// The sinks of the tracing client: the standard error stream, a file, memory.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "P7_Client.h"
#include "p7_internal.h"

namespace {

const char* LevelName(eP7Trace_Level level) {
    switch (level) {
        case EP7TRACE_LEVEL_TRACE:
            return "TRACE";
        case EP7TRACE_LEVEL_DEBUG:
            return "DEBUG";
        case EP7TRACE_LEVEL_INFO:
            return "INFO";
        case EP7TRACE_LEVEL_WARNING:
            return "WARNING";
        case EP7TRACE_LEVEL_ERROR:
            return "ERROR";
        case EP7TRACE_LEVEL_CRITICAL:
            return "CRITICAL";
    }
    return "LEVEL?";
}

// Local wall-clock time with milliseconds, "HH:MM:SS.mmm".
std::string TimeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm parts{};
#if defined(_WIN32)
    localtime_s(&parts, &seconds);
#else
    localtime_r(&seconds, &parts);
#endif
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min,
                  parts.tm_sec, static_cast<int>(millis));
    return buffer;
}

// Writes lines to a C stream, one record at a time.
class StreamSink final : public IP7_Sink {
  public:
    StreamSink(std::FILE* stream, bool owned) : stream_(stream), owned_(owned) {}
    ~StreamSink() override {
        if (owned_)
            std::fclose(stream_);
    }

    void Write(const P7_Record& record) noexcept override {
        try {
            const std::string line = TimeOfDay() + " " + P7_Format_Line(record) + "\n";
            std::lock_guard lock(mutex_);
            std::fwrite(line.data(), 1, line.size(), stream_);
            std::fflush(stream_);
        } catch (...) {
        }
    }

  private:
    std::mutex mutex_;
    std::FILE* const stream_;
    const bool owned_;
};

}  // namespace

std::string P7_Format_Line(const P7_Record& record) {
    using p7::detail::Utf8FromWide;
    std::string line = LevelName(record.level);
    line += " " + Utf8FromWide(record.channel);
    if (!record.module.empty())
        line += "/" + Utf8FromWide(record.module);
    line += " " + record.file + ":" + std::to_string(record.line);
    if (!record.function.empty())
        line += " " + record.function;
    line += ": " + Utf8FromWide(record.text);
    return line;
}

std::shared_ptr<IP7_Sink> P7_Create_Stderr_Sink() {
    return std::make_shared<StreamSink>(stderr, false);
}

std::shared_ptr<IP7_Sink> P7_Create_File_Sink(const std::string& utf8Path) {
#if defined(_WIN32)
    // The narrow fopen reads the path in the process's code page, not as UTF-8.
    std::FILE* file = _wfopen(p7::detail::WideFromUtf8(utf8Path).c_str(), L"ab");
#else
    std::FILE* file = std::fopen(utf8Path.c_str(), "ab");
#endif
    if (file == nullptr)
        return nullptr;
    return std::make_shared<StreamSink>(file, true);
}

void P7_Memory_Sink::Write(const P7_Record& record) noexcept {
    try {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
        arrived_.notify_all();
    } catch (...) {
    }
}

std::vector<P7_Record> P7_Memory_Sink::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void P7_Memory_Sink::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

std::vector<P7_Record> P7_Memory_Sink::WithText(const std::wstring& text) const {
    std::vector<P7_Record> found;
    std::lock_guard lock(mutex_);
    for (const P7_Record& record : records_) {
        if (record.text == text)
            found.push_back(record);
    }
    return found;
}

bool P7_Memory_Sink::WaitFor(const std::function<bool(const std::vector<P7_Record>&)>& done,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return done(records_); });
}

bool P7_Memory_Sink::WaitForText(const std::wstring& text,
                                 std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&](const std::vector<P7_Record>& records) {
            for (const P7_Record& record : records) {
                if (record.text == text)
                    return true;
            }
            return false;
        },
        timeout);
}

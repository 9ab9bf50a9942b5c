#include "host_events.h"

#include <cstdio>
#include <cwchar>

namespace host {

namespace {

// Narrow text for the terminal (non-ASCII shown as '?').
std::string Narrow(const wchar_t* text) {
    std::string s;
    for (; text != nullptr && *text != L'\0'; ++text)
        s.push_back(*text > 0 && *text < 0x80 ? static_cast<char>(*text) : '?');
    return s;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

HostEvents& HostEvents::Get() {
    static HostEvents events;
    return events;
}

uint32_t HostEvents::KindOf(uint32_t type) {
    if (type != 0 && type % 0x10000 == 0 && type / 0x10000 <= 8)
        return type / 0x10000;
    if (type != 0 && type % 0x100 == 0 && type / 0x100 <= 8)
        return type / 0x100;
    return 0;
}

void HostEvents::Callback(uint32_t sessionId,
                          uint32_t type,
                          TarnwellResult hr,
                          const wchar_t* text) noexcept {
    try {
        Get().Record(sessionId, type, hr, text);
    } catch (...) {
        std::fputs("\ntarnwell-host: a notification could not be recorded\n", stderr);
    }
}

void HostEvents::Record(uint32_t sessionId, uint32_t type, TarnwellResult hr, const wchar_t* text) {
    HostEvents& e = *this;
    const std::string description = Narrow(text);
    {
        std::lock_guard terminal(e.terminal_);
        std::printf("\nnotification: session %u, type 0x%X, hr %s: %s\n", sessionId, type,
                    Hex(static_cast<uint32_t>(hr)).c_str(), description.c_str());
        std::fflush(stdout);
    }
    std::lock_guard lock(e.mutex_);
    const uint32_t bit = sessionId < 32 ? (1u << sessionId) : 0;
    if (sessionId == 0 && type == 2) {
        e.initialized_ = true;
    } else if (sessionId == 0 && type == 1) {
        if (!e.failure_)
            e.failure_ =
                "initialisation failed (" + Hex(static_cast<uint32_t>(hr)) + "): " + description;
    } else {
        switch (KindOf(type)) {
            case 3:
                e.createdMask_ |= bit;
                break;
            case 6:
                e.createFailedMask_ |= bit;
                break;
            case 1:
                if (sessionId == e.recordingId_ && e.recordingId_ != 0) {
                    if (!e.recordingFailure_)
                        e.recordingFailure_ =
                            "recording " + std::to_string(sessionId) + " into " +
                            e.recordingFiles_ +
                            ((e.createdMask_ & bit) != 0 ? " failed ("
                                                         : " could not be created (") +
                            Hex(static_cast<uint32_t>(hr)) + "): " + description;
                } else if ((e.createFailedMask_ & bit) != 0 && !e.failure_)
                    e.failure_ = "session " + std::to_string(sessionId) +
                                 " could not be created (" + Hex(static_cast<uint32_t>(hr)) +
                                 "): " + description;
                break;
            case 2:  // the session (or the recording) is gone, and the engine does not rebuild it
                if (!e.failure_)
                    e.failure_ = "session " + std::to_string(sessionId) + " was lost (" +
                                 Hex(static_cast<uint32_t>(hr)) + "): " + description;
                break;
            case 7:
                if (!e.failure_)
                    e.failure_ = "session " + std::to_string(sessionId) +
                                 " could not be reloaded (" + Hex(static_cast<uint32_t>(hr)) +
                                 "): " + description;
                break;
            default:
                break;
        }
    }
    e.changed_.notify_all();
}

bool HostEvents::WaitForInitialized(std::chrono::milliseconds patience, std::string& reason) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, patience,
                           [&] { return initialized_ || failure_ || interrupted_ != 0; })) {
        reason = "no answer to Initialize";
        return false;
    }
    return Answer(reason);
}

bool HostEvents::WaitForCreated(uint32_t sessionId,
                                std::chrono::milliseconds patience,
                                std::string& reason) {
    const uint32_t bit = sessionId < 32 ? (1u << sessionId) : 0;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, patience, [&] {
            return (createdMask_ & bit) != 0 || failure_ || recordingFailure_ || interrupted_ != 0;
        })) {
        reason = "session " + std::to_string(sessionId) + " was not created";
        return false;
    }
    return Answer(reason);
}

bool HostEvents::Answer(std::string& reason) const {
    if (failure_) {
        reason = *failure_;
        return false;
    }
    if (recordingFailure_) {
        reason = *recordingFailure_;
        return false;
    }
    if (interrupted_ != 0) {
        reason = "interrupted";
        return false;
    }
    return true;
}

void HostEvents::Interrupt(int signal) {
    {
        std::lock_guard lock(mutex_);
        if (interrupted_ == 0)
            interrupted_ = signal;
    }
    changed_.notify_all();
}

int HostEvents::Interrupted() {
    std::lock_guard lock(mutex_);
    return interrupted_;
}

std::optional<std::string> HostEvents::Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

void HostEvents::ExpectRecording(uint32_t sessionId, const std::string& files) {
    std::lock_guard lock(mutex_);
    recordingId_ = sessionId;
    recordingFiles_ = files;
}

std::optional<std::string> HostEvents::RecordingFailure() {
    std::lock_guard lock(mutex_);
    return recordingFailure_;
}

}  // namespace host

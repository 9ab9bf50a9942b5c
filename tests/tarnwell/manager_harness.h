// Test helpers for the stream managers: scripted sessions (builds that fail or succeed on cue,
// starts that fail), a clock moved by hand, and a recorder of the host callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "streammanager.h"
#include "sync_helpers.h"
#include "twmsg.h"
#include "twtypes.h"

namespace manager_test {

// One host notification as the callback received it.
struct Note {
    uint32_t sessionId;
    uint32_t type;
    HRESULT hr;
    std::wstring text;
    bool operator==(const Note&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << "{" << n.sessionId << ", 0x" << std::hex << n.type << ", 0x" << n.hr << std::dec
              << ", \"" << std::string(n.text.begin(), n.text.end()) << "\"}";
}

// The host callback's record. The callback is a plain function, so there is one per process.
class HostCallback {
  public:
    static HostCallback& Instance() {
        static HostCallback instance;
        return instance;
    }
    static void Callback(uint32_t sessionId, uint32_t type, HRESULT hr, const wchar_t* text) {
        Instance().Add({sessionId, type, hr, text});
    }

    void Clear() {
        std::lock_guard lock(mutex_);
        notes_.clear();
        times_.clear();
    }
    std::vector<Note> Notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }
    std::vector<std::chrono::steady_clock::time_point> Times() {
        std::lock_guard lock(mutex_);
        return times_;
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return notes_.size() >= count; });
    }

  private:
    void Add(Note note) {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::move(note));
        times_.push_back(std::chrono::steady_clock::now());
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Note> notes_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

// What the scripted sessions do and what was done to them, as lines of text.
class SessionScript {
  public:
    // The next `count` builds fail with `hr` (count < 0: every build from now on).
    void FailBuilds(int count, HRESULT hr) {
        std::lock_guard lock(mutex_);
        failBuilds_ = count;
        buildHr_ = hr;
    }
    // The next `count` starts fail with `hr` (count < 0: every start from now on).
    void FailStarts(HRESULT hr, int count = -1) {
        std::lock_guard lock(mutex_);
        startHr_ = hr;
        failStarts_ = count;
    }
    // From now on every recording reports that its write to `file` failed with `hr`.
    void FailRecordingWrites(HRESULT hr, std::wstring file) {
        std::lock_guard lock(mutex_);
        writeFailure_ = {hr, std::move(file)};
    }
    void FailRecordings(HRESULT hr) {
        std::lock_guard lock(mutex_);
        recordHr_ = hr;
    }
    // Audio has gone through the live session (HasCarriedAudio); sessions built later have carried
    // none until the next call.
    void CarryAudio() {
        std::lock_guard lock(mutex_);
        ++carries_;
    }
    // The next build posts an internal event while it runs (an endpoint of the session being built
    // reports its device lost); PostedInBuild gives that event's number.
    void PostDuringNextBuild() {
        std::lock_guard lock(mutex_);
        postInBuild_ = true;
    }
    uint64_t PostedInBuild() {
        std::lock_guard lock(mutex_);
        return postedInBuild_;
    }
    std::vector<std::string> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    int Count(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const std::string& line : log_)
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    void Add(std::string line) {
        std::lock_guard lock(mutex_);
        log_.push_back(std::move(line));
    }

    // Parts whose builds follow this script; `clock` (null: the steady clock) is read by the
    // manager on its operation's thread.
    Tarnwell::StreamManagerParts Parts(const std::shared_ptr<int64_t>& clock, uint32_t periodMs);

  private:
    friend class ScriptedStream;
    friend class ScriptedRecording;
    std::mutex mutex_;
    int failBuilds_ = 0;
    HRESULT buildHr_ = S_OK;
    HRESULT startHr_ = S_OK;
    int failStarts_ = 0;
    HRESULT recordHr_ = S_OK;
    Tarnwell::RecordingFailure writeFailure_;
    int carries_ = 0;  // CarryAudio calls so far
    bool postInBuild_ = false;
    uint64_t postedInBuild_ = 0;
    std::vector<std::string> log_;
};

inline std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

class ScriptedStream final : public Tarnwell::IManagedStreamSession {
  public:
    ScriptedStream(std::shared_ptr<SessionScript> script, uint32_t id)
        : script_(std::move(script)), id_(id) {
        std::lock_guard lock(script_->mutex_);
        carriesAtBuild_ = script_->carries_;
    }
    ~ScriptedStream() override { script_->Add("release " + std::to_string(id_)); }
    HRESULT Start() override {
        script_->Add("start " + std::to_string(id_));
        std::lock_guard lock(script_->mutex_);
        if (script_->failStarts_ == 0)
            return S_OK;
        if (script_->failStarts_ > 0)
            --script_->failStarts_;
        return script_->startHr_;
    }
    HRESULT Stop() override {
        script_->Add("stop " + std::to_string(id_));
        return S_OK;
    }
    void SetNCState(uint32_t state) override {
        script_->Add("nc " + std::to_string(id_) + " " + std::to_string(state));
    }
    bool HasCarriedAudio() const override {
        std::lock_guard lock(script_->mutex_);
        return script_->carries_ > carriesAtBuild_;
    }

  private:
    const std::shared_ptr<SessionScript> script_;
    const uint32_t id_;
    int carriesAtBuild_ = 0;
};

class ScriptedRecording final : public Tarnwell::IManagedRecording {
  public:
    ScriptedRecording(std::shared_ptr<SessionScript> script, uint32_t id)
        : script_(std::move(script)), id_(id) {}
    ~ScriptedRecording() override { script_->Add("end recording " + std::to_string(id_)); }
    Tarnwell::RecordingFailure Failure() const override {
        std::lock_guard lock(script_->mutex_);
        return script_->writeFailure_;
    }

  private:
    const std::shared_ptr<SessionScript> script_;
    const uint32_t id_;
};

inline Tarnwell::StreamManagerParts SessionScript::Parts(const std::shared_ptr<int64_t>& clock,
                                                         uint32_t periodMs) {
    Tarnwell::StreamManagerParts parts;
    // Not owning: the script outlives the manager it scripts.
    auto self = std::shared_ptr<SessionScript>(this, [](SessionScript*) {});
    parts.buildStream = [self](uint32_t id, const Tarnwell::EndpointDesc& capture,
                               const Tarnwell::EndpointDesc& render, uint32_t direction) {
        self->Add("build " + std::to_string(id) + " dir " + std::to_string(direction) + " cap " +
                  Narrow(capture.deviceId) + "/" + std::to_string(capture.kind) + " ren " +
                  Narrow(render.deviceId) + "/" + std::to_string(render.kind));
        Tarnwell::StreamManagerParts::Built<Tarnwell::IManagedStreamSession> built;
        std::unique_lock lock(self->mutex_);
        if (self->postInBuild_) {
            self->postInBuild_ = false;
            self->postedInBuild_ = Tarnwell::NextNotificationSequence();
        }
        if (self->failBuilds_ != 0) {
            if (self->failBuilds_ > 0)
                --self->failBuilds_;
            built.hr = self->buildHr_;
            lock.unlock();
            built.session = std::make_shared<ScriptedStream>(self, id);  // released on failure
            return built;
        }
        lock.unlock();
        built.hr = S_OK;
        built.session = std::make_shared<ScriptedStream>(self, id);
        return built;
    };
    parts.buildRecording = [self](uint32_t id, const Tarnwell::EndpointDesc& capture, uint32_t,
                                  const std::wstring& source, const std::wstring& before,
                                  const std::wstring& after) {
        self->Add("record " + std::to_string(id) + " " + Narrow(capture.deviceId) + "/" +
                  std::to_string(capture.kind) + " " + Narrow(source) + " " + Narrow(before) + " " +
                  Narrow(after));
        Tarnwell::StreamManagerParts::Built<Tarnwell::IManagedRecording> built;
        std::unique_lock lock(self->mutex_);
        built.hr = self->recordHr_;
        lock.unlock();
        if (SUCCEEDED(built.hr))
            built.session = std::make_shared<ScriptedRecording>(self, id);
        return built;
    };
    if (clock)
        parts.clock = [clock] { return *clock; };
    parts.pollPeriodMs = periodMs;
    return parts;
}

}  // namespace manager_test

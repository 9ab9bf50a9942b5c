// Test helper: an engine stand-in that records each handler call as a line of text; one request
// can be held on a gate, and a hook runs inside the held handler.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync_helpers.h"
#include "twengineasyncapi.h"

class RecordingEngine final : public Tarnwell::TWEngineAsyncAPI {
  public:
    ~RecordingEngine() override { Stop(nullptr); }

    // Stops the dispatcher with a final message, as the engine's destruction does.
    void StopWith(std::shared_ptr<Tarnwell::TWMsgBase> finalMessage) {
        Stop(std::move(finalMessage));
    }

    std::vector<std::wstring> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool WaitCalls(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
    }

    // OnSetActivityState(direction 99, ...) waits on `gate` (after opening `holding`) and then runs
    // `whileHeld`; OnSessionRelease(direction 98, ...) throws std::runtime_error("boom") and
    // direction 97 throws a non-standard exception.
    Gate holding;
    Gate gate;
    std::function<void()> whileHeld;

  protected:
    void OnInitialize(const std::wstring& config,
                      const std::wstring& folder,
                      Tarnwell::NotifyCallback callback) override {
        Record(L"init " + config + L" " + folder + (callback != nullptr ? L" cb" : L" null"));
    }
    void OnSessionSetDevice(uint32_t direction,
                            uint32_t sessionId,
                            const std::wstring& device) override {
        Record(L"set " + std::to_wstring(direction) + L" " + std::to_wstring(sessionId) + L" " +
               device);
    }
    void OnRecordSession(uint32_t direction,
                         uint32_t sessionId,
                         const std::wstring& device,
                         const std::wstring& source,
                         const std::wstring& before,
                         const std::wstring& after) override {
        Record(L"rec " + std::to_wstring(direction) + L" " + std::to_wstring(sessionId) + L" " +
               device + L" " + source + L" " + before + L" " + after);
    }
    void OnSessionRelease(uint32_t direction, uint32_t sessionId) override {
        Record(L"release " + std::to_wstring(direction) + L" " + std::to_wstring(sessionId));
        if (direction == 98)
            throw std::runtime_error("boom");
        if (direction == 97)
            throw 7;
    }
    void OnSetActivityState(uint32_t direction, bool active) override {
        Record(L"activity " + std::to_wstring(direction) + (active ? L" on" : L" off"));
        if (direction == 99) {
            holding.Open();
            gate.Wait();
            if (whileHeld)
                whileHeld();
        }
    }
    void OnSetFeatureState(uint32_t direction, uint32_t feature, bool enabled) override {
        Record(L"feature " + std::to_wstring(direction) + L" " + std::to_wstring(feature) +
               (enabled ? L" on" : L" off"));
    }
    void OnInternalError(uint32_t sessionId,
                         uint32_t code,
                         const std::wstring& text,
                         uint64_t) override {
        Record(L"internal " + std::to_wstring(sessionId) + L" " + std::to_wstring(code) + L" " +
               text);
    }

  private:
    void Record(std::wstring call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::wstring> calls_;
};

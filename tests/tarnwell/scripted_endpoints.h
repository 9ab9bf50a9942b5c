// Test helper: a capturer and a renderer driven by a script the test keeps, for stream sessions
// without the device world. The session owns the endpoints; the test watches and steers them
// through their scripts (shared, guarded by the script's mutex).
//
// The capturer delivers the blocks the test pushes, one per ReadBuffer, blocking until one comes
// or Stop/Destroy; while not started it returns S_FALSE at once; with failReads every read
// fails at once. A second Start without Stop is refused, as a device's is. The renderer records
// everything rendered, answers each Render with renderResult, and can be held inside Render until
// released.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "sync_helpers.h"
#include "twendpoint.h"

namespace test_endpoints {

inline constexpr HRESULT kNotStopped = static_cast<HRESULT>(0x88890005u);

inline std::unique_ptr<Tarnwell::TWWaveFormat> OwnFormat(const WAVEFORMATEXTENSIBLE& f) {
    auto* block = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof f));
    std::memcpy(block, &f, sizeof f);
    return std::make_unique<Tarnwell::TWWaveFormat>(&block->Format);
}

struct Script {
    mutable std::mutex mutex;
    std::condition_variable changed;

    WAVEFORMATEXTENSIBLE format{};
    bool noFormat = false;
    HRESULT initResult = S_OK;
    HRESULT startResult = S_OK;

    bool started = false;
    int starts = 0, stops = 0, destroys = 0, initializes = 0;

    template <class Pred>
    bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(); });
    }
};

struct CaptureScript : Script {
    std::deque<std::vector<uint8_t>> blocks;  // an empty block is an S_OK read of 0 frames
    bool failReads = false;
    int reads = 0;
    bool waiting = false;  // inside ReadBuffer, waiting for a block
    unsigned wakeups = 0;

    void Push(std::vector<uint8_t> block) {
        std::lock_guard lock(mutex);
        blocks.push_back(std::move(block));
        changed.notify_all();
    }
    bool WaitForReads(int n) {
        return WaitUntil([&] { return reads >= n; });
    }
    // Pushes the blocks and waits until the worker has processed them all: it waits inside the
    // read that follows the last of them.
    bool Feed(const std::vector<std::vector<uint8_t>>& list) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, kPatience, [&] { return waiting; }))
            return false;
        const int first = reads;  // the read now waiting takes the first block
        for (const auto& b : list)
            blocks.push_back(b);
        changed.notify_all();
        const int last = first + static_cast<int>(list.size());
        return changed.wait_for(lock, kPatience,
                                [&] { return reads >= last && waiting && blocks.empty(); });
    }
};

struct RenderScript : Script {
    std::vector<uint8_t> rendered;
    std::vector<uint32_t> calls;  // frames of each Render
    bool holdRenders = false;     // Render waits while set
    bool insideRender = false;
    HRESULT renderResult = S_OK;

    void Release() {
        std::lock_guard lock(mutex);
        holdRenders = false;
        changed.notify_all();
    }
};

class ScriptedCapturer : public Tarnwell::ICapturer {
  public:
    explicit ScriptedCapturer(std::shared_ptr<CaptureScript> script) : s_(std::move(script)) {}

    HRESULT Initialize(uint32_t) override {
        std::lock_guard lock(s_->mutex);
        ++s_->initializes;
        if (FAILED(s_->initResult))
            return s_->initResult;
        if (!s_->noFormat)
            format_ = OwnFormat(s_->format);
        return S_OK;
    }
    void Destroy() override {
        std::lock_guard lock(s_->mutex);
        ++s_->destroys;
        ++s_->wakeups;
        s_->changed.notify_all();
    }
    HRESULT Start() override {
        std::lock_guard lock(s_->mutex);
        ++s_->starts;
        if (s_->started)
            return kNotStopped;
        if (FAILED(s_->startResult))
            return s_->startResult;
        s_->started = true;
        s_->changed.notify_all();
        return S_OK;
    }
    HRESULT Stop() override {
        std::lock_guard lock(s_->mutex);
        ++s_->stops;
        s_->started = false;
        ++s_->wakeups;
        s_->changed.notify_all();
        return S_OK;
    }
    HRESULT ReadBuffer(void* buffer, uint32_t bufferBytes, uint32_t* framesRead) override {
        std::unique_lock lock(s_->mutex);
        ++s_->reads;
        s_->changed.notify_all();
        if (s_->failReads)
            return E_FAIL;
        if (!s_->started)
            return S_FALSE;
        const unsigned wakeups = s_->wakeups;
        s_->waiting = true;
        s_->changed.notify_all();
        s_->changed.wait(lock, [&] { return !s_->blocks.empty() || s_->wakeups != wakeups; });
        s_->waiting = false;
        if (s_->blocks.empty())
            return S_FALSE;
        const std::vector<uint8_t> block = std::move(s_->blocks.front());
        s_->blocks.pop_front();
        const uint32_t align = s_->format.Format.nBlockAlign;
        const auto bytes = std::min<size_t>(block.size(), bufferBytes) / align * align;
        std::copy_n(block.begin(), bytes, static_cast<uint8_t*>(buffer));
        if (bytes > 0)
            *framesRead = static_cast<uint32_t>(bytes / align);
        return S_OK;
    }
    Tarnwell::TWWaveFormat* GetFormat() override { return format_.get(); }

  private:
    std::shared_ptr<CaptureScript> s_;
    std::unique_ptr<Tarnwell::TWWaveFormat> format_;
};

class ScriptedRenderer : public Tarnwell::IRenderer {
  public:
    explicit ScriptedRenderer(std::shared_ptr<RenderScript> script) : s_(std::move(script)) {}

    HRESULT Initialize(uint32_t) override {
        std::lock_guard lock(s_->mutex);
        ++s_->initializes;
        if (FAILED(s_->initResult))
            return s_->initResult;
        if (!s_->noFormat)
            format_ = OwnFormat(s_->format);
        return S_OK;
    }
    void Destroy() override {
        std::lock_guard lock(s_->mutex);
        ++s_->destroys;
    }
    Tarnwell::TWWaveFormat* GetFormat() override { return format_.get(); }
    HRESULT Render(const void* buffer, uint32_t frames) override {
        std::unique_lock lock(s_->mutex);
        s_->insideRender = true;
        s_->changed.notify_all();
        s_->changed.wait(lock, [&] { return !s_->holdRenders; });
        s_->insideRender = false;
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        s_->rendered.insert(s_->rendered.end(), bytes,
                            bytes + size_t{frames} * s_->format.Format.nBlockAlign);
        s_->calls.push_back(frames);
        s_->changed.notify_all();
        return s_->renderResult;
    }
    HRESULT Start() override {
        std::lock_guard lock(s_->mutex);
        ++s_->starts;
        if (FAILED(s_->startResult))
            return s_->startResult;
        s_->started = true;
        return S_OK;
    }
    HRESULT Stop() override {
        std::lock_guard lock(s_->mutex);
        ++s_->stops;
        s_->started = false;
        return S_OK;
    }

  private:
    std::shared_ptr<RenderScript> s_;
    std::unique_ptr<Tarnwell::TWWaveFormat> format_;
};

}  // namespace test_endpoints

#include "streamsession.h"

#include <cmath>
#include <exception>
#include <utility>

#include "sdksessionprovider.h"
#include "tw7logger.h"
#include "twcom.h"
#include "twglobals.h"
#include "twmixformat.h"
#include "twmmcss.h"
#include "twsampleconverter.h"
#include "twtypes.h"

namespace Tarnwell {

namespace {

// The room for the library's frames and the converted blocks of one second of capture.
constexpr uint32_t kWorkingRoomSlack = TWTransformer::kResamplerSlack;

}  // namespace

StreamSession::StreamSession(uint32_t frameMs, uint32_t sessionId, EndpointSource endpoints)
    : frameMs_(frameMs), sessionId_(sessionId), endpoints_(std::move(endpoints)) {}

StreamSession::~StreamSession() {
    Finalize();
    transformer_.reset();
    ring_.reset();
    renderer_.reset();
    capturer_.reset();
}

std::atomic<int32_t>& StreamSession::Level() const {
    return IsInbound(direction_) ? g_inboundActivityLevel : g_outboundActivityLevel;
}

HRESULT StreamSession::Initialize(const EndpointDesc& capture,
                                  const EndpointDesc& render,
                                  uint32_t direction) {
    direction_ = direction;
    divisor_ = IsInbound(direction) ? 11.0f : 9.0f;

    capturer_.reset(endpoints_.createCapturer ? endpoints_.createCapturer(capture, direction)
                                              : nullptr);
    if (!capturer_) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to create the capturer instance.");
        return E_FAIL;
    }
    HRESULT hr = capturer_->Initialize(sessionId_);
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to initialize the capturer instance", hr);
        return hr;
    }
    renderer_.reset(endpoints_.createRenderer ? endpoints_.createRenderer(render, direction)
                                              : nullptr);
    if (!renderer_) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to create the renderer instance.");
        return E_FAIL;
    }
    hr = renderer_->Initialize(sessionId_);
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to initialize the renderer instance", hr);
        return hr;
    }

    // Both formats must be usable, or no audio would flow through a session reported as built.
    TWWaveFormat* captureOwner = capturer_->GetFormat();
    TWWaveFormat* renderOwner = renderer_->GetFormat();
    const WAVEFORMATEX* captureFormat = captureOwner != nullptr ? captureOwner->format : nullptr;
    const WAVEFORMATEX* renderFormat = renderOwner != nullptr ? renderOwner->format : nullptr;
    PcmFormat checked;
    if (const wchar_t* reason = CheckWaveFormat(captureFormat, checked)) {
        TWTRACE(TW_LEVEL_ERROR, L"Unsupported capture format: %s", reason);
        return kMixFormatUnsupported;
    }
    if (const wchar_t* reason = CheckWaveFormat(renderFormat, checked)) {
        TWTRACE(TW_LEVEL_ERROR, L"Unsupported render format: %s", reason);
        return kMixFormatUnsupported;
    }

    const WAVEFORMATEX* working = kNCWaveFormat->format;
    frameLength_ = working->nSamplesPerSec * frameMs_ / 1000;
    // One second of working signal and a frame: a whole converted block always fits.
    ring_ = std::make_shared<circular_buffer<float>>(working->nSamplesPerSec + frameLength_);

    librarySession_ = SDKSessionProvider::CreateSession(direction, working->nSamplesPerSec,
                                                        working->nSamplesPerSec, frameMs_,
                                                        captureFormat->nSamplesPerSec);
    if (librarySession_ == nullptr) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to create NC session");
        return E_FAIL;
    }

    transformer_ = std::make_shared<TWStreamTransformerImpl>(captureFormat, renderFormat, working);

    captureBuffer_.assign(captureFormat->nAvgBytesPerSec, 0);
    renderBuffer_.assign(TWTransformer::OutputRoomBytes(renderFormat), 0);
    workingBlock_.assign(working->nSamplesPerSec + kWorkingRoomSlack, 0.0f);
    frameIn_.assign(frameLength_, 0.0f);
    frameOut_.assign(frameLength_, 0.0f);

    wakeEvent_.Reset(CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE));
    if (!wakeEvent_.Valid()) {
        hr = HRESULT_FROM_WIN32(GetLastError());
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to create capture event", hr);
        return hr;
    }

    running_ = true;
    worker_ = std::thread(&StreamSession::ThreadWorker, this);

    const std::wstring& deviceId = IsInbound(direction) ? render.deviceId : capture.deviceId;
    TWTRACE(TW_LEVEL_INFO,
            L"Start %sbound session [%d] for device %s # Cap  ch: %d, sr: %d, bps: %d, ba: %d # "
            L"Ren  ch: %d, sr: %d, bps: %d, ba: %d",
            DirectionWord(direction), static_cast<int>(sessionId_), deviceId.c_str(),
            static_cast<int>(captureFormat->nChannels),
            static_cast<int>(captureFormat->nSamplesPerSec),
            static_cast<int>(captureFormat->wBitsPerSample),
            static_cast<int>(captureFormat->nBlockAlign), static_cast<int>(renderFormat->nChannels),
            static_cast<int>(renderFormat->nSamplesPerSec),
            static_cast<int>(renderFormat->wBitsPerSample),
            static_cast<int>(renderFormat->nBlockAlign));
    return S_OK;
}

HRESULT StreamSession::Start() {
    if (started_)
        return S_FALSE;
    HRESULT hr = capturer_->Start();
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to start the session capturer", hr);
        return hr;
    }
    hr = renderer_->Start();
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to start the session renderer", hr);
        // Left started, the capturer would refuse every later Start.
        const HRESULT stopped = capturer_->Stop();
        if (FAILED(stopped))
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to stop the session capturer",
                    stopped);
        return hr;
    }
    started_ = true;
    SetEvent(wakeEvent_.Get());
    TWTRACE(TW_LEVEL_INFO, L"%sbound [%d] stream processing started", DirectionWord(direction_),
            static_cast<int>(sessionId_));
    return S_OK;
}

HRESULT StreamSession::Stop() {
    if (!started_)
        return S_FALSE;
    // Cleared before the endpoints are touched, so that the worker, woken out of its read, pauses.
    started_ = false;
    HRESULT hr = capturer_->Stop();
    if (FAILED(hr))
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to stop the session capturer", hr);
    hr = renderer_->Stop();
    if (FAILED(hr))
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to stop the session renderer", hr);
    TWTRACE(TW_LEVEL_INFO, L"%sbound [%d] stream processing stopped", DirectionWord(direction_),
            static_cast<int>(sessionId_));
    Level().store(0, std::memory_order_seq_cst);
    return S_OK;
}

void StreamSession::SetNCState(uint32_t state) {
    TWTRACE(TW_LEVEL_TRACE, L"NC for %sbound session [%d] %s", DirectionWord(direction_),
            static_cast<int>(sessionId_), state == 1 ? L"enbled" : L"disabled");
    ncState_ = state;
}

void StreamSession::Finalize() {
    running_ = false;
    if (wakeEvent_.Valid())
        SetEvent(wakeEvent_.Get());
    if (capturer_)
        capturer_->Stop();
    if (renderer_)
        renderer_->Stop();
    if (worker_.joinable())
        worker_.join();
    started_ = false;
    const bool built = capturer_ || renderer_ || librarySession_ != nullptr || wakeEvent_.Valid();
    if (capturer_) {
        capturer_->Destroy();
        capturer_.reset();
    }
    if (renderer_) {
        renderer_->Destroy();
        renderer_.reset();
    }
    if (librarySession_ != nullptr) {
        Qorin_CloseSession(librarySession_);
        librarySession_ = nullptr;
    }
    wakeEvent_.Reset();
    if (built) {
        Level().store(0);
        TWTRACE(TW_LEVEL_INFO, L"Destroyed %sbound session [%d]", DirectionWord(direction_),
                static_cast<int>(sessionId_));
    }
}

int StreamSession::CalcActivityLevel(const float* samples, size_t count, float divisor) {
    if (samples == nullptr || count == 0)
        return 0;
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    const float energy = sum / static_cast<float>(count);
    const float floor = 0.0001f;
    const float v = (std::log(energy + floor) - std::log(floor)) * (10.0f / divisor);
    if (!std::isfinite(v))
        return 0;
    if (v <= 0.0f)
        return 0;
    if (v >= 10.0f)
        return 10;
    return static_cast<int>(v);
}

void StreamSession::PublishLevel(int level) {
    if (!started_)
        return;
    if (renderFailing_)
        level = 0;  // nothing reaches the renderer
    Level().store(level, std::memory_order_seq_cst);
    // Stop may have cleared started and stored its 0 since the check: keep the 0.
    if (!started_)
        Level().store(0, std::memory_order_seq_cst);
}

void StreamSession::ThreadWorker() {
    TWTRACE(TW_LEVEL_DEBUG, L"Stream %sbound session [%d] worker thread started",
            DirectionWord(direction_), static_cast<int>(sessionId_));
    {
        TWComApartment apartment;
        if (!apartment.Entered()) {
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Fail to initilaize ", apartment.Result());
            // Process nothing; wait to be ended.
            while (running_)
                WaitForSingleObject(wakeEvent_.Get(), INFINITE);
        } else {
            TWScopedMmcss mmcss(L"StreamSession::ThreadWorker");
            try {
                ProcessBlocks();
            } catch (const std::exception& e) {
                TWTRACE(TW_LEVEL_ERROR, L"Stream worker failed: %S", e.what());
                while (running_)
                    WaitForSingleObject(wakeEvent_.Get(), INFINITE);
            }
        }
    }
    TWTRACE(TW_LEVEL_DEBUG, L"Stream %sbound session [%d] worker thread complete",
            DirectionWord(direction_), static_cast<int>(sessionId_));
}

void StreamSession::ProcessBlocks() {
    const auto captureBytes = static_cast<uint32_t>(captureBuffer_.size());
    while (running_) {
        if (!started_) {
            TWTRACE(TW_LEVEL_DEBUG, L"%sbound [%d] stream worker thread paused",
                    DirectionWord(direction_), static_cast<int>(sessionId_));
            WaitForSingleObject(wakeEvent_.Get(), INFINITE);
            TWTRACE(TW_LEVEL_DEBUG, L"%sbound [%d] stream worker thread resumed",
                    DirectionWord(direction_), static_cast<int>(sessionId_));
        }
        if (!running_)
            break;
        uint32_t frames = 0;
        const HRESULT hr = capturer_->ReadBuffer(captureBuffer_.data(), captureBytes, &frames);
        if (!running_)
            break;
        if (hr != S_OK || frames == 0) {
            if (readFailures_.Allow())
                TWTRACE(TW_LEVEL_TRACE, L"Unable read from capturer # fc: %d, hr: 0x%x",
                        static_cast<int>(frames), hr);
            if (FAILED(hr))
                PublishLevel(0);  // no audio comes in
            // A capturer that fails at once is read again after about one period, not in a
            // busy loop; Start and Finalize cut the wait short.
            WaitForSingleObject(wakeEvent_.Get(), frameMs_);
            continue;
        }
        if (ncState_ != 1)
            ProcessWithoutNC(frames);
        else
            ProcessWithNC(frames);
    }
}

void StreamSession::ProcessWithoutNC(uint32_t frames) {
    const uint32_t n = transformer_->TransformCaptureToRender(
        frames, captureBuffer_.data(), static_cast<uint32_t>(captureBuffer_.size()),
        renderBuffer_.data(), static_cast<uint32_t>(renderBuffer_.size()));
    if (n == 0) {
        if (conversionFailures_.Allow())
            TWTRACE(TW_LEVEL_TRACE, L"Unable to transform capturer buffer # in fc: %d, out fc: %d",
                    static_cast<int>(frames), 0);
        return;
    }
    if (++activityCounter_ % 5 == 0) {
        // The level of the captured signal as mono float, whatever the device's format.
        uint32_t monoFrames = 0;
        const float* mono = transformer_->CapturedMono(&monoFrames);
        PublishLevel(CalcActivityLevel(mono, monoFrames, divisor_));
    }
    RenderBlock(n);
}

void StreamSession::RenderBlock(uint32_t frames) {
    const HRESULT hr = renderer_->Render(renderBuffer_.data(), frames);
    renderFailing_ = FAILED(hr);
    if (!renderFailing_) {
        if (!carried_.load(std::memory_order_relaxed))
            carried_.store(true);
        return;
    }
    if (renderFailures_.Allow())
        TWTRACE(TW_LEVEL_TRACE, L"Unable to render # fc: %d, hr: 0x%x", static_cast<int>(frames),
                hr);
    PublishLevel(0);
}

void StreamSession::ProcessWithNC(uint32_t frames) {
    const uint32_t n = transformer_->TransformCaptureToNC(
        frames, captureBuffer_.data(), static_cast<uint32_t>(captureBuffer_.size()),
        workingBlock_.data(), static_cast<uint32_t>(workingBlock_.size() * sizeof(float)));
    if (n > 0)
        ring_->put(workingBlock_.data(), n);
    else if (conversionFailures_.Allow())
        TWTRACE(TW_LEVEL_TRACE, L"Fail to transform frames before NC # in fc: %d, out fc: %d",
                static_cast<int>(frames), 0);

    const auto frameBytes = static_cast<uint32_t>(frameLength_ * sizeof(float));
    while (ring_->size() >= frameLength_) {
        if (!ring_->get(frameIn_.data(), frameLength_)) {
            TWTRACE(TW_LEVEL_TRACE, L"Fail to pop data from ring buffer");
            break;
        }
        const QorinResult r = Qorin_CleanNoise(librarySession_, frameIn_.data(), frameLength_,
                                               frameOut_.data(), frameLength_);
        const float* out = frameOut_.data();
        if (r != QORIN_OK) {
            if (cleaningFailures_.Allow())
                TWTRACE(TW_LEVEL_TRACE, L"Failed to clean noise of frame: %x", r);
            out = frameIn_.data();
        }
        if (++activityCounter_ % 5 == 0)
            PublishLevel(CalcActivityLevel(out, frameLength_, divisor_));
        const uint32_t m =
            transformer_->TransformNCToRender(frameLength_, out, frameBytes, renderBuffer_.data(),
                                              static_cast<uint32_t>(renderBuffer_.size()));
        if (m > 0)
            RenderBlock(m);
        else if (conversionFailures_.Allow())
            TWTRACE(TW_LEVEL_TRACE, L"Fail to transform frames after NC # in fc: %d, out fc: %d",
                    static_cast<int>(frameLength_), 0);
    }
}

}  // namespace Tarnwell

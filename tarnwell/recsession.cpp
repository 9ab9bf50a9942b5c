#include "recsession.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "recordingfiles.h"
#include "sdksessionprovider.h"
#include "tw7logger.h"
#include "twcom.h"
#include "twglobals.h"
#include "twmmcss.h"
#include "twstring.h"
#include "twtracelimit.h"

namespace Tarnwell {

namespace {

constexpr uint32_t kWorkingRate = 16000;

}  // namespace

HRESULT CheckRecordingPaths(const std::wstring& source,
                            const std::wstring& before,
                            const std::wstring& after) {
    const std::filesystem::path files[] = {RecordingFileOf(source), RecordingFileOf(before),
                                           RecordingFileOf(after)};
    const std::wstring* paths[] = {&source, &before, &after};
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (SameRecordingFile(files[i], files[j])) {
                TWTRACE(TW_LEVEL_ERROR, L"Two recording files at one path: %s", paths[j]->c_str());
                return E_INVALIDARG;
            }
    return S_OK;
}

RecSession::RecSession(uint32_t frameDurationMs, uint32_t sessionId, EndpointSource endpoints)
    : frameDuration_(frameDurationMs), sessionId_(sessionId), endpoints_(std::move(endpoints)) {}

RecSession::~RecSession() {
    Finalize();
    transformer_.reset();
    ring_.reset();
    after_.reset();
    before_.reset();
    source_.reset();
    capturer_.reset();
}

HRESULT RecSession::Initialize(const EndpointDesc& capture,
                               uint32_t direction,
                               const std::wstring& sourcePath,
                               const std::wstring& beforePath,
                               const std::wstring& afterPath) {
    direction_ = direction;
    if (const HRESULT hr = CheckRecordingPaths(sourcePath, beforePath, afterPath); FAILED(hr))
        return hr;
    // Before any file is created: creating one empties the file another recording writes.
    if (const HRESULT hr = files_.Claim(sourcePath, beforePath, afterPath); FAILED(hr))
        return hr;
    sourcePath_ = sourcePath;
    beforePath_ = beforePath;
    afterPath_ = afterPath;

    if (endpoints_.createCapturer)
        capturer_.reset(endpoints_.createCapturer(capture, direction));
    if (!capturer_) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to create the capturer instance.");
        return E_FAIL;
    }
    HRESULT hr = capturer_->Initialize(sessionId_);
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to initialize the capturer instance", hr);
        return hr;
    }
    hr = capturer_->Start();
    if (FAILED(hr)) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to start the session capturer", hr);
        return hr;
    }
    const TWWaveFormat* captureFormat = capturer_->GetFormat();
    PcmFormat pcm;
    const wchar_t* refused = captureFormat != nullptr ? CheckWaveFormat(captureFormat->format, pcm)
                                                      : L"no capture format";
    if (refused != nullptr) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", refused, E_FAIL);
        return E_FAIL;
    }
    const WAVEFORMATEX* wf = captureFormat->format;
    const WAVEFORMATEX* working = kNCWaveFormat->format;

    const struct {
        std::shared_ptr<IAudioFileEncoder>& file;
        const std::wstring& path;
        const WAVEFORMATEX* format;
        const wchar_t* failure;
    } files[] = {{source_, sourcePath, wf, L"Unable to create source recording"},
                 {before_, beforePath, working, L"Unable to create before recording"},
                 {after_, afterPath, working, L"Unable to create after recording"}};
    for (const auto& f : files) {
        f.file = std::make_shared<WavEncoder>();
        hr = f.file->Create(f.path, f.format, nullptr);
        if (FAILED(hr)) {
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", f.failure, hr);
            return hr;
        }
    }

    const uint32_t frameLength = kWorkingRate * frameDuration_ / 1000;
    ring_ = std::make_shared<circular_buffer<float>>(kWorkingRate + frameLength);

    library_ = SDKSessionProvider::CreateSession(direction, kWorkingRate, kWorkingRate,
                                                 frameDuration_, wf->nSamplesPerSec);
    if (library_ == nullptr) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to create NC session");
        return E_FAIL;
    }

    transformer_ = std::make_shared<TWStreamTransformerImpl>(wf, working, working);
    PcmFormat asFloat = pcm;
    asFloat.format = SampleFormat::F32;
    asFloat.bytesPerSample = 4;
    asFloat.validBits = 32;
    toFloat_ = std::make_unique<SampleConverter>(pcm, asFloat);
    if (!transformer_->IsValid()) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to convert the capture format", E_FAIL);
        return E_FAIL;
    }

    running_.store(true);
    try {
        worker_ = std::thread(&RecSession::ThreadWorker, this);
    } catch (const std::system_error&) {
        running_.store(false);
        return E_OUTOFMEMORY;
    }
    TWTRACE(TW_LEVEL_INFO,
            L"Start %sbound recording session [%d] for device %s # Fmt  ch: %d, sr: %d, bps: %d, "
            L"ba: %d",
            DirectionWord(direction), sessionId_, capture.deviceId.c_str(), wf->nChannels,
            wf->nSamplesPerSec, wf->wBitsPerSample, wf->nBlockAlign);
    return S_OK;
}

void RecSession::ThreadWorker() {
    const wchar_t* const word = DirectionWord(direction_);
    TWTRACE(TW_LEVEL_DEBUG, L"Stream %sbound session [%d] worker thread started", word, sessionId_);
    TWComApartment com;
    if (!com.Entered()) {
        // Without an apartment the endpoint cannot be read: record nothing, wait for the end.
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Fail to initilaize ", com.Result());
        return;
    }
    TWScopedMmcss audioTask(L"RecSession::ThreadWorker");

    const WAVEFORMATEX* wf = capturer_->GetFormat()->format;
    const uint32_t captureBytes = wf->nAvgBytesPerSec;
    const uint32_t workingBytes = kNCWaveFormat->format->nAvgBytesPerSec;
    const uint32_t sourceValues = wf->nSamplesPerSec * wf->nChannels;
    const uint32_t frameLength = kWorkingRate * frameDuration_ / 1000;
    std::vector<uint8_t> captureBuffer(captureBytes);
    std::vector<float> sourceBuffer(sourceValues);
    std::vector<float> workingBuffer(workingBytes / sizeof(float));
    std::vector<float> frame(frameLength);
    std::vector<float> cleaned(frameLength);
    TWTraceLimiter readFailures, sourceFailures, transformFailures, ringFailures, beforeFailures,
        cleanFailures, afterFailures;

    while (running_.load() && !failed_.load()) {
        std::fill(captureBuffer.begin(), captureBuffer.end(), uint8_t{0});
        uint32_t frames = 0;
        const HRESULT hr = capturer_->ReadBuffer(captureBuffer.data(), captureBytes, &frames);
        if (!running_.load())
            break;
        if (hr != S_OK || frames == 0) {
            if (readFailures.Allow())
                TWTRACE(TW_LEVEL_TRACE, L"Unable read from capturer # fc: %d, hr: 0x%x", frames,
                        hr);
            Sleep(frameDuration_);  // a capturer that fails at once is not read in a busy loop
            continue;
        }

        const uint32_t converted = toFloat_->Convert(frames, captureBuffer.data(), captureBytes,
                                                     sourceBuffer.data(), sourceValues * 4);
        const HRESULT written =
            converted > 0 ? source_->Write(sourceBuffer.data(), converted * wf->nChannels) : E_FAIL;
        if (FAILED(written) && sourceFailures.Allow())
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                    L"Something went wrong on file encoding during recording source.", written);
        if (converted > 0 && !Written(written, sourcePath_))
            break;

        const uint32_t n = transformer_->TransformCaptureToNC(
            frames, captureBuffer.data(), captureBytes, workingBuffer.data(), workingBytes);
        if (n > 0)
            ring_->put(workingBuffer.data(), n);
        else if (transformFailures.Allow())
            TWTRACE(TW_LEVEL_TRACE, L"Fail to transform frames before NC # in fc: %d, out fc: %d",
                    frames, 0);

        while (ring_->size() >= frameLength) {
            if (!ring_->get(frame.data(), frameLength)) {
                if (ringFailures.Allow())
                    TWTRACE(TW_LEVEL_TRACE, L"Fail to pop data from ring buffer");
                break;
            }
            HRESULT fileHr = before_->Write(frame.data(), frameLength);
            if (FAILED(fileHr) && beforeFailures.Allow())
                TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                        L"Something went wrong on file encoding during recording before NC.",
                        fileHr);
            if (!Written(fileHr, beforePath_))
                break;
            const QorinResult r =
                Qorin_CleanNoise(library_, frame.data(), frameLength, cleaned.data(), frameLength);
            const float* out = cleaned.data();
            if (r != QORIN_OK) {
                if (cleanFailures.Allow())
                    TWTRACE(TW_LEVEL_TRACE, L"Failed to clean noise of frame: %x", r);
                out = frame.data();
            }
            fileHr = after_->Write(out, frameLength);
            if (FAILED(fileHr) && afterFailures.Allow())
                TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x",
                        L"Something went wrong on file encoding during recording after NC.",
                        fileHr);
            if (!Written(fileHr, afterPath_))
                break;
        }
    }
    TWTRACE(TW_LEVEL_DEBUG, L"Stream %sbound session [%d] worker thread complete", word,
            sessionId_);
}

bool RecSession::Written(HRESULT hr, const std::wstring& file) {
    if (SUCCEEDED(hr))
        return true;
    // A file that cannot take more (a full disk, say) ends the recording here: the three files
    // keep what they hold, and Finalize closes them with headers that say so.
    failureHr_ = hr;
    failedFile_ = &file;
    failed_.store(true);
    TWTRACE(TW_LEVEL_ERROR, L"Recording %sbound session [%d] stopped: unable to write %s, hr: 0x%x",
            DirectionWord(direction_), sessionId_, file.c_str(), hr);
    NotifyInternalError(sessionId_, MakeInternalErrorCode(kEventRecordingFailed, direction_),
                        kTextRecordingFailed);
    return false;
}

RecordingFailure RecSession::Failure() const {
    if (!failed_.load())
        return {};
    return {failureHr_, *failedFile_};
}

void RecSession::Finalize() {
    if (finalized_)
        return;
    finalized_ = true;
    running_.store(false);
    if (capturer_)
        capturer_->Stop();
    if (worker_.joinable())
        worker_.join();
    for (std::shared_ptr<IAudioFileEncoder>* file : {&source_, &before_, &after_}) {
        if (*file) {
            (*file)->Close();
            file->reset();
        }
    }
    files_.Release();
    if (capturer_) {
        capturer_->Destroy();
        capturer_.reset();
    }
    if (library_ != nullptr) {
        Qorin_CloseSession(library_);
        library_ = nullptr;
    }
    TWTRACE(TW_LEVEL_INFO, L"Destroyed %sbound session [%d]", DirectionWord(direction_),
            sessionId_);
}

StreamManagerParts::RecordingBuilder MakeRecordingBuilder(EndpointSource endpoints) {
    return [endpoints](uint32_t sessionId, const EndpointDesc& capture, uint32_t direction,
                       const std::wstring& sourcePath, const std::wstring& beforePath,
                       const std::wstring& afterPath) {
        StreamManagerParts::Built<IManagedRecording> built;
        auto session = std::make_shared<RecSession>(10, sessionId, endpoints);
        built.hr = session->Initialize(capture, direction, sourcePath, beforePath, afterPath);
        built.session = std::move(session);
        return built;
    };
}

}  // namespace Tarnwell

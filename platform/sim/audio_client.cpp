// The stand-in's shared-mode audio client and its capture and render services. Each call checks
// an injected failure by its name first, then the audio service, then the stream's invalidation.
#include <algorithm>
#include <cstring>

#include "audio_world.h"
#include "unknown.h"

namespace winshim::sim {
namespace {

class CaptureClient final : public CountedUnknown<IAudioCaptureClient, IID_IAudioCaptureClient> {
  public:
    explicit CaptureClient(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data,
                                        UINT32* frames,
                                        DWORD* flags,
                                        UINT64* devicePosition,
                                        UINT64* counterPosition) override {
        WINSHIM_SIM_FAULT("IAudioCaptureClient::GetBuffer");
        if (data == nullptr || frames == nullptr || flags == nullptr)
            return E_POINTER;
        std::lock_guard lock(GetWorld().lock);
        Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (s.packetHeld)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (devicePosition != nullptr)
            *devicePosition = 0;
        if (counterPosition != nullptr)
            *counterPosition = 0;
        if (s.packets.empty()) {
            *data = nullptr;
            *frames = 0;
            *flags = 0;
            return AUDCLNT_S_BUFFER_EMPTY;
        }
        Packet& packet = s.packets.front();
        s.packetHeld = true;
        *data = packet.bytes.data();
        *frames = packet.frames;
        *flags = packet.flags;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) override {
        WINSHIM_SIM_FAULT("IAudioCaptureClient::ReleaseBuffer");
        std::lock_guard lock(GetWorld().lock);
        Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (!s.packetHeld)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (frames != 0 && frames != s.packets.front().frames)
            return AUDCLNT_E_INVALID_SIZE;
        s.packetHeld = false;
        if (frames != 0)
            s.packets.pop_front();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) override {
        WINSHIM_SIM_FAULT("IAudioCaptureClient::GetNextPacketSize");
        if (frames == nullptr)
            return E_POINTER;
        std::lock_guard lock(GetWorld().lock);
        if (const HRESULT hr = StreamUsable(*stream_); FAILED(hr))
            return hr;
        *frames = stream_->packets.empty() ? 0 : stream_->packets.front().frames;
        return S_OK;
    }

  private:
    const std::shared_ptr<Stream> stream_;
};

class RenderClient final : public CountedUnknown<IAudioRenderClient, IID_IAudioRenderClient> {
  public:
    explicit RenderClient(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
        WINSHIM_SIM_FAULT("IAudioRenderClient::GetBuffer");
        if (data == nullptr)
            return E_POINTER;
        std::lock_guard lock(GetWorld().lock);
        Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (s.roomHeld)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (frames > s.bufferFrames - s.padding)
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        s.room.assign(std::size_t{frames} * s.blockAlign + 1, 0);
        s.roomFrames = frames;
        s.roomHeld = true;
        *data = s.room.data();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override {
        WINSHIM_SIM_FAULT("IAudioRenderClient::ReleaseBuffer");
        std::lock_guard lock(GetWorld().lock);
        Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (!s.roomHeld)
            return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
        if (frames > s.roomFrames)
            return AUDCLNT_E_INVALID_SIZE;
        const std::size_t bytes = std::size_t{frames} * s.blockAlign;
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
            std::fill_n(s.room.begin(), bytes, std::uint8_t{0});
        auto& rendered = s.device->rendered;
        rendered.insert(rendered.end(), s.room.begin(),
                        s.room.begin() + static_cast<std::ptrdiff_t>(bytes));
        s.padding += frames;
        s.roomHeld = false;
        return S_OK;
    }

  private:
    const std::shared_ptr<Stream> stream_;
};

class AudioClient final : public CountedUnknown<IAudioClient, IID_IAudioClient> {
  public:
    explicit AudioClient(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE shareMode,
                                         DWORD streamFlags,
                                         REFERENCE_TIME bufferDuration,
                                         REFERENCE_TIME periodicity,
                                         const WAVEFORMATEX* format,
                                         LPCGUID /*sessionGuid*/) override {
        WINSHIM_SIM_FAULT("IAudioClient::Initialize");
        if (format == nullptr)
            return E_POINTER;
        World& world = GetWorld();
        std::lock_guard lock(world.lock);
        Stream& s = *stream_;
        InitializeRecord record;
        record.deviceId = s.device->config.id;
        record.shareMode = shareMode;
        record.streamFlags = streamFlags;
        record.bufferDuration = bufferDuration;
        record.periodicity = periodicity;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(format);
        record.format.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format->cbSize);
        record.result = Decide(s, shareMode, streamFlags, bufferDuration, record.format);
        world.initializeLog.push_back(record);
        return record.result;
    }

    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
        WINSHIM_SIM_FAULT("IAudioClient::GetBufferSize");
        return ReadInitialized(frames, [](const Stream& s) { return s.bufferFrames; });
    }

    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
        WINSHIM_SIM_FAULT("IAudioClient::GetCurrentPadding");
        return ReadInitialized(frames, [](const Stream& s) {
            if (!s.capture)
                return s.padding;
            UINT32 queued = 0;
            for (const Packet& p : s.packets)
                queued += p.frames;
            return queued;
        });
    }

    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
        WINSHIM_SIM_FAULT("IAudioClient::GetMixFormat");
        if (format == nullptr)
            return E_POINTER;
        std::lock_guard lock(GetWorld().lock);
        if (const HRESULT hr = StreamUsable(*stream_); FAILED(hr))
            return hr;
        const std::vector<std::uint8_t> block = PaddedFormat(stream_->device->config.mixFormat);
        void* copy = CoTaskMemAlloc(block.size());
        if (copy == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(copy, block.data(), block.size());
        *format = static_cast<WAVEFORMATEX*>(copy);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        WINSHIM_SIM_FAULT("IAudioClient::Start");
        std::lock_guard lock(GetWorld().lock);
        Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (!s.initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (s.started)
            return AUDCLNT_E_NOT_STOPPED;
        if ((s.flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0 && s.event == nullptr)
            return AUDCLNT_E_EVENTHANDLE_NOT_SET;
        s.started = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        WINSHIM_SIM_FAULT("IAudioClient::Stop");
        std::lock_guard lock(GetWorld().lock);
        Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (!s.initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (!s.started)
            return S_FALSE;
        s.started = false;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Reset() override {
        WINSHIM_SIM_FAULT("IAudioClient::Reset");
        std::lock_guard lock(GetWorld().lock);
        Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (!s.initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (s.started)
            return AUDCLNT_E_NOT_STOPPED;
        if (s.packetHeld || s.roomHeld)
            return AUDCLNT_E_OUT_OF_ORDER;  // a buffer is still handed out
        s.packets.clear();
        s.padding = 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
        WINSHIM_SIM_FAULT("IAudioClient::SetEventHandle");
        std::lock_guard lock(GetWorld().lock);
        Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (!s.initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if ((s.flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) == 0)
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        if (event == nullptr)
            return E_INVALIDARG;
        s.event = event;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override {
        WINSHIM_SIM_FAULT("IAudioClient::GetService");
        if (service == nullptr)
            return E_POINTER;
        *service = nullptr;
        {
            std::lock_guard lock(GetWorld().lock);
            const Stream& s = *stream_;
            if (const HRESULT hr = StreamUsable(s); FAILED(hr))
                return hr;
            if (!s.initialized)
                return AUDCLNT_E_NOT_INITIALIZED;
            if ((iid == IID_IAudioCaptureClient && !s.capture) ||
                (iid == IID_IAudioRenderClient && s.capture))
                return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        }
        if (iid == IID_IAudioCaptureClient)
            *service = static_cast<IAudioCaptureClient*>(new CaptureClient(stream_));
        else if (iid == IID_IAudioRenderClient)
            *service = static_cast<IAudioRenderClient*>(new RenderClient(stream_));
        else if (iid == IID_IAudioSessionControl)
            *service = NewSessionControl(stream_);
        else
            return E_NOINTERFACE;
        return S_OK;
    }

  private:
    template <class Read>
    HRESULT ReadInitialized(UINT32* out, Read read) {
        if (out == nullptr)
            return E_POINTER;
        std::lock_guard lock(GetWorld().lock);
        const Stream& s = *stream_;
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (!s.initialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        *out = read(s);
        return S_OK;
    }

    // World::lock held.
    static HRESULT Decide(Stream& s,
                          AUDCLNT_SHAREMODE shareMode,
                          DWORD streamFlags,
                          REFERENCE_TIME bufferDuration,
                          const std::vector<std::uint8_t>& format) {
        if (const HRESULT hr = StreamUsable(s); FAILED(hr))
            return hr;
        if (s.initialized)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        if (shareMode != AUDCLNT_SHAREMODE_SHARED)
            return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
        const bool loopback = (streamFlags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
        const bool renderDevice = s.device->config.flow == DataFlow::Render;
        if (loopback && !renderDevice)
            return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        const FormatInfo info = ReadFormat(format);
        std::vector<std::uint8_t> mix = PaddedFormat(s.device->config.mixFormat);
        mix.resize(format.size());  // the header and the cbSize bytes it claims
        if (format != mix || info.blockAlign == 0 || info.sampleRate == 0)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const auto period = s.device->config.period;
        const UINT32 periodFrames =
            static_cast<UINT32>(std::uint64_t{info.sampleRate} * period.count() / 1000);
        if (periodFrames == 0)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const std::uint64_t asked =
            (static_cast<std::uint64_t>(std::max<REFERENCE_TIME>(bufferDuration, 0)) *
                 info.sampleRate +
             9999999) /
            10000000;
        const std::uint64_t periods =
            std::max<std::uint64_t>(1, (asked + periodFrames - 1) / periodFrames);
        s.initialized = true;
        s.capture = loopback || !renderDevice;
        s.flags = streamFlags;
        s.blockAlign = info.blockAlign;
        s.periodFrames = periodFrames;
        s.bufferFrames = static_cast<UINT32>(periods * periodFrames);
        return S_OK;
    }

    const std::shared_ptr<Stream> stream_;
};

}  // namespace

IAudioClient* NewAudioClient(std::shared_ptr<Stream> stream) {
    return new AudioClient(std::move(stream));
}

}  // namespace winshim::sim

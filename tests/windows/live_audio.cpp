// The live-audio tests' view of the private sound server.
#include "live_audio.h"

#include <winsock2.h>

#include <ws2tcpip.h>

#include <initguid.h>  // defines the property key below in this file

#include <functiondiscoverykeys_devpkey.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "twcom.h"
#include "twsampleconverter.h"

namespace live_audio {
namespace {

using Tarnwell::TWComPtr;

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A socket closed on every path.
class Socket {
  public:
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET Get() const { return s_; }
    bool Valid() const { return s_ != INVALID_SOCKET; }

  private:
    SOCKET s_;
};

// Winsock, for as long as the object lives.
class Winsock {
  public:
    Winsock() {
        WSADATA data{};
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (started_)
            WSACleanup();
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    bool Started() const { return started_; }

  private:
    bool started_ = false;
};

// Waits until `s` can be read (or accepted from) before `deadline`.
bool Readable(SOCKET s, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval timeout{static_cast<long>(left.count() / 1000000),
                    static_cast<long>(left.count() % 1000000)};
    return select(0, &set, nullptr, nullptr, &timeout) == 1;
}

// A Unix path as a path of the emulated system, whose drive Z: is the Unix root.
std::wstring ZPath(const char* path) {
    std::wstring z = L"Z:" + Widen(path != nullptr ? path : "");
    std::replace(z.begin(), z.end(), L'/', L'\\');
    return z;
}

bool Checked(const WAVEFORMATEX* format, Tarnwell::PcmFormat& pcm) {
    return format != nullptr && Tarnwell::CheckWaveFormat(format, pcm) == nullptr;
}

Tarnwell::PcmFormat MonoFloat(const Tarnwell::PcmFormat& like) {
    Tarnwell::PcmFormat mono = like;
    mono.format = Tarnwell::SampleFormat::F32;
    mono.channels = 1;
    mono.bytesPerSample = 4;
    mono.validBits = 32;
    mono.channelMask = SPEAKER_FRONT_CENTER;
    return mono;
}

}  // namespace

std::string MissingServer() {
    if (std::getenv("PULSE_SERVER") == nullptr)
        return "PULSE_SERVER is not set (tools/run-tests windows starts the server)";
    for (const char* fifo : {kMicrophoneFifo, kLostMicrophoneFifo})
        if (std::getenv(fifo) == nullptr)
            return std::string(fifo) + " is not set (tools/run-tests windows starts the server)";
    return {};
}

std::vector<Endpoint> ListEndpoints(EDataFlow flow, DWORD states) {
    TWComPtr<IMMDeviceEnumerator> enumerator;
    if (CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IMMDeviceEnumerator, enumerator.ReceiveVoid()) != S_OK)
        return {};
    TWComPtr<IMMDeviceCollection> devices;
    UINT count = 0;
    if (enumerator->EnumAudioEndpoints(flow, states, devices.Receive()) != S_OK ||
        devices->GetCount(&count) != S_OK)
        return {};
    std::vector<Endpoint> endpoints;
    for (UINT i = 0; i < count; ++i) {
        TWComPtr<IMMDevice> device;
        Endpoint endpoint;
        LPWSTR id = nullptr;
        if (devices->Item(i, device.Receive()) != S_OK || device->GetId(&id) != S_OK)
            continue;
        endpoint.id = id;
        CoTaskMemFree(id);
        if (device->GetState(&endpoint.state) != S_OK)
            endpoint.state = 0;
        TWComPtr<IPropertyStore> properties;
        if (device->OpenPropertyStore(STGM_READ, properties.Receive()) == S_OK) {
            PROPVARIANT value;
            PropVariantInit(&value);
            if (properties->GetValue(PKEY_Device_FriendlyName, &value) == S_OK &&
                value.vt == VT_LPWSTR)
                endpoint.name = value.pwszVal;
            PropVariantClear(&value);
        }
        endpoints.push_back(std::move(endpoint));
    }
    return endpoints;
}

std::wstring FindEndpoint(EDataFlow flow, const wchar_t* name) {
    for (const Endpoint& endpoint : ListEndpoints(flow, DEVICE_STATE_ACTIVE))
        if (endpoint.name == name)
            return endpoint.id;
    return {};
}

std::optional<HostResult> RunOnHost(const std::string& command, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    Winsock winsock;
    if (!winsock.Started())
        return std::nullopt;
    Socket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    if (!listener.Valid() ||
        bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener.Get(), 1) != 0 ||
        getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::nullopt;

    // The command goes through the environment, so that it needs no quoting here.
    if (!SetEnvironmentVariableW(L"QORIN_HOST_COMMAND", Widen(command).c_str()))
        return std::nullopt;
    std::wstring line =
        L"/bin/bash -c \"exec >/dev/tcp/127.0.0.1/" + std::to_wstring(ntohs(address.sin_port)) +
        L" 2>&1 </dev/null; eval \\\"$QORIN_HOST_COMMAND\\\"; echo \\\"exit $?\\\"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(L"Z:\\bin\\bash", line.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"QORIN_HOST_COMMAND", nullptr);
    if (!started)
        return std::nullopt;
    // A Unix program comes without handles; close them should wine ever give some.
    Tarnwell::TWScopedHandle processHandle(process.hProcess);
    Tarnwell::TWScopedHandle threadHandle(process.hThread);

    if (!Readable(listener.Get(), deadline))
        return std::nullopt;
    Socket connection(accept(listener.Get(), nullptr, nullptr));
    if (!connection.Valid())
        return std::nullopt;
    std::string output;
    char chunk[4096];
    for (;;) {
        if (!Readable(connection.Get(), deadline))
            return std::nullopt;
        const int n = recv(connection.Get(), chunk, sizeof(chunk), 0);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        output.append(chunk, static_cast<size_t>(n));
    }
    // The last line is the exit status.
    const size_t last = output.rfind("exit ");
    if (last == std::string::npos)
        return std::nullopt;
    HostResult result;
    result.status = std::atoi(output.c_str() + last + 5);
    result.output = output.substr(0, last);
    return result;
}

MicrophoneFeed::MicrophoneFeed(const char* variable)
    : fifo_(CreateFileW(ZPath(std::getenv(variable)).c_str(),
                        GENERIC_WRITE,
                        0,
                        nullptr,
                        OPEN_EXISTING,
                        0,
                        nullptr)) {}

bool MicrophoneFeed::Write(const int16_t* samples, size_t count) {
    const auto* bytes = reinterpret_cast<const BYTE*>(samples);
    size_t left = count * sizeof(int16_t);
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(fifo_.Get(), bytes, static_cast<DWORD>(left), &written, nullptr) ||
            written == 0)
            return false;
        bytes += written;
        left -= written;
    }
    return true;
}

std::vector<float> ToMono(const WAVEFORMATEX* format, const uint8_t* bytes, uint32_t frames) {
    Tarnwell::PcmFormat pcm;
    if (!Checked(format, pcm))
        return {};
    std::vector<float> mono(frames);
    Tarnwell::SampleConverter(pcm, MonoFloat(pcm))
        .Convert(frames, bytes, frames * pcm.FrameBytes(), mono.data(), frames * 4);
    return mono;
}

std::vector<uint8_t> FromMono(const WAVEFORMATEX* format, const std::vector<float>& samples) {
    Tarnwell::PcmFormat pcm;
    if (!Checked(format, pcm))
        return {};
    const auto frames = static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> out(size_t{frames} * pcm.FrameBytes());
    Tarnwell::SampleConverter(MonoFloat(pcm), pcm)
        .Convert(frames, samples.data(), frames * 4, out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace live_audio

// The driver connection shared by the driver endpoints.
#include "sorvadevice.h"

#include <cstring>

#include "tw7logger.h"

namespace Tarnwell {
namespace {

// {1F9B2A19-C266-4E0F-9A32-214A285C24D1}
constexpr GUID kSorvaInterfaceClass = {0x1F9B2A19,
                                       0xC266,
                                       0x4E0F,
                                       {0x9A, 0x32, 0x21, 0x4A, 0x28, 0x5C, 0x24, 0xD1}};

constexpr WORD kChannels = 2;
constexpr DWORD kSampleRate = 48000;
constexpr WORD kBitsPerSample = 16;
constexpr WORD kBlockAlign = kChannels * kBitsPerSample / 8;

}  // namespace

SorvaDevice::~SorvaDevice() = default;

bool SorvaDevice::FindSorvaDeviceID() {
    GUID interfaceClass = kSorvaInterfaceClass;  // the calls take a non-const pointer
    ULONG length = 0;
    CONFIGRET cr = CM_Get_Device_Interface_List_SizeW(&length, &interfaceClass, nullptr,
                                                      CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS || length < 2) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to fetch sorva device interface size");
        return false;
    }
    interfaceList_.assign(length, L'\0');
    cr = CM_Get_Device_Interface_ListW(&interfaceClass, nullptr, interfaceList_.data(), length,
                                       CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to fetch sorva device interface");
        return false;
    }
    return true;
}

HRESULT SorvaDevice::Initialize() {
    if (!FindSorvaDeviceID()) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to find sorva device id");
        return E_FAIL;
    }
    // The list's text up to its first zero is the first path.
    device_.Reset(CreateFileW(interfaceList_.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              captureSide_ ? 0 : FILE_FLAG_OVERLAPPED, nullptr));
    if (!device_.Valid()) {
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to open sorva device", hr);
        return hr;
    }
    auto* block = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (block == nullptr) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to allocate sorva device format",
                E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    std::memset(block, 0, sizeof(WAVEFORMATEX));
    block->wFormatTag = WAVE_FORMAT_PCM;
    block->nChannels = kChannels;
    block->nSamplesPerSec = kSampleRate;
    block->nAvgBytesPerSec = kSampleRate * kBlockAlign;
    block->nBlockAlign = kBlockAlign;
    block->wBitsPerSample = kBitsPerSample;
    block->cbSize = 0;
    format_ = std::make_unique<TWWaveFormat>(block);
    return S_OK;
}

bool SorvaDevice::SetPresenceState(uint32_t mask) {
    if (!device_.Valid())
        return false;
    DWORD returned = 0;
    BOOL ok = FALSE;
    if (captureSide_) {
        ok = DeviceIoControl(device_.Get(), kSorvaPresenceControlCode, &mask, sizeof mask, nullptr,
                             0, &returned, nullptr);
    } else {
        // An overlapped handle needs a record; the request is waited for here.
        TWScopedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (done.Valid()) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = done.Get();
            ok = DeviceIoControl(device_.Get(), kSorvaPresenceControlCode, &mask, sizeof mask,
                                 nullptr, 0, &returned, &overlapped);
            if (!ok && GetLastError() == ERROR_IO_PENDING)
                ok = GetOverlappedResult(device_.Get(), &overlapped, &returned, TRUE);
        }
    }
    if (!ok) {
        TWTRACE(TW_LEVEL_ERROR, L"Unable to set sorva driver present state # mask: %d", mask);
        return false;
    }
    return true;
}

}  // namespace Tarnwell

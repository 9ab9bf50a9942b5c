// The nine exported functions. Each is an exception firewall around the work in twlifecycle.h:
// no exception leaves the library, null strings read as empty ones.
#define TARNWELL_BUILDING_LIBRARY
#include <tarnwell/tarnwell.h>

#include <memory>
#include <new>
#include <string>

#include "tw7logger.h"
#include "twcpu.h"
#include "twglobals.h"
#include "twlifecycle.h"
#include "twmsg.h"

namespace {

using namespace Tarnwell;

std::wstring Copy(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

const wchar_t* StateWord(bool state) {
    return state ? L"true" : L"false";
}

// Runs a request export's work; an exception (out of memory) is reported as its HRESULT.
template <class Work>
HRESULT Guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace

extern "C" {

TARNWELL_API TarnwellResult Initialize(const wchar_t* modelsConfig,
                                       const wchar_t* modelsFolder,
                                       TarnwellNotifyCallback callback) {
    return Guarded([&] {
        return StartEngine(
            std::make_shared<TWInitReqMessage>(Copy(modelsConfig), Copy(modelsFolder), callback));
    });
}

TARNWELL_API void Destroy(void) {
    try {
        StopEngine();
    } catch (...) {
        // Only the wait on a condition can throw here; the engine has stayed in its slot.
    }
}

TARNWELL_API TarnwellResult SessionSetDevice(int direction,
                                             int sessionId,
                                             const wchar_t* deviceId) {
    return Guarded([&] {
        auto request = std::make_shared<TWSessSetDeviceReqMsg>(
            static_cast<uint32_t>(direction), static_cast<uint32_t>(sessionId), Copy(deviceId));
        const HRESULT hr = PostRequest(request, L"SessionSetDevice -> engine not initialize");
        if (hr == S_OK) {
            TWTRACE(TW_LEVEL_DEBUG,
                    L"Tarnwell::SessionSetDevice: direction: %s, sID: %d, devID: %s",
                    DirectionWord(request->direction), sessionId, request->deviceId.c_str());
        }
        return hr;
    });
}

TARNWELL_API TarnwellResult RecordSession(int direction,
                                          int sessionId,
                                          const wchar_t* deviceId,
                                          const wchar_t* sourcePath,
                                          const wchar_t* beforePath,
                                          const wchar_t* afterPath) {
    return Guarded([&] {
        auto request = std::make_shared<TWRecSessReqMsg>(
            static_cast<uint32_t>(direction), static_cast<uint32_t>(sessionId), Copy(deviceId),
            Copy(sourcePath), Copy(beforePath), Copy(afterPath));
        const HRESULT hr = PostRequest(request, L"RecordSession -> engine not initialize");
        if (hr == S_OK) {
            TWTRACE(TW_LEVEL_DEBUG, L"Tarnwell::RecordSession: direction: %s, sID: %d, devID: %s",
                    DirectionWord(request->direction), sessionId, request->deviceId.c_str());
        }
        return hr;
    });
}

TARNWELL_API TarnwellResult SessionRelease(int direction, int sessionId) {
    return Guarded([&] {
        const HRESULT hr =
            PostRequest(std::make_shared<TWSessReleaseReqMsg>(static_cast<uint32_t>(direction),
                                                              static_cast<uint32_t>(sessionId)),
                        L"SessionRelease -> engine not initialize");
        if (hr == S_OK) {
            TWTRACE(TW_LEVEL_DEBUG, L"Tarnwell::SessionRelease: direction: %s, sID: %d ",
                    DirectionWord(static_cast<uint32_t>(direction)), sessionId);
        }
        return hr;
    });
}

TARNWELL_API TarnwellResult SetActivityState(int direction, bool active) {
    return Guarded([&] {
        const HRESULT hr = PostRequest(
            std::make_shared<TWSetActivityStateReqMsg>(static_cast<uint32_t>(direction), active),
            L"SetActivityState -> engine not initialize");
        if (hr == S_OK) {
            TWTRACE(TW_LEVEL_DEBUG, L"Tarnwell::SetActivityState: direction: %s, state: %s",
                    DirectionWord(static_cast<uint32_t>(direction)), StateWord(active));
        }
        return hr;
    });
}

TARNWELL_API TarnwellResult SetFeatureState(int direction, uint32_t feature, bool enabled) {
    return Guarded([&] {
        const HRESULT hr = PostRequest(std::make_shared<TWSetFeatureStateReqMsg>(
                                           static_cast<uint32_t>(direction), feature, enabled),
                                       L"SetFeatureState -> engine not initialize");
        if (hr == S_OK) {
            TWTRACE(TW_LEVEL_DEBUG,
                    L"Tarnwell::SetFeatureState: direction: %s, feature: 0x%x,  state: %s",
                    DirectionWord(static_cast<uint32_t>(direction)), feature, StateWord(enabled));
        }
        return hr;
    });
}

TARNWELL_API bool IsRunningOnVM(void) {
    return IsHypervisorPresent();
}

TARNWELL_API int GetStreamActivityLevel(int direction) {
    const auto& level = IsInbound(static_cast<uint32_t>(direction)) ? g_inboundActivityLevel
                                                                    : g_outboundActivityLevel;
    return level.load(std::memory_order_relaxed);
}

}  // extern "C"

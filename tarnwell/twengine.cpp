#include "twengine.h"

#include <qorin/qorin.h>

#include "modelsmanager.h"
#include "sdksessionprovider.h"
#include "streamendpoints.h"
#include "streammanagerparts.h"
#include "tw7logger.h"
#include "twglobals.h"

namespace Tarnwell {

namespace {

constexpr const wchar_t* kTextInitialized = L"Initialized";
constexpr const wchar_t* kTextProviderFailed = L"Unable to initialize the SDK sessions provider";

void IgnoreNotification(uint32_t, uint32_t, HRESULT, const wchar_t*) {}

}  // namespace

TWEngine::TWEngine() = default;

TWEngine::~TWEngine() {
    // No handler runs after this returns: the managers can go.
    Stop(std::make_shared<TWErrMsg>(kInternalShutdown, kTextSuspending, 0));
    inbound_.reset();
    outbound_.reset();
    g_modelsManager.reset();
    Qorin_Destroy();
}

void TWEngine::OnInitialize(const std::wstring& modelsConfig,
                            const std::wstring& modelsFolder,
                            NotifyCallback callback) {
    TWTRACE(TW_LEVEL_INFO, L"Initialize engine # models config(folder): %s(%s)",
            modelsConfig.c_str(), modelsFolder.c_str());
    callback_ = callback != nullptr ? callback : &IgnoreNotification;
    outbound_ = std::make_shared<OutboundStreamManager>(callback_,
                                                        MakeStreamManagerParts(FactoryEndpoints()));
    inbound_ = std::make_shared<InboundStreamManager>(callback_,
                                                      MakeStreamManagerParts(FactoryEndpoints()));
    const HRESULT hr = SDKSessionProvider::Initialize(modelsConfig, modelsFolder);
    if (hr == S_OK)
        callback_(0, kNotifyInitialized, S_OK, kTextInitialized);
    else
        NotifyOnError(hr, kTextProviderFailed);
}

void TWEngine::NotifyOnError(HRESULT hr, const wchar_t* description) {
    TWTRACE(TW_LEVEL_INFO, L"Send external notification # sid: %d, hr: 0x%x, type: %d, desc: %s", 0,
            hr, kNotifyInitFailed, description);
    callback_(0, kNotifyInitFailed, hr, description);
}

std::shared_ptr<StreamManager> TWEngine::ManagerOf(uint32_t direction) const {
    return IsInbound(direction) ? inbound_ : outbound_;
}

// A request before the initialisation request cannot reach a handler (the queue keeps posting
// order), so a missing manager only means that the initialisation itself failed to build it.
void TWEngine::OnSessionSetDevice(uint32_t direction,
                                  uint32_t sessionId,
                                  const std::wstring& deviceId) {
    if (const auto manager = ManagerOf(direction))
        manager->ResetWorkingDevice(sessionId, deviceId);
}

void TWEngine::OnRecordSession(uint32_t direction,
                               uint32_t sessionId,
                               const std::wstring& deviceId,
                               const std::wstring& sourcePath,
                               const std::wstring& beforePath,
                               const std::wstring& afterPath) {
    if (const auto manager = ManagerOf(direction))
        manager->RecordDevice(sessionId, deviceId, sourcePath, beforePath, afterPath);
}

void TWEngine::OnSessionRelease(uint32_t direction, uint32_t sessionId) {
    if (const auto manager = ManagerOf(direction))
        manager->Destroy(sessionId);
}

void TWEngine::OnSetActivityState(uint32_t direction, bool active) {
    if (const auto manager = ManagerOf(direction))
        manager->SetStreamActivityState(active);
}

void TWEngine::OnSetFeatureState(uint32_t direction, uint32_t feature, bool enabled) {
    if (const auto manager = ManagerOf(direction))
        manager->SetFeatureState(feature, enabled);
}

void TWEngine::OnInternalError(uint32_t sessionId,
                               uint32_t code,
                               const std::wstring& description,
                               uint64_t sequence) {
    TWTRACE(TW_LEVEL_INFO, L"Internal notification for session [%d] 0x%08x (%s)", sessionId, code,
            description.c_str());
    if (code == kInternalShutdown) {
        // Also reached before the initialisation request ran (Destroy at once after
        // Initialize): then there is no manager to end.
        if (inbound_)
            inbound_->Destroy(0);
        if (outbound_)
            outbound_->Destroy(0);
        return;
    }
    const std::shared_ptr<StreamManager> manager = ManagerOf(InternalErrorDirection(code));
    switch (code) {
        case 0x200:
        case 0x300:
        case 0x20000:
        case 0x30000:
            if (manager)
                manager->Disconnecting(sessionId, sequence);
            return;
        case 0x400:
        case 0x500:
        case 0x40000:
        case 0x50000:
            if (manager)
                manager->Reload(sessionId, sequence);
            return;
        case 0x600:
        case 0x60000:
            if (manager)
                manager->Recovering(sessionId, sequence);
            return;
        case 0x700:
        case 0x70000:
            // A duck of a session released or replaced since is not the host's concern.
            if (manager && callback_ != nullptr &&
                manager->IsDuckOfLiveSession(sessionId, sequence)) {
                callback_(sessionId, StreamNotificationType(8, InternalErrorDirection(code)), S_OK,
                          description.c_str());
            }
            return;
        case 0x100:
        case 0x10000:
            if (manager)
                manager->RecordingFailed(sessionId, sequence);
            return;
        default:
            TWTRACE(TW_LEVEL_WARNING,
                    L"Unhandled internal error for session (%d), error: 0x%08x (%s)", sessionId,
                    code, description.c_str());
            return;
    }
}

}  // namespace Tarnwell

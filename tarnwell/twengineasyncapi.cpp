#include "twengineasyncapi.h"

#include <exception>

#include "tw7logger.h"

namespace Tarnwell {

TWEngineAsyncAPI::~TWEngineAsyncAPI() = default;

void TWEngineAsyncAPI::OnMsg(std::shared_ptr<TWMsgBase> message) {
    try {
        // Every queued message is a TWMsg; the casts are checked all the same, and a message whose
        // class does not match its category or type id counts as unknown.
        const auto* msg = dynamic_cast<const TWMsg*>(message.get());
        if (msg == nullptr)
            return;
        const uint32_t category = msg->GetCategory();
        if (category == kMsgCategoryError) {
            if (const auto* err = dynamic_cast<const TWErrMsg*>(msg)) {
                OnInternalError(err->sessionId, err->code, err->description, err->sequence);
                return;
            }
            TWTRACE(TW_LEVEL_ERROR, L"Unknown message %d (%d)", category, -1);
            return;
        }
        const auto* req = dynamic_cast<const TWReqMsg*>(msg);
        const uint32_t type = req != nullptr ? req->type : static_cast<uint32_t>(-1);
        switch (type) {
            case kReqInitialize:
                if (const auto* m = dynamic_cast<const TWInitReqMessage*>(req)) {
                    OnInitialize(m->modelsConfig, m->modelsFolder, m->callback);
                    return;
                }
                break;
            case kReqSessionSetDevice:
                if (const auto* m = dynamic_cast<const TWSessSetDeviceReqMsg*>(req)) {
                    OnSessionSetDevice(m->direction, m->sessionId, m->deviceId);
                    return;
                }
                break;
            case kReqRecordSession:
                if (const auto* m = dynamic_cast<const TWRecSessReqMsg*>(req)) {
                    OnRecordSession(m->direction, m->sessionId, m->deviceId, m->sourcePath,
                                    m->beforePath, m->afterPath);
                    return;
                }
                break;
            case kReqSessionRelease:
                if (const auto* m = dynamic_cast<const TWSessReleaseReqMsg*>(req)) {
                    OnSessionRelease(m->direction, m->sessionId);
                    return;
                }
                break;
            case kReqSetActivityState:
                if (const auto* m = dynamic_cast<const TWSetActivityStateReqMsg*>(req)) {
                    OnSetActivityState(m->direction, m->active);
                    return;
                }
                break;
            case kReqSetFeatureState:
                if (const auto* m = dynamic_cast<const TWSetFeatureStateReqMsg*>(req)) {
                    OnSetFeatureState(m->direction, m->feature, m->enabled);
                    return;
                }
                break;
            default:
                break;
        }
        TWTRACE(TW_LEVEL_ERROR, L"Unknown message %d (%d)", category, type);
    } catch (const std::exception& e) {
        TWTRACE(TW_LEVEL_ERROR, L"Exception while dispathning engine async request %S", e.what());
    } catch (...) {
        TWTRACE(TW_LEVEL_ERROR, L"Unknown exception while dispathning engine async request");
    }
}

}  // namespace Tarnwell

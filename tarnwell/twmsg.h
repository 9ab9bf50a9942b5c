// The messages of the engine's queue: requests from the exports and internal notifications.
//
// Every message is made as a shared object, complete, before it is posted, and never changes
// afterwards; the poster, the queue and the dispatcher share it. Any thread may build one.
#pragma once

#include <cstdint>
#include <string>

#include "twtypes.h"

namespace Tarnwell {

// Categories answered by TWMsg::GetCategory().
inline constexpr uint32_t kMsgCategoryRequest = 0;
inline constexpr uint32_t kMsgCategoryError = 1;

// Request type ids of TWReqMsg::type.
enum TWReqType : uint32_t {
    kReqInitialize = 0,
    kReqSessionSetDevice = 1,
    kReqRecordSession = 2,
    kReqSessionRelease = 3,
    kReqSetActivityState = 4,
    kReqSetFeatureState = 5,
};

class TWMsgBase {
  public:
    virtual ~TWMsgBase() = default;
};

class TWMsg : public TWMsgBase {
  public:
    virtual uint32_t GetCategory() const = 0;
};

// Numbers of internal notifications, in the order they were made (1, 2, ...; 0 is never used).
// A stream manager keeps the number current when it built a session and takes an event stamped
// with that number or a lower one as one about an earlier session. Any thread.
uint64_t NextNotificationSequence();
uint64_t CurrentNotificationSequence();

// An internal notification (NotifyInternalError) or the engine's final "Suspending" message. Each
// is stamped with the next notification number when it is made, that is when it is posted.
class TWErrMsg : public TWMsg {
  public:
    TWErrMsg(uint32_t code, std::wstring description, uint32_t sessionId)
        : code(code),
          description(std::move(description)),
          sessionId(sessionId),
          sequence(NextNotificationSequence()) {}
    uint32_t GetCategory() const override { return kMsgCategoryError; }

    const uint32_t code;  // an InternalErrorCode
    const std::wstring description;
    const uint32_t sessionId;
    const uint64_t sequence;
};

class TWReqMsg : public TWMsg {
  public:
    explicit TWReqMsg(uint32_t type) : type(type) {}
    uint32_t GetCategory() const override { return kMsgCategoryRequest; }

    const uint32_t type;  // a TWReqType
};

class TWInitReqMessage : public TWReqMsg {
  public:
    TWInitReqMessage(std::wstring modelsConfig, std::wstring modelsFolder, NotifyCallback callback)
        : TWReqMsg(kReqInitialize),
          modelsConfig(std::move(modelsConfig)),
          modelsFolder(std::move(modelsFolder)),
          callback(callback) {}

    const std::wstring modelsConfig;
    const std::wstring modelsFolder;
    const NotifyCallback callback;
};

class TWDirReqMsg : public TWReqMsg {
  public:
    TWDirReqMsg(uint32_t type, uint32_t direction) : TWReqMsg(type), direction(direction) {}

    const uint32_t direction;  // a StreamDirection
};

class TWSessReqMsg : public TWDirReqMsg {
  public:
    TWSessReqMsg(uint32_t type, uint32_t direction, uint32_t sessionId)
        : TWDirReqMsg(type, direction), sessionId(sessionId) {}

    const uint32_t sessionId;
};

class TWSessSetDeviceReqMsg : public TWSessReqMsg {
  public:
    TWSessSetDeviceReqMsg(uint32_t direction, uint32_t sessionId, std::wstring deviceId)
        : TWSessSetDeviceReqMsg(kReqSessionSetDevice, direction, sessionId, std::move(deviceId)) {}

    const std::wstring deviceId;

  protected:
    TWSessSetDeviceReqMsg(uint32_t type,
                          uint32_t direction,
                          uint32_t sessionId,
                          std::wstring deviceId)
        : TWSessReqMsg(type, direction, sessionId), deviceId(std::move(deviceId)) {}
};

class TWRecSessReqMsg : public TWSessSetDeviceReqMsg {
  public:
    TWRecSessReqMsg(uint32_t direction,
                    uint32_t sessionId,
                    std::wstring deviceId,
                    std::wstring sourcePath,
                    std::wstring beforePath,
                    std::wstring afterPath)
        : TWSessSetDeviceReqMsg(kReqRecordSession, direction, sessionId, std::move(deviceId)),
          sourcePath(std::move(sourcePath)),
          beforePath(std::move(beforePath)),
          afterPath(std::move(afterPath)) {}

    const std::wstring sourcePath;
    const std::wstring beforePath;
    const std::wstring afterPath;
};

class TWSessReleaseReqMsg : public TWSessReqMsg {
  public:
    TWSessReleaseReqMsg(uint32_t direction, uint32_t sessionId)
        : TWSessReqMsg(kReqSessionRelease, direction, sessionId) {}
};

class TWSetActivityStateReqMsg : public TWDirReqMsg {
  public:
    TWSetActivityStateReqMsg(uint32_t direction, bool active)
        : TWDirReqMsg(kReqSetActivityState, direction), active(active) {}

    const bool active;
};

class TWSetFeatureStateReqMsg : public TWDirReqMsg {
  public:
    TWSetFeatureStateReqMsg(uint32_t direction, uint32_t feature, bool enabled)
        : TWDirReqMsg(kReqSetFeatureState, direction), feature(feature), enabled(enabled) {}

    const uint32_t feature;
    const bool enabled;
};

}  // namespace Tarnwell

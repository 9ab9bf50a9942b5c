// Decoding of queued messages into calls of the engine's handlers.
//
// TWEngineAsyncAPI is the engine's message queue (privately: only posting is public) together with
// OnMsg, which turns each message into one handler call. The engine implements the handlers; they
// run on the dispatcher thread, one at a time, and receive references to strings inside the
// message, valid until the handler returns.
#pragma once

#include <memory>
#include <string>

#include "twmsgqueue.h"

namespace Tarnwell {

class TWEngineAsyncAPI : private TWMsgQueue {
  public:
    ~TWEngineAsyncAPI() override;

    using TWMsgQueue::DispatcherId;
    using TWMsgQueue::GetInbox;
    using TWMsgQueue::OnDispatcherThread;
    using TWMsgQueue::Post;

    // Dispatcher thread. Calls the handler of the message's category and request type; traces
    // an unknown type and every exception of a handler, and never lets one out.
    void OnMsg(std::shared_ptr<TWMsgBase> message) override;

  protected:
    TWEngineAsyncAPI() = default;

    // The most derived destructor stops the queue through this (see TWMsgQueue).
    using TWMsgQueue::Stop;

    virtual void OnInitialize(const std::wstring& modelsConfig,
                              const std::wstring& modelsFolder,
                              NotifyCallback callback) = 0;
    virtual void OnSessionSetDevice(uint32_t direction,
                                    uint32_t sessionId,
                                    const std::wstring& deviceId) = 0;
    virtual void OnRecordSession(uint32_t direction,
                                 uint32_t sessionId,
                                 const std::wstring& deviceId,
                                 const std::wstring& sourcePath,
                                 const std::wstring& beforePath,
                                 const std::wstring& afterPath) = 0;
    virtual void OnSessionRelease(uint32_t direction, uint32_t sessionId) = 0;
    virtual void OnSetActivityState(uint32_t direction, bool active) = 0;
    virtual void OnSetFeatureState(uint32_t direction, uint32_t feature, bool enabled) = 0;
    // `sequence` is the notification's number (TWErrMsg), for the stream managers.
    virtual void OnInternalError(uint32_t sessionId,
                                 uint32_t code,
                                 const std::wstring& description,
                                 uint64_t sequence) = 0;
};

}  // namespace Tarnwell

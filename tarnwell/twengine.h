// The engine: the message queue's handlers, the two stream managers and the host callback.
//
// The exports make one engine per Initialize and destroy it in Destroy. Its dispatcher thread runs
// every handler: the initialisation request (creates the managers, initialises the session
// provider and tells the host), the five requests (each handed to the manager of its direction)
// and the internal notifications (routed by code). The destructor stops the queue first, so no
// handler runs while the members go, then releases the managers, the models configuration and
// the noise-suppression library's state.
//
// Threads: construction and destruction on a host thread (the destroying thread must not be the
// engine's own dispatcher, a poller or a stream worker: each of them is joined here); every
// handler on the dispatcher thread. Ownership: the engine owns its managers; the exports own the
// engine.
#pragma once

#include <memory>
#include <string>

#include "cmnutils.h"
#include "streammanager.h"
#include "twengineasyncapi.h"
#include "twtypes.h"

namespace Tarnwell {

class TWEngine : public TWEngineAsyncAPI, private CmnUtils::NonCopyMovable {
  public:
    // Starts the dispatcher thread; no manager exists until the initialisation request runs.
    TWEngine();
    // Stops the queue with the final "Suspending" message, then releases the inbound and the
    // outbound manager, the models configuration and the library's state.
    ~TWEngine() override;

    // True on this engine's dispatcher thread (a host callback runs there), and that thread's
    // id. Any thread, while the engine is not being destroyed.
    using TWEngineAsyncAPI::DispatcherId;
    using TWEngineAsyncAPI::OnDispatcherThread;

  protected:
    void OnInitialize(const std::wstring& modelsConfig,
                      const std::wstring& modelsFolder,
                      NotifyCallback callback) override;
    void OnSessionSetDevice(uint32_t direction,
                            uint32_t sessionId,
                            const std::wstring& deviceId) override;
    void OnRecordSession(uint32_t direction,
                         uint32_t sessionId,
                         const std::wstring& deviceId,
                         const std::wstring& sourcePath,
                         const std::wstring& beforePath,
                         const std::wstring& afterPath) override;
    void OnSessionRelease(uint32_t direction, uint32_t sessionId) override;
    void OnSetActivityState(uint32_t direction, bool active) override;
    void OnSetFeatureState(uint32_t direction, uint32_t feature, bool enabled) override;
    void OnInternalError(uint32_t sessionId,
                         uint32_t code,
                         const std::wstring& description,
                         uint64_t sequence) override;

  private:
    // Tells the host that initialisation failed (type 1) with `hr`.
    void NotifyOnError(HRESULT hr, const wchar_t* description);
    // The manager of a request's direction, or of an internal code; empty before initialisation.
    std::shared_ptr<StreamManager> ManagerOf(uint32_t direction) const;

    // Written by OnInitialize on the dispatcher and by the destructor once the dispatcher has
    // ended; read by the handlers only.
    std::shared_ptr<StreamManager> inbound_;
    std::shared_ptr<StreamManager> outbound_;
    NotifyCallback callback_ = nullptr;
};

}  // namespace Tarnwell

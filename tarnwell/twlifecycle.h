// Starting and stopping the engine, and posting requests to it: the work behind the exports
// Initialize, Destroy and the five request exports (tarnwell.cpp adds only their exception
// firewall and traces).
//
// Threads: any host thread, also a host callback on the engine's dispatcher thread. Every
// function takes g_apiMutex; none holds it while an engine is destroyed, so a thread that the
// teardown waits for (a poller, a notification thread, the dispatcher) never waits for the
// destroying thread. Ownership: g_engine holds the only reference to the engine; a request is
// posted while g_apiMutex is held, so the last reference is always dropped by StopEngine.
#pragma once

#include <memory>

#include "twmsg.h"
#include "twplatform.h"
#include "twtypes.h"

namespace Tarnwell {

// Creates the tracer and the engine, stores the engine and its inbox and posts `initRequest`
// (a TWInitReqMessage). S_OK; E_UNEXPECTED when an engine exists, or at once when called on the
// dispatcher of an engine whose teardown is pending. Waits for a teardown under way. The first
// call pins the library: from then on it is never unloaded. Throws std::bad_alloc or
// std::system_error; no engine is left then.
HRESULT StartEngine(std::shared_ptr<TWMsgBase> initRequest);

// Takes the engine out of its slot, empties the inbox, destroys the engine and releases the
// tracer (also without an engine). Waits for a teardown under way first. On the engine's own
// dispatcher (a host callback) the teardown goes to the reaper thread and this returns at once;
// on the dispatcher of an engine whose teardown is pending (started by a host thread or by an
// earlier callback) it does nothing and returns at once.
void StopEngine();

// Posts a request at the back of the engine's queue while g_apiMutex is held. S_OK; E_PENDING
// without an engine, after the level-4 trace "<noEngineText>, hr: 0x8000000a".
HRESULT PostRequest(std::shared_ptr<TWMsgBase> request, const wchar_t* noEngineText);

}  // namespace Tarnwell

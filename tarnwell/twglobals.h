// Process globals of the stream engine and the internal notification entry.
//
// Globals (namespace Tarnwell, none visible outside the library):
//   g_engine                 the engine; set by Initialize, cleared by Destroy, under g_apiMutex
//   g_engineInbox            the engine's message inbox, what NotifyInternalError posts to (below)
//   g_inboundActivityLevel,
//   g_outboundActivityLevel  0 to 10; one writer each (the direction's stream worker), read by
//                            GetStreamActivityLevel; relaxed atomic loads and stores
//   g_modelsManager          the models configuration; created by the session provider on the
//                            dispatcher thread, deleted by the engine's destruction
//   kNCWaveFormat            the working format (16 kHz mono float), built at load, never changed
// The tracer's own slot, g_logger with g_loggerMutex, is declared in tw7logger.h.
//
// None of them is destroyed at unload or at process exit (twprocesslifetime.h): an engine that
// the host did not destroy is left to the process with its threads, which may still use them.
//
// Lock order: g_apiMutex before g_loggerMutex and before the queue's mutex. NotifyInternalError
// takes neither g_apiMutex nor any lock that is held while an engine is torn down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "cmnutils.h"
#include "twplatform.h"
#include "twsharedslot.h"
#include "twtypes.h"

namespace Tarnwell {

class TWEngine;       // the engine; only shared pointers to it are held here
class TWMsgInbox;     // twmsgqueue.h
class ModelsManager;  // modelsmanager.h

// Owner of one wave-format block from the COM task allocator (possibly the head of a
// WAVEFORMATEXTENSIBLE), freed with it. Endpoints own the one of their format and lend it out;
// readers on any thread read it through `format` and never change it.
class TWWaveFormat : public CmnUtils::NonCopyMovable {
  public:
    // Takes ownership of a block from CoTaskMemAlloc (or the audio client's mix format).
    explicit TWWaveFormat(WAVEFORMATEX* block) : format(block) {}
    virtual ~TWWaveFormat();

    WAVEFORMATEX* const format;
};

extern std::mutex& g_apiMutex;
extern std::shared_ptr<TWEngine>& g_engine;

// The inbox of the engine in g_engine. Initialize stores the engine's inbox here right after it
// stores the engine; Destroy empties it before it releases the engine. It holds no reference to
// the engine, so a notification in flight neither keeps the engine alive nor waits for its
// teardown; one posted after the engine's queue is gone is refused.
extern SharedSlot<TWMsgInbox>& g_engineInbox;

// The teardown of the engine last taken out of g_engine (twlifecycle.h), guarded by g_apiMutex.
// From the moment Destroy takes the engine out until the engine and the tracer are gone,
// `underWay` is set: Initialize (and another Destroy) wait for `ended`, so no second engine
// starts before the first has torn down the library and the models configuration. The teardown
// joins the engine's dispatcher, where the host callback runs; `dispatcher` names that thread
// meanwhile, so that a Destroy or an Initialize it calls returns at once instead of waiting for
// the teardown that waits for it. A Destroy called by a host callback hands the teardown to
// `reaper`.
struct EngineTeardown {
    bool underWay = false;
    std::thread::id dispatcher;            // the dispatcher of the engine being torn down
    std::shared_ptr<TWEngine> handedOver;  // the engine, until the reaper takes it
    std::thread reaper;                    // joined by the next Initialize or Destroy
    std::condition_variable ended;
};
extern EngineTeardown& g_teardown;

extern std::atomic<int32_t> g_inboundActivityLevel;
extern std::atomic<int32_t> g_outboundActivityLevel;

extern std::unique_ptr<ModelsManager>& g_modelsManager;

extern const std::shared_ptr<TWWaveFormat>& kNCWaveFormat;

// Hands an internal event to the engine: posts TWErrMsg {code, description, sessionId} at the
// front of its queue. True when queued; false when there is no engine (or its queue is gone).
// Any thread: operating-system notification threads, pollers, the dispatcher itself. Never calls
// the host, never waits for the dispatcher, for g_apiMutex or for an engine being torn down.
// `description` is copied (null reads as empty).
bool NotifyInternalError(uint32_t sessionId, uint32_t code, const wchar_t* description);

}  // namespace Tarnwell

#include "twlifecycle.h"

#include <utility>

#include "tw7logger.h"
#include "twcom.h"
#include "twengine.h"
#include "twglobals.h"

namespace Tarnwell {

namespace {

// Under g_apiMutex. True when this thread is the dispatcher of the engine whose teardown is
// pending, whoever started it (a host thread or a host callback on this very dispatcher): it must
// not wait, the teardown waits for it.
bool OnPendingDispatcher() {
    return g_teardown.underWay && g_teardown.dispatcher == std::this_thread::get_id();
}

// Under g_apiMutex: waits until no teardown is under way and joins a reaper that has finished.
void AwaitTeardown(std::unique_lock<std::mutex>& lock) {
    g_teardown.ended.wait(lock, [] { return !g_teardown.underWay; });
    if (g_teardown.reaper.joinable())
        g_teardown.reaper.join();  // it has left the mutex and only ends its thread now
}

// Under g_apiMutex: the end of a teardown.
void EndTeardown() {
    TW7Logger::ReleaseInstance();
    g_teardown.underWay = false;
    g_teardown.dispatcher = std::thread::id();
    g_teardown.ended.notify_all();
}

// Under g_apiMutex: keeps this library loaded until the process ends, from the first Initialize
// on. A host that unloads the library without Destroy leaves an engine whose threads run the
// library's code, and the unload cannot wait for them: the loader's lock is held there (on
// Windows a thread that ends needs it; on Linux a thread's first thread_local with a destructor
// does). Pinned, the library is never unloaded, and at process exit it leaves such an engine to
// the process (twprocesslifetime.h). A failure is traced; everything else works as before.
void PinLibrary() {
    static bool pinned = false;  // guarded by g_apiMutex
    if (pinned)
        return;
    HMODULE module = nullptr;
    pinned =
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&g_teardown), &module) != FALSE;
    if (!pinned) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, error: %u", L"Unable to keep the engine library loaded",
                static_cast<uint32_t>(GetLastError()));
    }
}

// The reaper thread: destroys an engine that a host callback let go on its dispatcher.
void Reap() {
    std::shared_ptr<TWEngine> engine;
    {
        std::lock_guard lock(g_apiMutex);
        engine = std::move(g_teardown.handedOver);
    }
    {
        const TWComApartment com;  // the sessions release their endpoints here
        engine.reset();            // joins the dispatcher once its handler has returned
    }
    std::lock_guard lock(g_apiMutex);
    EndTeardown();
}

}  // namespace

HRESULT StartEngine(std::shared_ptr<TWMsgBase> initRequest) {
    std::unique_lock lock(g_apiMutex);
    if (OnPendingDispatcher())
        return E_UNEXPECTED;
    AwaitTeardown(lock);
    if (g_engine)
        return E_UNEXPECTED;
    TW7Logger::CreateInstance();
    PinLibrary();
    auto engine = std::make_shared<TWEngine>();
    // Nothing after the post can fail: once queued, the request runs on a stored engine. A failed
    // post destroys the engine here; its dispatcher has run nothing and calls no export.
    engine->Post(std::move(initRequest), false);
    g_engine = std::move(engine);
    g_engineInbox.store(g_engine->GetInbox());
    TWTRACE(TW_LEVEL_INFO, L"Tarnwell initializing");
    return S_OK;
}

void StopEngine() {
    std::unique_lock lock(g_apiMutex);
    if (OnPendingDispatcher())
        return;  // a callback during its engine's teardown: that teardown is joining this thread
    AwaitTeardown(lock);
    std::shared_ptr<TWEngine> engine = std::exchange(g_engine, nullptr);
    g_engineInbox.store(nullptr);
    if (!engine) {
        TW7Logger::ReleaseInstance();
        return;
    }
    g_teardown.underWay = true;
    g_teardown.dispatcher = engine->DispatcherId();
    if (engine->OnDispatcherThread()) {
        // A host callback: this thread cannot join itself. The reaper destroys the engine once
        // the callback's handler has returned.
        // The reference goes through the slot, so that none is ever dropped on this thread.
        g_teardown.handedOver = std::move(engine);
        try {
            g_teardown.reaper = std::thread(Reap);
            return;
        } catch (...) {
            // No thread: the engine stays in place, for a Destroy from a host thread.
            TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable to start the engine teardown",
                    E_FAIL);
            g_engine = std::move(g_teardown.handedOver);
            g_engineInbox.store(g_engine->GetInbox());
            g_teardown.underWay = false;
            g_teardown.dispatcher = std::thread::id();
            g_teardown.ended.notify_all();
            return;
        }
    }
    lock.unlock();
    engine.reset();  // joins the dispatcher and the pollers, with no lock held
    lock.lock();
    EndTeardown();
}

HRESULT PostRequest(std::shared_ptr<TWMsgBase> request, const wchar_t* noEngineText) {
    std::lock_guard lock(g_apiMutex);
    if (!g_engine) {
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", noEngineText, E_PENDING);
        return E_PENDING;
    }
    g_engine->Post(std::move(request), false);
    return S_OK;
}

}  // namespace Tarnwell

#include "twglobals.h"

#include <new>

#include "modelsmanager.h"
#include "tw7logger.h"
#include "twmsgqueue.h"

namespace Tarnwell {

// All process globals are defined here, in this order, so that their destruction at unload runs
// in a known order: the unload guard below releases the engine while everything it uses is still
// in place.

SharedSlot<TW7Logger> g_logger;
std::mutex g_loggerMutex;

std::mutex g_apiMutex;
std::shared_ptr<TWEngine> g_engine;
SharedSlot<TWMsgInbox> g_engineInbox;

std::atomic<int32_t> g_inboundActivityLevel{0};
std::atomic<int32_t> g_outboundActivityLevel{0};

std::unique_ptr<ModelsManager> g_modelsManager;

TWWaveFormat::~TWWaveFormat() {
    CoTaskMemFree(format);
}

namespace {

std::shared_ptr<TWWaveFormat> MakeWorkingFormat() {
    auto* block = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    if (block == nullptr)
        throw std::bad_alloc();
    block->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    block->Format.nChannels = 1;
    block->Format.nSamplesPerSec = 16000;
    block->Format.nAvgBytesPerSec = 64000;
    block->Format.nBlockAlign = 4;
    block->Format.wBitsPerSample = 32;
    block->Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    block->Samples.wValidBitsPerSample = 32;
    block->dwChannelMask = SPEAKER_FRONT_CENTER;
    block->SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    try {
        return std::make_shared<TWWaveFormat>(&block->Format);
    } catch (...) {
        CoTaskMemFree(block);
        throw;
    }
}

// At unload, releases what the host left: the engine first (its teardown still finds the tracer,
// the models configuration and the working format), then the models configuration. The working
// format and the tracer's slot go after it.
struct UnloadGuard {
    ~UnloadGuard() {
        std::shared_ptr<TWEngine> engine;
        {
            std::lock_guard lock(g_apiMutex);
            g_engineInbox.store(nullptr);
            engine.swap(g_engine);
        }
        engine.reset();
        g_modelsManager.reset();
    }
};

}  // namespace

const std::shared_ptr<TWWaveFormat> kNCWaveFormat = MakeWorkingFormat();

const UnloadGuard g_unloadGuard;

namespace {
std::atomic<uint64_t> g_notificationSequence{0};
}  // namespace

uint64_t NextNotificationSequence() {
    return g_notificationSequence.fetch_add(1) + 1;
}

uint64_t CurrentNotificationSequence() {
    return g_notificationSequence.load();
}

bool NotifyInternalError(uint32_t sessionId, uint32_t code, const wchar_t* description) {
    try {
        const std::shared_ptr<TWMsgInbox> inbox = g_engineInbox.load();
        if (!inbox)
            return false;
        if (description == nullptr)
            description = L"";
        TWTRACE(TW_LEVEL_DEBUG, L"NotifyError: 0x%08x (%s)", code, description);
        return inbox->Post(std::make_shared<TWErrMsg>(code, description, sessionId), true);
    } catch (...) {
        return false;  // out of memory: the event is lost, the notifying thread goes on
    }
}

}  // namespace Tarnwell

#include "twglobals.h"

#include <new>

#include "modelsmanager.h"
#include "tw7logger.h"
#include "twmsgqueue.h"
#include "twprocesslifetime.h"

namespace Tarnwell {

// All process globals are defined here. Those with a destructor are never destroyed: an engine
// that the host did not destroy before it ended the process or unloaded the library is left to
// the process, with its threads, and everything they use stays in place (twprocesslifetime.h).

namespace {
ProcessLifetime<SharedSlot<TW7Logger>> s_logger;
ProcessLifetime<std::mutex> s_loggerMutex;
ProcessLifetime<std::mutex> s_apiMutex;
ProcessLifetime<std::shared_ptr<TWEngine>> s_engine;
ProcessLifetime<SharedSlot<TWMsgInbox>> s_engineInbox;
ProcessLifetime<EngineTeardown> s_teardown;
ProcessLifetime<std::unique_ptr<ModelsManager>> s_modelsManager;
}  // namespace

SharedSlot<TW7Logger>& g_logger = s_logger.value;
std::mutex& g_loggerMutex = s_loggerMutex.value;

std::mutex& g_apiMutex = s_apiMutex.value;
std::shared_ptr<TWEngine>& g_engine = s_engine.value;
SharedSlot<TWMsgInbox>& g_engineInbox = s_engineInbox.value;
EngineTeardown& g_teardown = s_teardown.value;

std::atomic<int32_t> g_inboundActivityLevel{0};
std::atomic<int32_t> g_outboundActivityLevel{0};

std::unique_ptr<ModelsManager>& g_modelsManager = s_modelsManager.value;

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

ProcessLifetime<const std::shared_ptr<TWWaveFormat>> s_workingFormat{MakeWorkingFormat()};

}  // namespace

const std::shared_ptr<TWWaveFormat>& kNCWaveFormat = s_workingFormat.value;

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

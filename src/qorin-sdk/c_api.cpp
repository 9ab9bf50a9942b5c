// The six exported functions. Each runs behind the exception firewall (c_boundary.h) and holds
// the library mutex only while it touches the instance; a frame takes only the session table's
// shared lock for its lookup and is cleaned outside every lock.
#include "qorin/qorin.h"

#include <iostream>
#include <memory>
#include <mutex>

#include "qorin-sdk/c_boundary.h"
#include "qorin-sdk/instance.h"
#include "qorin-sdk/session.h"
#include "qorin-sdk/session_table.h"

namespace {

using NUVEL::SDK::guarded;

bool supportedRate(std::uint32_t rate) {
    switch (rate) {
        case 8000:
        case 12000:
        case 16000:
        case 24000:
        case 32000:
        case 44100:
        case 48000:
        case 88200:
        case 96000:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" {

QORIN_API QorinResult Qorin_Init(const char* modelsDirectory) {
    return guarded([&]() -> QorinResult {
        Instance(1, modelsDirectory);
        return QORIN_OK;
    });
}

QORIN_API QorinResult Qorin_Destroy(void) {
    return guarded([]() -> QorinResult {
        Instance(2);
        return QORIN_OK;
    });
}

QORIN_API QorinResult Qorin_SetWeight(const char* controlFile, const char* modelName) {
    return guarded([&]() -> QorinResult {
        if (!controlFile || !modelName) {
            std::cout << "WARRNING Qorin_SetWeight FUNCTION CALL with nullptr" << std::endl;
            return QORIN_REFUSED_ARGUMENT;
        }
        std::lock_guard<std::mutex> lock(libraryMutex());
        return Instance(0)->setWeight(controlFile, modelName) ? QORIN_OK : QORIN_REFUSED_ARGUMENT;
    });
}

QORIN_API QorinSessionT* Qorin_CreateSession(uint32_t inputRate,
                                             uint32_t outputRate,
                                             uint32_t frameMs,
                                             const char* modelName) {
    return guarded(
        [&]() -> QorinSessionT* {
            if (!supportedRate(inputRate) || !supportedRate(outputRate)) {
                std::cerr << "Unsupported Sampling rates!" << std::endl;
                return nullptr;
            }
            std::lock_guard<std::mutex> lock(libraryMutex());
            return Instance(0)->createSession(static_cast<int>(inputRate),
                                              static_cast<int>(outputRate),
                                              static_cast<int>(frameMs), modelName);
        },
        [](int) noexcept -> QorinSessionT* { return nullptr; });
}

QORIN_API QorinResult Qorin_CloseSession(QorinSessionT* session) {
    return guarded([&]() -> QorinResult {
        std::lock_guard<std::mutex> lock(libraryMutex());
        return Instance(0)->closeSession(session) ? QORIN_OK : QORIN_REFUSED_REQUEST;
    });
}

QORIN_API QorinResult Qorin_CleanNoise(QorinSessionT* session,
                                       const float* input,
                                       uint32_t inputCount,
                                       float* output,
                                       uint32_t outputCount) {
    return guarded([&]() -> QorinResult {
        // Looked up in the session table, never under the library mutex. A second owner keeps
        // the session alive while it cleans, even if it is closed (or the library destroyed)
        // meanwhile against the calling rules; it is then freed here.
        const std::shared_ptr<QorinSessionT> open = sessionTable().find(session);
        if (!open) {
            std::cerr << "The Session pointer is wrong insert existing session pointer"
                      << std::endl;
            return QORIN_REFUSED_ARGUMENT;
        }
        return open->process(input, inputCount, output, outputCount) ? QORIN_OK
                                                                     : QORIN_REFUSED_REQUEST;
    });
}

}  // extern "C"

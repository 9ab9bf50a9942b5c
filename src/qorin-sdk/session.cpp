#include "qorin-sdk/session.h"

#include <iostream>

#include "qorin-sdk/instance.h"
#include "utils/nuvel_exception.h"

std::shared_ptr<QorinSessionT> makeSession(int /*inRate*/,
                                           int /*outRate*/,
                                           int /*frameMs*/,
                                           const char* /*modelName*/) {
    NUVEL_THROW("sessions are not available yet");
}

QorinSessionT* QorinInstanceT::createSession(int inRate,
                                             int outRate,
                                             int frameMs,
                                             const char* modelName) {
    std::shared_ptr<QorinSessionT> session = makeSession(inRate, outRate, frameMs, modelName);
    sessions.push_back(session);
    return session.get();
}

bool QorinSessionT::process(const float* in,
                            std::uint32_t inCount,
                            float* out,
                            std::uint32_t outCount) {
    if (!in || !out || inCount != inputFrameSize || outCount != outputFrameSize) {
        std::cerr << "ERROR input dataSize or output dataSize is wrong \n input size must be "
                  << inputFrameSize << "\n output size must be " << outputFrameSize << std::endl;
        return false;
    }
    NUVEL_THROW("sessions are not available yet");
}

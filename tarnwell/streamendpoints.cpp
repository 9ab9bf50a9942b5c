#include "streamendpoints.h"

#include "streamsession.h"

namespace Tarnwell {

EndpointSource FactoryEndpoints() {
    return {EndpointProvider::CreateCapturer, EndpointProvider::CreateRenderer};
}

StreamSession::StreamSession(uint32_t frameMs, uint32_t sessionId)
    : StreamSession(frameMs, sessionId, FactoryEndpoints()) {}

}  // namespace Tarnwell

// The endpoint factory: turns an endpoint request into a capture or render endpoint object.
//
// Only builds the object (and, for the device kinds, finds the device); opening the stream is the
// endpoint's Initialize. The caller owns what comes back (the sessions wrap it in a shared
// pointer at once); null when the request cannot be met. The file kinds are not implemented:
// asking for them throws std::logic_error ("No implemented EP_CAP_FILE" / "No implemented
// EP_REND_FILE").
// Threads: the caller's, inside the multithreaded COM apartment (the engine's dispatcher).
#pragma once

#include <cstdint>

#include "twendpoint.h"

namespace Tarnwell::EndpointProvider {

// Capture kinds only (0 to 3); any other kind gives null without a trace. `direction` goes to
// the endpoint (1 inbound, other values outbound).
ICapturer* CreateCapturer(const EndpointDesc& desc, uint32_t direction);
// Render kinds only (4 to 6); any other kind gives null without a trace.
IRenderer* CreateRenderer(const EndpointDesc& desc, uint32_t direction);

}  // namespace Tarnwell::EndpointProvider

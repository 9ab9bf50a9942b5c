// Where stream sessions get their endpoints: by default the endpoint factory; tests hand in
// endpoints of their own (scripted capturers and renderers) through the same two functions.
#pragma once

#include <cstdint>
#include <functional>

#include "endpointprovider.h"
#include "twendpoint.h"

namespace Tarnwell {

// The two factories a session calls in its Initialize, on the dispatcher thread. Each returns a
// new endpoint that the session owns from then on, or null.
struct EndpointSource {
    std::function<ICapturer*(const EndpointDesc&, uint32_t direction)> createCapturer;
    std::function<IRenderer*(const EndpointDesc&, uint32_t direction)> createRenderer;
};

// The production source: the endpoint factory (endpointprovider.h).
EndpointSource FactoryEndpoints();

}  // namespace Tarnwell

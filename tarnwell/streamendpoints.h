// Where stream sessions get their endpoints: by default the endpoint factory; tests hand in
// endpoints of their own (scripted capturers and renderers) through the same two functions.
#pragma once

#include <cstdint>
#include <functional>

#include "twendpoint.h"

namespace Tarnwell {

// The endpoint factory (endpointprovider.cpp): a new endpoint for the request, owned by the
// caller, or null.
namespace EndpointProvider {
ICapturer* CreateCapturer(const EndpointDesc& desc, uint32_t direction);
IRenderer* CreateRenderer(const EndpointDesc& desc, uint32_t direction);
}  // namespace EndpointProvider

// The two factories a session calls in its Initialize, on the dispatcher thread. Each returns a
// new endpoint that the session owns from then on, or null.
struct EndpointSource {
    std::function<ICapturer*(const EndpointDesc&, uint32_t direction)> createCapturer;
    std::function<IRenderer*(const EndpointDesc&, uint32_t direction)> createRenderer;
};

// The production source: the endpoint factory above.
EndpointSource FactoryEndpoints();

}  // namespace Tarnwell

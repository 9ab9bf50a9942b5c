// The endpoint factory.
#include "endpointprovider.h"

#include <stdexcept>

#include "sorvadevicecapturer.h"
#include "sorvadevicerenderer.h"
#include "tw7logger.h"

namespace Tarnwell::EndpointProvider {

ICapturer* CreateCapturer(const EndpointDesc& desc, uint32_t direction) {
    switch (desc.kind) {
        case EP_CAP_SORVADEVICE:
            return new SorvaDeviceCapturer(direction);
        case EP_CAP_FILE:
            TWTRACE(TW_LEVEL_ERROR, L"Unable to create EP_CAP_FILE");
            throw std::logic_error("No implemented EP_CAP_FILE");
        default:
            return nullptr;
    }
}

IRenderer* CreateRenderer(const EndpointDesc& desc, uint32_t direction) {
    switch (desc.kind) {
        case EP_REND_SORVADEVICE:
            return new SorvaDeviceRenderer(direction);
        case EP_REND_FILE:
            TWTRACE(TW_LEVEL_ERROR, L"Unable to create EP_REND_FILE");
            throw std::logic_error("No implemented EP_REND_FILE");
        default:
            return nullptr;
    }
}

}  // namespace Tarnwell::EndpointProvider

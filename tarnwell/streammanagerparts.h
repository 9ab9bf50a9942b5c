// The stream managers' production parts: live sessions are StreamSessions and recordings are
// RecSessions, both with endpoints from `endpoints` (the engine passes FactoryEndpoints()), and
// the retry window is measured on the steady clock.
#pragma once

#include "streamendpoints.h"
#include "streammanager.h"

namespace Tarnwell {

StreamManagerParts MakeStreamManagerParts(EndpointSource endpoints);

}  // namespace Tarnwell

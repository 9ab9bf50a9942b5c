// Storage for an object that lives until the process ends: built like any other, never
// destroyed (utils/process_lifetime.h, shared with the noise-suppression library). The engine's
// process globals live in it.
//
// Why: a host may end its process, or unload the library, while an engine runs (it did not call
// Destroy). On Linux the engine's threads go on running during the static destruction of exit,
// and on Windows they were ended at any point of their work before it: in neither case may the
// library tear the engine down or destroy what its threads use. And a host may call Destroy from
// an exit handler or a global destructor, after the static destruction of exit has begun. The
// library is pinned from the first Initialize on (twlifecycle.cpp), so its code and this storage
// stay mapped for them; what the objects own is left to the process.
//
// Threads: as the object inside. Ownership: the process; nothing here frees it.
#pragma once

#include "utils/process_lifetime.h"

namespace Tarnwell {

template <class T>
using ProcessLifetime = NUVEL::UTILS::ProcessLifetime<T>;

}  // namespace Tarnwell

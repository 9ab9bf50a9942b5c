// Keeping the library loaded once it has started.
//
// The library's process-wide state lives in never-destroyed storage (utils/process_lifetime.h),
// and each thread that cleaned keeps its transform state under a thread key whose destructor is
// library code, run when the thread ends. An unload would unmap that state and that code under
// the threads and exit hooks that may still reach them; pinned, the library is never unloaded (a
// later unload request is a no-op).
//
// Threads: any.
#pragma once

namespace NUVEL::UTILS {

// Pins the module (shared library or DLL) that holds this code until the process ends. In the
// program itself (a static link), which is never unloaded, it may find nothing to pin. A module
// that cannot be pinned works as before; only an unload while its state is in use stays unsafe.
void pinThisModule() noexcept;

}  // namespace NUVEL::UTILS

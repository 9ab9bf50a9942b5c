// Flush-to-zero for the span of one frame.
//
// Samples and network values that decay into the subnormal range (below about 1.2e-38) make the
// processor take a slow path for every operation on them. While a FlushDenormals lives, the
// calling thread's floating-point unit treats subnormal inputs as zero and flushes subnormal
// results to zero; the destructor restores the thread's previous mode, so the caller's own code
// keeps its settings. On processors without such a mode (neither x86 SSE nor AArch64) it does
// nothing.
//
// Threads: affects only the thread that made it; make and destroy it on the same thread, in a
// scope (it is neither copied nor moved).
#pragma once

#include "utils/non_copyable.h"

namespace NUVEL::UTILS {

class FlushDenormals : public NonCopyMovable {
  public:
    FlushDenormals() noexcept;
    ~FlushDenormals();

    // True when the current thread flushes subnormal results to zero.
    static bool active() noexcept;

  private:
    unsigned long long saved = 0;
};

}  // namespace NUVEL::UTILS

#include "twcpu.h"

#include <cpuid.h>

namespace Tarnwell {

bool IsHypervisorPresent() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;  // leaf 1 not offered
    return ((ecx >> 31) & 1u) != 0;
}

}  // namespace Tarnwell

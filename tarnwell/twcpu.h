// Processor identification.
#pragma once

namespace Tarnwell {

// The hypervisor-present bit: CPUID leaf 1, sub-leaf 0, ECX bit 31. Any thread; no state.
bool IsHypervisorPresent();

}  // namespace Tarnwell

// The interface and class identifiers of the audio headers (the device enumerator, the audio
// client and its services, the session interfaces). mingw-w64 declares them without a definition
// in any library: this one source defines them, by including the headers after <initguid.h>.
// The Linux stand-in defines its own.
#if defined(_WIN32)
// clang-format off
#include <initguid.h>
#include "twplatform.h"
// clang-format on
#endif

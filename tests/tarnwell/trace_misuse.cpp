// Trace statements that must not compile, one for each value of TRACE_MISUSE (see
// CMakeLists.txt, which expects the compiler to name the fault); without TRACE_MISUSE, the correct
// forms, which must compile.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tw7logger.h"

using namespace Tarnwell;

void Statements() {
    [[maybe_unused]] const std::wstring id = L"{0.0.1.00000000}.{id}";
    [[maybe_unused]] const std::string text = "narrow";
    [[maybe_unused]] const std::int64_t big = 1;
    [[maybe_unused]] const std::size_t count = 2;
    [[maybe_unused]] const double ratio = 0.5;
    [[maybe_unused]] const HRESULT hr = E_FAIL;
#ifndef TRACE_MISUSE
    TWTRACE(TW_LEVEL_ERROR, L"%s (%S) hr: 0x%08x %lld %zu %I64d %.2f %p %c %*d %%", id.c_str(),
            text.c_str(), hr, big, count, big, ratio, &ratio, L'x', 4, 7);
    TWTRACE(TW_LEVEL_INFO, L"plain");
    TWTRACE(TW_LEVEL_INFO, L"%s", L"literal");
#elif TRACE_MISUSE == 1
    TWTRACE(TW_LEVEL_ERROR, L"%s", id);  // the object, not its c_str()
#elif TRACE_MISUSE == 2
    TWTRACE(TW_LEVEL_ERROR, L"%s", text.c_str());  // 8-bit text for a wide "%s"
#elif TRACE_MISUSE == 3
    TWTRACE(TW_LEVEL_ERROR, L"%S", id.c_str());  // wide text for an 8-bit "%S"
#elif TRACE_MISUSE == 4
    TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Unable");
#elif TRACE_MISUSE == 5
    TWTRACE(TW_LEVEL_ERROR, L"hr: 0x%x", hr, hr);
#elif TRACE_MISUSE == 6
    TWTRACE(TW_LEVEL_ERROR, L"%d", big);  // 64 bits for a 32-bit conversion
#elif TRACE_MISUSE == 7
    TWTRACE(TW_LEVEL_ERROR, L"%d", ratio);
#elif TRACE_MISUSE == 8
    TWTRACE(TW_LEVEL_ERROR, L"%q", hr);
#elif TRACE_MISUSE == 9
    TWTRACE(TW_LEVEL_ERROR, "%d", hr);  // an 8-bit format
#endif
}

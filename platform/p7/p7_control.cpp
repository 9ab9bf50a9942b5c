// The tracing client's counters and injected failures, for tests.
#include <map>
#include <mutex>

#include "P7_Client.h"
#include "p7_internal.h"

namespace p7::detail {

constinit std::atomic<std::int64_t> g_clients{0};
constinit std::atomic<std::int64_t> g_channels{0};

namespace {

struct FaultTable {
    std::mutex mutex;
    std::map<std::string, int, std::less<>> remaining;  // < 0: for ever
};

// Never destroyed: code running at exit (a library's globals being torn down) may still call in.
FaultTable& Faults() {
    static auto* table = new FaultTable;
    return *table;
}

}  // namespace

bool TakeFault(std::string_view call) {
    FaultTable& table = Faults();
    std::lock_guard lock(table.mutex);
    auto it = table.remaining.find(call);
    if (it == table.remaining.end())
        return false;
    if (it->second > 0 && --it->second == 0)
        table.remaining.erase(it);
    return true;
}

}  // namespace p7::detail

P7_Counters P7_Get_Counters() {
    return P7_Counters{p7::detail::g_clients.load(), p7::detail::g_channels.load()};
}

void P7_Inject_Fault(const std::string& call, int times) {
    if (times == 0)
        return;
    p7::detail::FaultTable& table = p7::detail::Faults();
    std::lock_guard lock(table.mutex);
    table.remaining[call] = times;
}

void P7_Clear_Faults() {
    p7::detail::FaultTable& table = p7::detail::Faults();
    std::lock_guard lock(table.mutex);
    table.remaining.clear();
}

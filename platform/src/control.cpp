// Counters, injected failures and the stand-in's internal handle table.
#include <map>
#include <mutex>
#include <unordered_map>

#include "P7_Client.h"
#include "internal.h"
#include "sim/unknown.h"
#include "winshim/control.h"

namespace winshim {
namespace detail {

constinit std::atomic<std::int64_t> g_apartmentThreads{0};
constinit std::atomic<std::int64_t> g_taskMemBlocks{0};
constinit std::atomic<std::int64_t> g_openHandles{0};
constinit std::atomic<std::int64_t> g_mmcssRegistrations{0};

namespace {

struct Fault {
    std::uint32_t code = 0;
    int remaining = 0;  // < 0: for ever
};

struct FaultTable {
    std::mutex mutex;
    std::map<std::string, Fault, std::less<>> faults;
};

// The tables are never destroyed: code running at exit (the globals of a library being torn down)
// may still call in.
FaultTable& Faults() {
    static auto* table = new FaultTable;
    return *table;
}

struct HandleTable {
    std::mutex mutex;
    std::uintptr_t next = 0x1000;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

HandleTable& Handles() {
    static auto* table = new HandleTable;
    return *table;
}

}  // namespace

std::optional<std::uint32_t> TakeFault(std::string_view call) {
    FaultTable& table = Faults();
    std::lock_guard lock(table.mutex);
    auto it = table.faults.find(call);
    if (it == table.faults.end())
        return std::nullopt;
    const std::uint32_t code = it->second.code;
    if (it->second.remaining > 0 && --it->second.remaining == 0)
        table.faults.erase(it);
    return code;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    const std::uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    g_openHandles.fetch_add(1);
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;  // released outside the lock
    HandleTable& table = Handles();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end())
        return false;
    object = std::move(it->second);
    table.objects.erase(it);
    g_openHandles.fetch_sub(1);
    return true;
}

}  // namespace detail

constinit std::atomic<std::int64_t> sim::g_comObjects{0};

Counters GetCounters() {
    Counters c;
    c.apartmentThreads = detail::g_apartmentThreads.load();
    c.taskMemBlocks = detail::g_taskMemBlocks.load();
    c.openHandles = detail::g_openHandles.load();
    c.mmcssRegistrations = detail::g_mmcssRegistrations.load();
    const P7_Counters traces = P7_Get_Counters();  // the tracing client counts its own
    c.traceClients = traces.clients;
    c.traceChannels = traces.channels;
    c.comObjects = sim::g_comObjects.load();
    return c;
}

void InjectFault(const std::string& call, std::uint32_t code, int times) {
    if (times == 0)
        return;
    if (call.starts_with("P7_")) {  // the tracing client's calls fail in the tracing client
        P7_Inject_Fault(call, times);
        return;
    }
    detail::FaultTable& table = detail::Faults();
    std::lock_guard lock(table.mutex);
    table.faults[call] = detail::Fault{code, times};
}

void ClearFaults() {
    P7_Clear_Faults();
    detail::FaultTable& table = detail::Faults();
    std::lock_guard lock(table.mutex);
    table.faults.clear();
}

}  // namespace winshim

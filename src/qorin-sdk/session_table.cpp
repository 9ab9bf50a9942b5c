#include "qorin-sdk/session_table.h"

#include <mutex>

#include "qorin-sdk/instance.h"
#include "utils/process_lifetime.h"

namespace {

// Handles step by 16 from 16 so they look like aligned addresses to a caller that prints them;
// a 64-bit counter does not run out within a process's life.
constexpr std::uintptr_t kHandleStep = 16;
std::uintptr_t gLastHandle = 0;  // guarded by the table's exclusive lock

}  // namespace

void SessionTable::open() {
    std::unique_lock<std::shared_mutex> lock(mutex);
    live = true;
}

std::vector<std::shared_ptr<QorinSessionT>> SessionTable::close() {
    std::vector<std::shared_ptr<QorinSessionT>> open;
    std::unique_lock<std::shared_mutex> lock(mutex);
    live = false;
    open.reserve(sessions.size());
    for (auto& entry : sessions)
        open.push_back(std::move(entry.second));
    sessions.clear();
    return open;
}

QorinSessionT* SessionTable::publish(std::shared_ptr<QorinSessionT> session) {
    std::unique_lock<std::shared_mutex> lock(mutex);
    const std::uintptr_t handle = gLastHandle + kHandleStep;
    sessions.emplace(handle, std::move(session));
    gLastHandle = handle;
    return reinterpret_cast<QorinSessionT*>(handle);
}

std::shared_ptr<QorinSessionT> SessionTable::remove(const QorinSessionT* handle) {
    std::shared_ptr<QorinSessionT> session;
    std::unique_lock<std::shared_mutex> lock(mutex);
    const auto found = sessions.find(reinterpret_cast<std::uintptr_t>(handle));
    if (handle != nullptr && found != sessions.end()) {
        session = std::move(found->second);
        sessions.erase(found);
    }
    return session;
}

std::shared_ptr<QorinSessionT> SessionTable::find(const QorinSessionT* handle) const {
    std::shared_lock<std::shared_mutex> lock(mutex);
    if (!live)
        refuseMissingInstance();
    const auto found = sessions.find(reinterpret_cast<std::uintptr_t>(handle));
    if (handle == nullptr || found == sessions.end())
        return {};
    return found->second;
}

std::size_t SessionTable::size() const {
    std::shared_lock<std::shared_mutex> lock(mutex);
    return sessions.size();
}

SessionTable& sessionTable() {
    // Never destroyed (utils/process_lifetime.h): frames may be cleaned, and the library
    // destroyed, from threads and exit hooks that run after the static destructors of exit.
    static NUVEL::UTILS::ProcessLifetime<SessionTable> table;
    return table.value;
}

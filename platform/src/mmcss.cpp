// The multimedia class scheduler's record: registrations by task name, reverted by handle.
#include <algorithm>
#include <cwctype>
#include <map>
#include <mutex>
#include <vector>

#include "avrt.h"
#include "internal.h"
#include "winshim/control.h"

namespace winshim {
namespace detail {
namespace {

struct Registry {
    std::mutex mutex;
    std::uintptr_t nextHandle = 0x7A000;
    std::uint32_t nextIndex = 1;
    std::uint64_t nextId = 1;
    std::map<std::uintptr_t, std::uint64_t> active;  // handle -> id
    std::vector<std::pair<std::uint64_t, MmcssRegistration>> log;
};

Registry& Mmcss() {
    static auto* registry = new Registry;
    return *registry;
}

bool IsKnownTask(LPCWSTR name) {
    static const wchar_t* const kTasks[] = {L"Audio",         L"Pro Audio", L"Capture",
                                            L"Playback",      L"Games",     L"Distribution",
                                            L"Window Manager"};
    const std::wstring_view given(name);
    return std::any_of(std::begin(kTasks), std::end(kTasks), [&](const wchar_t* task) {
        const std::wstring_view known(task);
        return known.size() == given.size() &&
               std::equal(known.begin(), known.end(), given.begin(), [](wchar_t a, wchar_t b) {
                   return std::towlower(static_cast<wint_t>(a)) ==
                          std::towlower(static_cast<wint_t>(b));
               });
    });
}

}  // namespace
}  // namespace detail

std::vector<MmcssRegistration> MmcssLog() {
    detail::Registry& registry = detail::Mmcss();
    std::lock_guard lock(registry.mutex);
    std::vector<MmcssRegistration> log;
    for (const auto& entry : registry.log)
        log.push_back(entry.second);
    return log;
}

void ClearMmcssLog() {
    detail::Registry& registry = detail::Mmcss();
    std::lock_guard lock(registry.mutex);
    registry.log.clear();
}

}  // namespace winshim

using namespace winshim::detail;

extern "C" {

HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR taskName, LPDWORD taskIndex) {
    if (auto fault = TakeFault("AvSetMmThreadCharacteristicsW")) {
        SetLastError(*fault);
        return nullptr;
    }
    if (taskName == nullptr || taskIndex == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsKnownTask(taskName)) {
        SetLastError(ERROR_INVALID_TASK_NAME);
        return nullptr;
    }
    Registry& registry = Mmcss();
    std::lock_guard lock(registry.mutex);
    const std::uintptr_t handle = registry.nextHandle;
    registry.nextHandle += 8;
    const std::uint64_t id = registry.nextId++;
    winshim::MmcssRegistration entry;
    entry.task = taskName;
    entry.thread = std::this_thread::get_id();
    entry.taskIndex = registry.nextIndex++;
    *taskIndex = entry.taskIndex;
    registry.active.emplace(handle, id);
    registry.log.emplace_back(id, std::move(entry));
    g_mmcssRegistrations.fetch_add(1);
    return reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE registration) {
    Registry& registry = Mmcss();
    std::lock_guard lock(registry.mutex);
    auto it = registry.active.find(reinterpret_cast<std::uintptr_t>(registration));
    if (it == registry.active.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (auto& entry : registry.log) {
        if (entry.first == it->second)
            entry.second.reverted = true;
    }
    registry.active.erase(it);
    g_mmcssRegistrations.fetch_sub(1);
    return TRUE;
}

}  // extern "C"

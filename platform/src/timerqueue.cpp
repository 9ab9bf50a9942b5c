// Timer-queue timers over the stand-in's clock: CreateTimerQueueTimer and DeleteTimerQueueTimer.
#include <memory>

#include "internal.h"
#include "sim/clock.h"

namespace winshim::detail {
namespace {

// A live timer: its clock timer runs the callback; the handle is given back by the delete call.
class QueueTimer final : public KernelObject {
  public:
    explicit QueueTimer(sim::TimerId id) : id_(id) {}
    bool Closable() const override { return false; }
    sim::TimerId Id() const { return id_; }

  private:
    const sim::TimerId id_;
};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace
}  // namespace winshim::detail

using namespace winshim::detail;

extern "C" {

BOOL WINAPI CreateTimerQueueTimer(PHANDLE timer,
                                  HANDLE timerQueue,
                                  WAITORTIMERCALLBACK callback,
                                  PVOID parameter,
                                  DWORD dueTime,
                                  DWORD period,
                                  ULONG flags) {
    if (auto fault = TakeFault("CreateTimerQueueTimer"))
        return Fail(*fault);
    if (timer == nullptr || timerQueue != nullptr || callback == nullptr || period == 0 ||
        (flags & ~WT_EXECUTEINTIMERTHREAD) != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    const winshim::sim::TimerId id = winshim::sim::AddTimer(
        std::chrono::milliseconds(dueTime), std::chrono::milliseconds(period),
        [callback, parameter] { callback(parameter, TRUE); });
    *timer = InsertHandle(std::make_shared<QueueTimer>(id));
    return TRUE;
}

BOOL WINAPI DeleteTimerQueueTimer(HANDLE timerQueue, HANDLE timer, HANDLE completionEvent) {
    if (auto fault = TakeFault("DeleteTimerQueueTimer"))
        return Fail(*fault);
    if (timerQueue != nullptr || completionEvent != INVALID_HANDLE_VALUE)
        return Fail(ERROR_INVALID_PARAMETER);
    const auto object = std::dynamic_pointer_cast<QueueTimer>(LookupHandle(timer));
    if (!object)
        return Fail(ERROR_INVALID_HANDLE);
    winshim::sim::RemoveTimer(object->Id());  // waits for a callback in progress
    if (!RemoveHandle(timer))                 // deleted by another thread meanwhile
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

}  // extern "C"

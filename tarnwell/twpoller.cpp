#include "twpoller.h"

#include <system_error>

namespace Tarnwell {

namespace {

void* CreateWakeEvent() {
    void* event = CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
    if (event == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "Poller: unable to create its event");
    return event;
}

}  // namespace

Poller::Poller(uint32_t periodMs, bool startPaused, std::function<void()> callback)
    : period_(periodMs),
      callback_(std::move(callback)),
      paused_(startPaused),
      event_(CreateWakeEvent()) {
    thread_ = std::thread(&Poller::ThreadProc, this);
}

Poller::~Poller() {
    running_.store(false);
    SetEvent(event_.get());
    thread_.join();
    callback_ = nullptr;
}

void Poller::Pause() {
    if (paused_.load())
        return;
    paused_.store(true);
    SetEvent(event_.get());
}

void Poller::Resume() {
    if (!paused_.load())
        return;
    paused_.store(false);
    SetEvent(event_.get());
}

void Poller::ThreadProc() {
    while (running_.load()) {
        const DWORD timeout = paused_.load() ? INFINITE : period_;
        if (WaitForSingleObject(event_.get(), timeout) != WAIT_TIMEOUT || !callback_)
            continue;
        try {
            callback_();
        } catch (...) {
            // A failing tick is the callback's own business; the next one comes all the same.
        }
    }
}

}  // namespace Tarnwell

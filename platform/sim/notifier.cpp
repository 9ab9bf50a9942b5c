// The notifier thread: one, started with the first notification, never ended (the process ends it).
#include "notifier.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace winshim::sim {
namespace {

struct Delivery {
    IUnknown* sink;
    std::function<void()> deliver;
};

struct Notifier {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Delivery> queue;  // guarded by lock
    bool busy = false;           // a delivery runs; guarded by lock
    bool started = false;        // guarded by lock
};

// Never destroyed: the thread may still be waiting on it while the process exits.
Notifier& State() {
    static auto* notifier = new Notifier;
    return *notifier;
}

void Run() {
    Notifier& n = State();
    std::unique_lock lock(n.lock);
    for (;;) {
        n.changed.wait(lock, [&] { return !n.queue.empty(); });
        Delivery next = std::move(n.queue.front());
        n.queue.pop_front();
        n.busy = true;
        lock.unlock();
        next.deliver();
        next.deliver = nullptr;
        if (next.sink != nullptr)
            next.sink->Release();
        lock.lock();
        n.busy = false;
        n.changed.notify_all();
    }
}

}  // namespace

void Notify(IUnknown* sink, std::function<void()> deliver) {
    Notifier& n = State();
    std::lock_guard lock(n.lock);
    n.queue.push_back(Delivery{sink, std::move(deliver)});
    if (!n.started) {
        n.started = true;
        std::thread(Run).detach();
    }
    n.changed.notify_all();
}

bool FlushNotifier(std::chrono::milliseconds patience) {
    Notifier& n = State();
    std::unique_lock lock(n.lock);
    return n.changed.wait_for(lock, patience, [&] { return n.queue.empty() && !n.busy; });
}

}  // namespace winshim::sim

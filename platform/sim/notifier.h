// The stand-in's notifier thread: delivers session events and duck notifications asynchronously,
// in the order queued, as the operating system's notification threads do.
#pragma once

#include <chrono>
#include <functional>

#include "objbase.h"

namespace winshim::sim {

// Queues `deliver`, to run on the notifier thread. `sink` is the object delivered to: the caller
// has added one reference for the delivery, which the notifier releases after it, so the sink
// lives while it is being called even if it was unregistered meanwhile. Any thread.
void Notify(IUnknown* sink, std::function<void()> deliver);

// Waits, at most `patience`, until the queue is empty and no delivery is running.
bool FlushNotifier(std::chrono::milliseconds patience);

}  // namespace winshim::sim

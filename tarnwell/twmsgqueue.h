// The engine's message queue and its dispatcher thread.
//
// Messages are posted from any thread and handled one at a time, in queue order, by OnMsg on the
// queue's own dispatcher thread: requests at the back (posting order), urgent messages at the
// front (so the latest urgent message runs first).
//
// The waiting messages and the state live in a TWMsgInbox that the queue shares: a poster that
// holds the inbox (NotifyInternalError) never holds the queue or its owner, so it can neither keep
// an engine alive nor make its teardown run on the poster's thread, and posting never waits for
// more than the few instructions that change the queue. Once the queue is destroyed its inbox
// refuses messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "twmsg.h"

namespace Tarnwell {

// Dispatcher states.
inline constexpr uint32_t kQueueRunning = 0;
inline constexpr uint32_t kQueueStopAfterMessage = 1;  // stop after the message in hand
inline constexpr uint32_t kQueueStopNow = 2;

class TWMsgInbox {
  public:
    // Adds the message at the back, or at the front when urgent, and wakes the dispatcher. False
    // (the message is dropped) once the queue is gone. Any thread.
    bool Post(std::shared_ptr<TWMsgBase> message, bool urgent);

    // The dispatcher state (kQueueRunning, kQueueStopAfterMessage, kQueueStopNow), for tests.
    uint32_t State() const { return state_.load(); }

  private:
    friend class TWMsgQueue;

    std::atomic<uint32_t> state_{kQueueRunning};  // written under mutex_, read without it
    std::mutex mutex_;                            // guards queue_, closed_ and changes of state_
    std::condition_variable condition_;
    std::deque<std::shared_ptr<TWMsgBase>> queue_;
    // The message Stop hands in, kept apart from queue_: once the state is
    // kQueueStopAfterMessage only this one runs, whatever was posted after it.
    std::shared_ptr<TWMsgBase> final_;
    bool closed_ = false;
};

class TWMsgQueue {
  public:
    // Starts the dispatcher thread. Post nothing before the most derived object is complete, and
    // stop the queue (Stop) in the most derived destructor: the dispatcher calls the virtual OnMsg.
    TWMsgQueue();
    // Stop without a final message (no wait when the dispatcher has already ended), then drops
    // every message still queued and closes the inbox. A queue that is still running here was not
    // stopped by its most derived destructor: that is traced as an error. Destroyed on its own
    // dispatcher thread (by a handler), it lets the dispatcher end by itself.
    virtual ~TWMsgQueue();

    // Handles one message; dispatcher thread only. An exception that leaves it is traced.
    virtual void OnMsg(std::shared_ptr<TWMsgBase> message) = 0;

    // Any thread, also the dispatcher itself; never waits for a handler.
    void Post(std::shared_ptr<TWMsgBase> message, bool urgent);

    // Asks the dispatcher to end, after handling `finalMessage` when it is idle (messages still
    // waiting, and any posted from now on, are not handled), or at its next check without a final
    // message, and waits until the thread has ended. Called
    // on the dispatcher thread itself (from a handler) it cannot wait: it traces an error, and the
    // dispatcher ends when the handler returns.
    void Stop(std::shared_ptr<TWMsgBase> finalMessage);

    // The shared posting side of this queue.
    std::shared_ptr<TWMsgInbox> GetInbox() const { return inbox_; }

    // True on this queue's dispatcher thread. Any thread.
    bool OnDispatcherThread() const { return thread_.get_id() == std::this_thread::get_id(); }
    // The dispatcher thread's id (empty once it was joined or let go). Any thread, while the
    // queue is not being destroyed.
    std::thread::id DispatcherId() const { return thread_.get_id(); }

    TWMsgQueue(const TWMsgQueue&) = delete;
    TWMsgQueue& operator=(const TWMsgQueue&) = delete;

  private:
    void DispatchLoop();

    const std::shared_ptr<TWMsgInbox> inbox_;
    std::thread thread_;
};

}  // namespace Tarnwell

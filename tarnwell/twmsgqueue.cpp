#include "twmsgqueue.h"

#include <exception>

#include "tw7logger.h"
#include "twcom.h"
#include "twplatform.h"

namespace Tarnwell {

bool TWMsgInbox::Post(std::shared_ptr<TWMsgBase> message, bool urgent) {
    std::unique_lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        return false;  // the message goes with the caller's reference
    }
    if (urgent)
        queue_.push_front(std::move(message));
    else
        queue_.push_back(std::move(message));
    condition_.notify_one();
    return true;
}

TWMsgQueue::TWMsgQueue() : inbox_(std::make_shared<TWMsgInbox>()) {
    thread_ = std::thread(&TWMsgQueue::DispatchLoop, this);
}

TWMsgQueue::~TWMsgQueue() {
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        // Destroyed by one of its own handlers: the dispatcher ends by itself once the handler
        // returns, touching only what it holds (the inbox).
        {
            std::lock_guard lock(inbox_->mutex_);
            inbox_->state_.store(kQueueStopNow);
        }
        thread_.detach();
    } else {
        if (thread_.joinable() && inbox_->state_.load() == kQueueRunning) {
            // The most derived destructor did not stop the queue: the dispatcher may have been
            // calling a handler of a half-destroyed object.
            TWTRACE(TW_LEVEL_ERROR, L"Message queue destroyed without Stop by its owner");
        }
        Stop(nullptr);
    }
    std::deque<std::shared_ptr<TWMsgBase>> dropped;  // released after the lock
    std::lock_guard lock(inbox_->mutex_);
    inbox_->closed_ = true;
    dropped.swap(inbox_->queue_);
}

void TWMsgQueue::Post(std::shared_ptr<TWMsgBase> message, bool urgent) {
    inbox_->Post(std::move(message), urgent);
}

void TWMsgQueue::Stop(std::shared_ptr<TWMsgBase> finalMessage) {
    {
        TWMsgInbox& inbox = *inbox_;
        std::lock_guard lock(inbox.mutex_);
        if (finalMessage && inbox.state_.load() == kQueueRunning && !inbox.closed_) {
            inbox.state_.store(kQueueStopAfterMessage);
            inbox.queue_.push_front(std::move(finalMessage));
        } else {
            inbox.state_.store(kQueueStopNow);
        }
        inbox.condition_.notify_one();
    }
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
        TWTRACE(TW_LEVEL_ERROR, L"Message queue stopped on its own dispatcher thread");
        return;  // the dispatcher ends once the handler in hand returns
    }
    if (thread_.joinable())
        thread_.join();
}

void TWMsgQueue::DispatchLoop() {
    const TWComApartment com;
    if (!com.Entered()) {
        // Handlers then run outside an apartment: their COM calls fail and they report it.
        TWTRACE(TW_LEVEL_ERROR, L"%s, hr: 0x%x", L"Fail to initilaize ", com.Result());
    }
    // A handler may destroy this queue (through its owner): from here on the loop touches only
    // the inbox it holds, never `this` after a handler returned.
    const std::shared_ptr<TWMsgInbox> holder = inbox_;
    TWMsgInbox& inbox = *holder;
    std::shared_ptr<TWMsgBase> message;
    while (inbox.state_.load() != kQueueStopNow) {
        {
            std::unique_lock lock(inbox.mutex_);
            inbox.condition_.wait(lock, [&] {
                return !inbox.queue_.empty() || inbox.state_.load() != kQueueRunning;
            });
            if (inbox.state_.load() == kQueueStopNow || inbox.queue_.empty())
                break;
            message = std::move(inbox.queue_.front());
            inbox.queue_.pop_front();
        }
        try {
            OnMsg(message);
        } catch (const std::exception& e) {
            TWTRACE(TW_LEVEL_ERROR, L"Message handler exception: %S", e.what());
        } catch (...) {
            TWTRACE(TW_LEVEL_ERROR, L"Message handler unknown exception");
        }
        message.reset();
        if (inbox.state_.load() == kQueueStopAfterMessage)
            break;
    }
    TWTRACE(TW_LEVEL_INFO, L"Message queue dispatcher complete");
}

}  // namespace Tarnwell

#include "EventHub.h"

#include <algorithm>

namespace kalo::web {

EventHub::EventHub(std::size_t maxSubscribers, std::size_t queueLimit)
    : maxSubscribers_(maxSubscribers), queueLimit_(queueLimit) {}

void EventHub::publish(const std::string& type, const std::string& data) {
    std::string event = "event: " + type + "\ndata: " + data + "\n\n";
    std::lock_guard lock(mutex_);
    for (Subscription* s : subscriptions_) {
        if (s->queue_.size() >= queueLimit_) {
            s->queue_.pop_front();
            ++s->dropped_;
        }
        s->queue_.push_back(event);
        s->ready_.notify_one();
    }
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
    std::lock_guard lock(mutex_);
    if (closed_ || subscriptions_.size() >= maxSubscribers_) return nullptr;
    auto subscription = std::make_shared<Subscription>(*this);
    subscriptions_.push_back(subscription.get());
    return subscription;
}

void EventHub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (Subscription* s : subscriptions_) s->ready_.notify_all();
}

std::size_t EventHub::subscribers() const {
    std::lock_guard lock(mutex_);
    return subscriptions_.size();
}

void EventHub::unsubscribe(Subscription* subscription) {
    std::lock_guard lock(mutex_);
    subscriptions_.erase(std::remove(subscriptions_.begin(), subscriptions_.end(), subscription),
                         subscriptions_.end());
}

EventHub::Subscription::~Subscription() {
    hub_.unsubscribe(this);
}

std::optional<std::string> EventHub::Subscription::next(std::chrono::milliseconds wait) {
    std::unique_lock lock(hub_.mutex_);
    ready_.wait_for(lock, wait, [&] { return hub_.closed_ || !queue_.empty(); });
    if (hub_.closed_) return std::nullopt;
    std::string text;
    if (dropped_ > 0) {
        text += "event: dropped\ndata: " + std::to_string(dropped_) + "\n\n";
        dropped_ = 0;
    }
    while (!queue_.empty()) {
        text += queue_.front();
        queue_.pop_front();
    }
    return text;
}

}  // namespace kalo::web

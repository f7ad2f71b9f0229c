#pragma once

// Server-sent events to every open page. Publishers never wait for a page: each subscriber has
// a bounded queue, and a page that falls behind loses its oldest events (and is told so) rather
// than holding memory or the publisher.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kalo::web {

class EventHub {
  public:
    class Subscription;

    explicit EventHub(std::size_t maxSubscribers = 32, std::size_t queueLimit = 2000);

    /// One event: `type` names it (the page's listener), `data` is one line of JSON.
    void publish(const std::string& type, const std::string& data);

    /// Null when maxSubscribers pages already listen.
    std::shared_ptr<Subscription> subscribe();

    /// Wakes every subscriber for good: their next() returns nothing.
    void close();

    std::size_t subscribers() const;

  private:
    friend class Subscription;
    void unsubscribe(Subscription* subscription);

    mutable std::mutex mutex_;
    std::vector<Subscription*> subscriptions_;
    std::size_t maxSubscribers_;
    std::size_t queueLimit_;
    bool closed_ = false;
};

class EventHub::Subscription {
  public:
    explicit Subscription(EventHub& hub) : hub_(hub) {}
    ~Subscription();

    /// The next events as SSE text ("event: T\ndata: D\n\n"...), waiting at most `wait`; an empty
    /// string after `wait` (send a keep-alive), nothing once the hub closed.
    std::optional<std::string> next(std::chrono::milliseconds wait);

  private:
    friend class EventHub;
    EventHub& hub_;
    std::condition_variable ready_;
    std::deque<std::string> queue_;  // guarded by hub_.mutex_
    std::size_t dropped_ = 0;
};

}  // namespace kalo::web

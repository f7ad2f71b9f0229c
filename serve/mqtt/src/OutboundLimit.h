#pragma once

// What waits in libmosquitto to be sent, bounded. mosquitto_publish() only queues a message, and
// the queue has no limit of its own: a broker that takes them slowly (or a flood of requests for
// more) would grow it without end. Each message is counted from the publish to its end (sent,
// for QoS 0; acknowledged, for QoS 1); past the limit a publish is not made, and the caller
// sends it again later (a state at its next reading, the configs at the next connection).

#include <cstddef>
#include <mutex>
#include <unordered_set>

namespace kalo::mqtt {

class OutboundLimit {
  public:
    explicit OutboundLimit(std::size_t limit) : limit_(limit) {}

    /// True when another message may be queued.
    bool room() const {
        std::lock_guard lock(mutex_);
        return atMostOnce_.size() + atLeastOnce_.size() < limit_;
    }
    /// A message was queued under `mid` (mosquitto_publish's message id).
    void queued(int mid, int qos) {
        std::lock_guard lock(mutex_);
        (qos == 0 ? atMostOnce_ : atLeastOnce_).insert(mid);
    }
    /// libmosquitto is done with the message (its publish callback).
    void done(int mid) {
        std::lock_guard lock(mutex_);
        if (atMostOnce_.erase(mid) == 0) atLeastOnce_.erase(mid);
    }
    /// The connection ended: libmosquitto dropped the QoS 0 messages it had not sent, and keeps
    /// the QoS 1 ones to send again.
    void disconnected() {
        std::lock_guard lock(mutex_);
        atMostOnce_.clear();
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return atMostOnce_.size() + atLeastOnce_.size();
    }

  private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::unordered_set<int> atMostOnce_, atLeastOnce_;
};

}  // namespace kalo::mqtt

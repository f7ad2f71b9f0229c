#pragma once

// Several observers behind one observer slot. A Bridge (and the calling thread's shared port)
// has one slot for each kind of record; a program that traces, captures and shows a panel at once
// adds each of those to a fan-out and sets the fan-out's observer in the slot.
//
//   kalo::ObserverFanOut<kalo::ExchangeRecord> exchanges;
//   auto trace = exchanges.add([](const kalo::ExchangeRecord& r) { ... });
//   bridge.setExchangeObserver(exchanges.observer());
//
// The observers run in the order they were added, on the thread that observes; one that throws
// does not keep the record from the others (what it throws is dropped, as the slots do).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kalo {

template <class Record>
class ObserverFanOut {
    struct State;  // declared before Subscription, which names it

  public:
    using Observer = std::function<void(const Record&)>;

    /// Keeps an observer added while it lives; its end removes the observer.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept
            : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                state_ = std::move(other.state_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        ~Subscription() { reset(); }
        void reset() {
            if (auto state = state_.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase_if(state->observers,
                              [&](const auto& entry) { return entry.first == id_; });
            }
            state_.reset();
            id_ = 0;
        }

      private:
        friend class ObserverFanOut;
        Subscription(std::weak_ptr<State> state, std::uint64_t id)
            : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    ObserverFanOut() : state_(std::make_shared<State>()) {}

    [[nodiscard]] Subscription add(Observer observer) {
        std::lock_guard lock(state_->mutex);
        std::uint64_t id = ++state_->lastId;
        state_->observers.emplace_back(id, std::move(observer));
        return Subscription(state_, id);
    }

    /// The observer to put in a slot: it hands each record to every observer added, and stays
    /// valid (doing nothing) after the fan-out ended.
    Observer observer() const {
        std::weak_ptr<State> weak = state_;
        return [weak](const Record& record) {
            auto state = weak.lock();
            if (!state) return;
            std::lock_guard lock(state->mutex);
            for (auto& [id, observer] : state->observers) {
                try {
                    observer(record);
                } catch (...) {
                }
            }
        };
    }

  private:
    struct State {
        // Held while the observers run: a Subscription ending waits for a record being handed
        // on. An observer must not add or remove observers of its own fan-out.
        std::mutex mutex;
        std::vector<std::pair<std::uint64_t, Observer>> observers;
        std::uint64_t lastId = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace kalo

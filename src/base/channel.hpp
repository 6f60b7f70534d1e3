/*
 * Connects producers and one consumer through a State held by shared_ptr: make creates it, each
 * Sender counts itself in senders while it holds the state, and the Receiver pops from the deque
 * under the same mutex. A sender's close or destruction lowers the count and wakes every waiter,
 * so a waiting receive returns Disconnected once the count is zero and the queue is empty.
 * Receiver close clears receiver_alive, so later sends return false.
 */
#pragma once
// An unbounded multi-producer, single-consumer channel with timed receive.
// Dropping every sender tells the receiver the channel is disconnected;
// dropping the receiver makes later sends fail.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quor {

enum class RecvStatus { Value, Timeout, Disconnected };

template <typename T>
class Channel {
   public:
    class Sender;
    class Receiver;
    static std::pair<Sender, Receiver> make();

   private:
    // Shared by every Sender and the Receiver; each field is read and written only while mutex is
    // held.
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        std::size_t senders = 0;
        bool receiver_alive = true;
    };
};

template <typename T>
class Channel<T>::Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    // Copying goes through the state constructor, so each copy adds one to senders and its own
    // close takes one away.
    Sender(const Sender& other) : Sender(other.state_) {}
    // A moved-from sender holds no state, so its destructor's close does nothing and the count is
    // not lowered twice.
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() { close(); }

    // False when the receiver is gone; the value is dropped then.
    bool send(T value) {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return true;
    }

    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        // notify_all wakes a receiver waiting in recv, which must see senders reach zero to return
        // Disconnected.
        state_->ready.notify_all();
        state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
};

template <typename T>
class Channel<T>::Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits until `deadline` for a value.
    template <typename Clock, typename Duration>
    RecvStatus recv_until(const std::chrono::time_point<Clock, Duration>& deadline, std::optional<T>& out) {
        std::unique_lock lock(state_->mutex);
        while (state_->queue.empty()) {
            if (state_->senders == 0) return RecvStatus::Disconnected;
            // A timeout that raced with a push still takes the value, since the queue is checked
            // again; after a real timeout, zero senders reports Disconnected instead.
            if (state_->ready.wait_until(lock, deadline) == std::cv_status::timeout && state_->queue.empty())
                return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
        }
        out.emplace(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return RecvStatus::Value;
    }

    RecvStatus recv(std::optional<T>& out) {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return RecvStatus::Disconnected;
        out.emplace(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return RecvStatus::Value;
    }

    // Drops the receiving end: queued values are discarded and sends fail.
    void close() {
        if (!state_) return;
        // Values are moved out under the lock and destroyed only once it is released, when dropped
        // leaves scope.
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
};

template <typename T>
std::pair<typename Channel<T>::Sender, typename Channel<T>::Receiver> Channel<T>::make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
}

}  // namespace quor

/*
 * Provides cooperative cancellation: a CancellationSource owns the shared state, tokens read it,
 * and registrations refer to it weakly. Callbacks given to onCancel are kept under the mutex in a
 * map ordered by id. cancel() sets the flag and takes the whole map in one step, then calls each
 * callback outside the lock, so a callback may register or reset without deadlocking. A
 * registration removes its callback when reset or destroyed, and does nothing once the state is
 * gone.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zel::rt {

// What an awaited pause or callback throws when its token was cancelled.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

namespace detail {
struct CancellationState {
    std::mutex mutex;
    bool cancelled = false;
    uint64_t nextId = 0;
    // Ids come from nextId, so cancel() calls the callbacks in the order they were registered.
    std::map<uint64_t, std::function<void()>> callbacks;
};
}  // namespace detail

// Stops a callback from being called once the owner no longer wants it.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, uint64_t id)
        : state_(std::move(state)), id_(id) {}
    CancellationRegistration(CancellationRegistration&& other) noexcept
        : state_(std::move(other.state_)), id_(other.id_) {}
    CancellationRegistration& operator=(CancellationRegistration&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
            id_ = other.id_;
        }
        return *this;
    }
    ~CancellationRegistration() { reset(); }

    void reset() {
        // Locking fails once the source and all tokens are gone; after cancel() the map is already
        // empty, so the erase finds nothing and a callback already taken still runs.
        if (auto s = state_.lock()) {
            std::lock_guard lock(s->mutex);
            s->callbacks.erase(id_);
        }
        state_.reset();
    }

private:
    std::weak_ptr<detail::CancellationState> state_;
    uint64_t id_ = 0;
};

class CancellationToken {
public:
    CancellationToken() = default;  // never cancelled
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> s) : state_(std::move(s)) {}

    bool isCancelled() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->cancelled;
    }
    void throwIfCancelled() const {
        if (isCancelled()) throw Cancelled();
    }

    // Calls fn once when the token is cancelled (at once, on this thread, if
    // it already is); otherwise on the thread that cancels.
    [[nodiscard]] CancellationRegistration onCancel(std::function<void()> fn) const {
        // A default token can never be cancelled, so fn is dropped and an empty registration is
        // returned.
        if (!state_) return {};
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->cancelled) {
                const uint64_t id = state_->nextId++;
                state_->callbacks.emplace(id, std::move(fn));
                return CancellationRegistration(state_, id);
            }
        }
        // Already cancelled: fn runs here after the lock is released, so it may use the token
        // itself.
        fn();
        return {};
    }

private:
    std::shared_ptr<detail::CancellationState> state_;
};

class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

    CancellationToken token() const { return CancellationToken(state_); }
    bool isCancelled() const { return token().isCancelled(); }

    void cancel() {
        std::map<uint64_t, std::function<void()>> callbacks;
        {
            std::lock_guard lock(state_->mutex);
            // A second cancel() returns here, so each callback runs at most once.
            if (state_->cancelled) return;
            state_->cancelled = true;
            callbacks.swap(state_->callbacks);
        }
        // The callbacks run on the cancelling thread, outside the lock.
        for (auto& [id, fn] : callbacks) fn();
    }

private:
    std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace zel::rt

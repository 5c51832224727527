#pragma once

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Runtime/Cancellation.h"
#include "Platform/Runtime/Executor.h"

namespace zel::rt {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto next = h.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T result() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void result() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

// A lazily started coroutine. Awaiting it runs it to its end and yields its
// result or rethrows its exception; spawn() starts one on a loop.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle h) noexcept : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    auto operator co_await() && noexcept {
        struct Awaiter {
            Handle handle;
            bool await_ready() noexcept { return !handle || handle.done(); }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
                handle.promise().continuation = caller;
                return handle;
            }
            T await_resume() {
                if (!handle) throw std::logic_error("awaiting an empty task");
                return handle.promise().result();
            }
        };
        return Awaiter{handle_};
    }

private:
    Handle handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

inline Detached runDetached(Task<void> task, std::function<void(std::exception_ptr)> done) {
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    if (done) done(error);
}

}  // namespace detail

// Ends quietly for a cancelled task; anything else escaping a detached task
// is a bug, and hiding it would leave the program in an unknown state.
inline void defaultTaskDone(std::exception_ptr error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
    } catch (...) {
        std::terminate();
    }
}

// Starts `task` on `loop`: its first step runs as a posted closure, and it
// resumes there after every pause or callback. `done` runs on the loop at its
// end, with the exception that ended it, if any.
inline void spawn(Executor& loop, Task<void> task,
                  std::function<void(std::exception_ptr)> done = defaultTaskDone) {
    auto holder = std::make_shared<Task<void>>(std::move(task));
    loop.post([holder, done = std::move(done)]() mutable {
        detail::runDetached(std::move(*holder), std::move(done));
    });
}

namespace detail {
struct ResumeState {
    // The loop the awaiting coroutine resumes on, reached through a handle:
    // a completion that comes after the loop has gone (a blocking job still
    // running as the program ends) is dropped, never posted to freed memory.
    ExecutorHandle loop;
    std::coroutine_handle<> handle;
    std::atomic<bool> claimed{false};  // the first of timer, completion, cancel or drop wins
    bool frameGone = false;            // only touched on the loop
    enum class Outcome { pending, done, cancelled, dropped } outcome = Outcome::pending;

    // Called on the loop.
    void resume(Outcome o) {
        if (frameGone) return;
        outcome = o;
        handle.resume();
    }
    // Claims the resumption from any thread and posts it to the loop.
    static bool claimAndPost(const std::shared_ptr<ResumeState>& self, Outcome o) {
        if (self->claimed.exchange(true)) return false;
        self->loop.post([self, o] { self->resume(o); });
        return true;
    }
};
}  // namespace detail

// `co_await pause(loop, d, token)`: resumes on the loop after `d`, or throws
// Cancelled as soon as the token is cancelled.
class Pause {
public:
    Pause(Executor& loop, Duration delay, CancellationToken token)
        : loop_(loop), delay_(delay), token_(std::move(token)), state_(std::make_shared<detail::ResumeState>()) {
        state_->loop = loop.handle();
    }
    Pause(const Pause&) = delete;
    ~Pause() {
        timer_.cancel();
        state_->frameGone = true;
    }

    bool await_ready() const noexcept { return token_.isCancelled(); }
    void await_suspend(std::coroutine_handle<> h) {
        state_->handle = h;
        auto st = state_;
        timer_ = loop_.postAfter(delay_, [st] {
            if (!st->claimed.exchange(true)) st->resume(detail::ResumeState::Outcome::done);
        });
        registration_ = token_.onCancel(
            [st] { detail::ResumeState::claimAndPost(st, detail::ResumeState::Outcome::cancelled); });
    }
    void await_resume() {
        timer_.cancel();
        registration_.reset();
        if (token_.isCancelled() && state_->outcome != detail::ResumeState::Outcome::done) throw Cancelled();
    }

private:
    Executor& loop_;
    Duration delay_;
    CancellationToken token_;
    std::shared_ptr<detail::ResumeState> state_;
    TimerHandle timer_;
    CancellationRegistration registration_;
};

inline Pause pause(Executor& loop, Duration delay, CancellationToken token = {}) {
    return Pause(loop, delay, std::move(token));
}

// A callback API's completion was destroyed without ever being called.
class CallbackDropped : public std::runtime_error {
public:
    CallbackDropped() : std::runtime_error("the operation ended without calling back") {}
};

namespace detail {
template <class T>
struct CompletionOf {
    using type = std::function<void(T)>;
};
template <>
struct CompletionOf<void> {
    using type = std::function<void()>;
};
}  // namespace detail

// Turns a callback API into an awaitable. `start` receives the completion
// callable, which may be called once from any thread (later calls are
// ignored); the coroutine resumes on the loop with the value. When every copy
// of the completion is destroyed uncalled, the await throws CallbackDropped;
// when the token is cancelled first, it throws Cancelled.
template <class T>
class CallbackAwaiter {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Completion = typename detail::CompletionOf<T>::type;
    using Start = std::function<void(Completion)>;

    CallbackAwaiter(Executor& loop, Start start, CancellationToken token)
        : start_(std::move(start)), token_(std::move(token)), state_(std::make_shared<State>()) {
        state_->loop = loop.handle();
    }
    CallbackAwaiter(const CallbackAwaiter&) = delete;
    ~CallbackAwaiter() { state_->frameGone = true; }

    bool await_ready() const noexcept { return token_.isCancelled(); }
    void await_suspend(std::coroutine_handle<> h) {
        state_->handle = h;
        auto completer = std::make_shared<Completer>(state_);
        registration_ = token_.onCancel(
            [st = state_] { detail::ResumeState::claimAndPost(st, detail::ResumeState::Outcome::cancelled); });
        if constexpr (std::is_void_v<T>) {
            start_([completer] { completer->complete(std::monostate{}); });
        } else {
            start_([completer](T v) { completer->complete(std::move(v)); });
        }
    }
    T await_resume() {
        registration_.reset();
        using O = detail::ResumeState::Outcome;
        if (state_->outcome == O::dropped) throw CallbackDropped();
        if (state_->outcome != O::done) throw Cancelled();
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

private:
    struct State : detail::ResumeState {
        std::optional<Value> value;
    };
    struct Completer {
        explicit Completer(std::shared_ptr<State> s) : state(std::move(s)) {}
        ~Completer() { detail::ResumeState::claimAndPost(state, detail::ResumeState::Outcome::dropped); }
        void complete(Value v) {
            if (state->claimed.exchange(true)) return;
            state->value.emplace(std::move(v));
            auto st = state;
            st->loop.post([st] { st->resume(detail::ResumeState::Outcome::done); });
        }
        std::shared_ptr<State> state;
    };

    Start start_;
    CancellationToken token_;
    std::shared_ptr<State> state_;
    CancellationRegistration registration_;
};

template <class T>
CallbackAwaiter<T> awaitCallback(Executor& loop, typename CallbackAwaiter<T>::Start start,
                                 CancellationToken token = {}) {
    return CallbackAwaiter<T>(loop, std::move(start), std::move(token));
}

}  // namespace zel::rt

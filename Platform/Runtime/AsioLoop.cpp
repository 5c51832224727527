/*
 * Implements the main loop on an Asio io_context that runs closures on whichever thread calls
 * run(). post() queues a closure on the context. postAt() turns an absolute uptime deadline into a
 * delay and arms a steady_timer; when the timer completes, the shared TimerState is checked before
 * the closure runs. The work guard keeps run() from returning when the queue is empty, so only
 * stop() ends it.
 */
#include "Platform/Runtime/AsioLoop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace zel::rt {

struct AsioLoop::Impl {
    asio::io_context context{1};
    // Without this guard, run() would return as soon as no handlers were pending.
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
};

AsioLoop::AsioLoop(const Clocks& clocks) : impl_(std::make_unique<Impl>()), clocks_(clocks) {}

AsioLoop::~AsioLoop() { retireHandles(); }

void AsioLoop::post(Closure fn) { asio::post(impl_->context, std::move(fn)); }

TimerHandle AsioLoop::postAt(Duration deadline, Closure fn) {
    auto state = std::make_shared<detail::TimerState>();
    // The steady clock and the uptime clock are both CLOCK_MONOTONIC on Linux;
    // going through the delay keeps this right for injected clocks as well.
    auto timer = std::make_shared<asio::steady_timer>(impl_->context);
    const Duration delay = deadline - clocks_.uptime();
    // A deadline already passed is clamped to zero: deadline 5 s at uptime 7 s gives −2 s, so the
    // closure runs as soon as possible.
    timer->expires_after(delay > Duration::zero() ? delay : Duration::zero());
    // Capturing `timer` keeps the steady_timer alive until its wait completes, since nothing else
    // holds it.
    timer->async_wait([timer, state, fn = std::move(fn)](const std::error_code& ec) {
        // TimerHandle::cancel only sets the flag, so a cancelled timer still wakes at its deadline
        // and returns here without running fn.
        if (ec || state->cancelled) return;
        state->fired = true;
        fn();
    });
    return TimerHandle(state);
}

bool AsioLoop::isCurrent() const { return impl_->context.get_executor().running_in_this_thread(); }

void AsioLoop::run() {
    // After a stop(), the context would return from run() at once unless restarted.
    impl_->context.restart();
    impl_->context.run();
}

void AsioLoop::stop() { impl_->context.stop(); }

asio::io_context& AsioLoop::context() { return impl_->context; }

}  // namespace zel::rt

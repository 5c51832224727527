#include "ZelApp/Shell/QtMainLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

namespace zel {

QtMainLoop::QtMainLoop(const rt::Clocks& clocks) : clocks_(clocks), context_(new QObject) {}

QtMainLoop::~QtMainLoop() { delete context_; }

QtMainLoop& QtMainLoop::shared() {
    static QtMainLoop* const loop = new QtMainLoop;
    return *loop;
}

void QtMainLoop::close() {
    closed_ = true;
    retireHandles();
}

bool QtMainLoop::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    // What is posted already runs in any case: a cancelled wait ends only
    // once its coroutine has been resumed.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done()) return true;
    // A loop of its own, looking at `done` between turns: the application's
    // own has been told to end and would return at once.
    QEventLoop turns;
    QTimer look;
    look.setInterval(5);
    bool held = false;
    QObject::connect(&look, &QTimer::timeout, &turns, [&] {
        held = done();
        if (held || std::chrono::steady_clock::now() >= deadline) turns.quit();
    });
    look.start();
    turns.exec(QEventLoop::ExcludeUserInputEvents);
    return held || done();
}

void QtMainLoop::post(rt::Closure fn) {
    if (closed_) return;
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

rt::TimerHandle QtMainLoop::postAt(rt::Duration deadline, rt::Closure fn) {
    auto state = std::make_shared<rt::detail::TimerState>();
    auto arm = [this, state, deadline, fn = std::move(fn)]() mutable {
        if (state->cancelled) return;
        const auto remaining = deadline - clocks_.uptime();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(remaining, rt::Duration::zero()));
        // Coarse timers may be moved by a few percent so the system can
        // batch wake-ups; short ones stay precise.
        const auto type = ms.count() >= 1000 ? Qt::CoarseTimer : Qt::PreciseTimer;
        QTimer::singleShot(static_cast<int>(std::min<int64_t>(ms.count(), INT32_MAX)), type, context_,
                           [state, fn = std::move(fn)] {
                               if (state->cancelled) return;
                               state->fired = true;
                               fn();
                           });
    };
    if (closed_) return rt::TimerHandle(state);
    if (isCurrent()) arm();
    else post(std::move(arm));
    return rt::TimerHandle(state);
}

bool QtMainLoop::isCurrent() const { return QThread::currentThread() == context_->thread(); }

void QtMainLoop::run() { QCoreApplication::exec(); }

void QtMainLoop::stop() {
    QMetaObject::invokeMethod(context_, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

}  // namespace zel

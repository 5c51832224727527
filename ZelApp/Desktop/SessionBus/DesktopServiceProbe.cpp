/*
 * Runs the probing on the executor's queue. askTogether and ownerChanged set the shared deadline
 * at once on the caller's thread and post the asking. A silence reported anywhere in the process
 * is posted back here, and each silent name gets a single retry timer whose delay doubles. Every
 * posted task checks the shared alive flag, so work queued before destruction does nothing, and
 * retries_ is touched only inside queue tasks.
 */
#include "ZelApp/Desktop/SessionBus/DesktopServiceProbe.h"

#include <algorithm>

#include "Platform/Foundation/SessionBus.h"
#include "Platform/Log/DiagnosticLog.h"

namespace zel {

namespace silent = platform::silentServices;

DesktopServiceProbe::DesktopServiceProbe(rt::Executor& queue, Ask ask, Waits waits)
    : queue_(queue), queueHandle_(queue.handle()), ask_(std::move(ask)), waits_(waits),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    // A silence found by any caller (a call that timed out, the secret
    // store's own question) is followed up here.
    silent::onSilenced([this, handle = queueHandle_, alive = alive_](const std::string& name) {
        // The handler may run on any thread, so it posts rather than touching retries_ directly.
        // Capturing alive by value keeps the flag valid after the probe is gone.
        handle.post([this, alive, name] {
            if (*alive) silenced(name);
        });
    });
}

DesktopServiceProbe::~DesktopServiceProbe() {
    // The callback is cleared first so that no new silence is posted; tasks already posted see
    // alive as false.
    silent::onSilenced(nullptr);
    *alive_ = false;
    for (auto& [name, retry] : retries_) retry.timer.cancel();
}

void DesktopServiceProbe::askTogether(const std::vector<std::string>& names) {
    // The deadline is in force before the task runs, so calls made elsewhere are already bounded
    // while it waits its turn.
    const auto deadline = std::chrono::steady_clock::now() + waits_.together;
    for (const auto& name : names) silent::askedUntil(name, deadline);
    queueHandle_.post([this, alive = alive_, names] {
        if (!*alive) return;
        const std::vector<bool> answers = ask_(names, waits_.together);
        std::vector<std::string> late;
        for (size_t i = 0; i < names.size(); ++i) {
            // If ask returns fewer answers than names, the unanswered rest count as late.
            if (i < answers.size() && answers[i]) silent::answered(names[i]);
            else late.push_back(names[i]);
        }
        if (late.empty()) return;
        std::string list;
        // Late names "a" and "b" give the list "a, b".
        for (const auto& name : late) list += (list.empty() ? "" : ", ") + name;
        // One line for the one deadline they all missed.
        DiagnosticLog::shared().notice("app", "The desktop services that did not answer within the start's "
                                              "deadline are left out until they answer in the background: " + list);
        for (const auto& name : late) {
            silent::mark(name);
            // Also when it was silent before this probe followed silences.
            silenced(name);
        }
    });
}

void DesktopServiceProbe::ownerChanged(const std::string& name, bool owned) {
    // Whoever owned the name before, its silence does not carry over.
    silent::forget(name);
    if (!owned) return;
    const auto deadline = std::chrono::steady_clock::now() + waits_.together;
    silent::askedUntil(name, deadline);
    queueHandle_.post([this, alive = alive_, name] {
        if (!*alive) return;
        auto& r = retries_[name];
        r.timer.cancel();
        // Resetting the delay makes a later silence start again from firstRetry.
        r.delay = {};
        const std::vector<bool> answers = ask_({name}, waits_.together);
        if (!answers.empty() && answers[0]) {
            silent::returned(name);
        } else {
            silent::mark(name);
            silenced(name);
        }
    });
}

void DesktopServiceProbe::silenced(const std::string& name) {
    // There is one timer per name, so repeated silences do not stack retries.
    if (retries_[name].timer.pending()) return;
    scheduleRetry(name);
}

void DesktopServiceProbe::scheduleRetry(const std::string& name) {
    auto& r = retries_[name];
    // With the defaults of 1 s and 60 s, the delays run 1, 2, 4, 8, 16, 32, 60, 60 seconds.
    r.delay = r.delay == rt::Duration{} ? waits_.firstRetry : std::min(r.delay * 2, waits_.longestRetry);
    r.timer = queue_.postAfter(r.delay, [this, alive = alive_, name] {
        if (*alive) retry(name);
    });
}

void DesktopServiceProbe::retry(const std::string& name) {
    // Answering again meanwhile (its owner changed, or the secret store's own
    // question got through): nothing to ask.
    if (!silent::isSilent(name)) return;
    // This uses the longer background wait, not the start's.
    const std::vector<bool> answers = ask_({name}, waits_.retry);
    if (!answers.empty() && answers[0]) {
        // The delay is reset so that a later silence begins again at firstRetry.
        retries_[name].delay = {};
        DiagnosticLog::shared().notice("app", "The desktop service " + name + " answers again");
        silent::returned(name);
        return;
    }
    scheduleRetry(name);
}

}  // namespace zel

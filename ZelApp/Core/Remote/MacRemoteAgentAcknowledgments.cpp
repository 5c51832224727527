// The results the remote agent owes the service: recorded in the
// acknowledgement store, taken back from the command journal after a crash,
// and uploaded one at a time.
#include <utility>
#include <vector>

#include "RemoteControl/Commands/CommandJournal.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"

namespace zel {

namespace {

const std::string waitingUploadText = "A command result is waiting to upload. Fan control remains connected.";

}  // namespace

std::shared_ptr<CommandJournal> MacRemoteAgent::commandJournal() const {
    const auto store = store_.lock();
    return store ? store->commandJournal() : nullptr;
}

void MacRemoteAgent::reclaimOwedResults() {
    const auto journal = commandJournal();
    if (!journal) return;
    std::vector<Uuid> held;
    bool added = false;
    for (auto& result : journal->owedResults()) {
        if (acknowledgments_.takeOwed(result)) added = true;
        held.push_back(result.commandID);
    }
    if (added) {
        try {
            acknowledgments_.persist();
        } catch (...) {
            // Still uploaded from memory; owed again at the next start.
            return;
        }
    }
    journal->settle(held);
}

void MacRemoteAgent::recordAcknowledgment(const CommandResult& result) { acknowledgments_.record(result); }

void MacRemoteAgent::persistAcknowledgments() { acknowledgments_.persist(); }

rt::Task<void> MacRemoteAgent::flushAcknowledgments() {
    const auto self = shared_from_this();
    if (upload_.running) {
        // The run under way takes the results pending now on its next round.
        upload_.again = true;
        const std::exception_ptr failure = co_await rt::awaitCallback<std::exception_ptr>(
            loop_,
            [this](std::function<void(std::exception_ptr)> done) { upload_.waiters.push_back(std::move(done)); });
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    upload_.running = true;
    std::exception_ptr failure;
    try {
        do {
            upload_.again = false;
            co_await uploadPendingOnce(background_.generation);
        } while (upload_.again);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before anyone resumes: a caller that flushes again at once
    // starts a run of its own.
    upload_.running = false;
    for (auto& waiter : std::exchange(upload_.waiters, {})) waiter(failure);
    if (failure) std::rethrow_exception(failure);
}

rt::Task<void> MacRemoteAgent::uploadPendingOnce(int generation) {
    // Results stored while this round runs wait for the next one.
    const auto pending = acknowledgments_.results();
    for (const auto& [id, result] : pending) {
        // After a stop (a quit, an unpairing, a restart) nothing more goes
        // out: the results stay stored for the next connection, and the agent
        // is not kept alive request after request.
        if (!enabled_ || background_.generation != generation) co_return;
        std::exception_ptr failure;
        try {
            const std::string body = json::dump(toJson(result));
            co_await request<AgentEmpty>("agent/ack", "POST", body, true);
        } catch (...) {
            failure = std::current_exception();
        }
        const auto status = failure ? statusOf(failure) : std::nullopt;
        const bool refusedForGood = status == 404 || status == 409 || status == 410 || status == 422;
        if (failure && !refusedForGood) {
            if (status == 401) std::rethrow_exception(failure);
            assign(error_, std::optional(waitingUploadText));
            co_return;
        }
        acknowledgments_.uploaded(id, result, refusedForGood);
    }
}

}  // namespace zel

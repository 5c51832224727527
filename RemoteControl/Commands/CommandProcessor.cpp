#include "RemoteControl/Commands/CommandProcessor.h"

#include <chrono>
#include <utility>

#include "RemoteControl/ControlFailure.h"

namespace zel {

namespace {

// Runs its closure when the scope ends, however it ends (also when a
// suspended coroutine is destroyed).
template <class F>
class OnExit {
public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    ~OnExit() { f_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    F f_;
};

struct Outcome {
    CommandState state;
    std::string code;
};

}  // namespace

CommandProcessor::CommandProcessor(std::shared_ptr<SettingsControl> control, std::shared_ptr<CommandJournal> journal,
                                   CommandAuthorization authorization, std::function<bool()> enabled, Clock now)
    : control_(std::move(control)),
      journal_(std::move(journal)),
      authorization_(std::move(authorization)),
      now_(std::move(now)),
      enabled_(std::move(enabled)) {}

int64_t CommandProcessor::systemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ControlSnapshot CommandProcessor::snapshot() { return journal_->observe(control_->readSettings()); }

bool CommandProcessor::movedSince(const ControlSnapshot& first) {
    try {
        return snapshot().revision != first.revision;
    } catch (...) {
        // The outcome's own observation reports a failing journal.
        return false;
    }
}

rt::Task<CommandResult> CommandProcessor::recordOutcome(Uuid commandID, CommandState state, std::string code,
                                                        std::optional<int64_t> executedAt) {
    CommandResult result{.commandID = commandID,
                         .state = state,
                         .code = std::move(code),
                         .snapshot = snapshot(),
                         .completedAt = now_(),
                         .executedAt = executedAt};
    co_await journal_->finish(result);
    co_return result;
}

rt::Task<CommandResult> CommandProcessor::receive(SignedCommand signedCommand) {
    if (!enabled_()) throw ControlFailure(failureCode::remoteDisabled);
    const RemoteCommand command = authorization_.verify(signedCommand, now_());
    const Uuid id = command.id;
    const std::string hash = CommandJournal::hash(signedCommand.payload);
    const ControlSnapshot first = snapshot();

    if (const auto entry = journal_->lookup(id)) {
        if (entry->hash != hash) throw ControlFailure(failureCode::commandIDReused);
        if (entry->result) co_return *entry->result;
        // Reserved without a result: either an earlier delivery is still at
        // work, or the application stopped in between and nobody can tell
        // whether the change was made. Neither is recorded.
        const bool inProgress = applying_ == id || reserving_.contains(id);
        co_return CommandResult{.commandID = id,
                                .state = inProgress ? CommandState::delivered : CommandState::failed,
                                .code = inProgress ? failureCode::commandInProgress
                                                   : failureCode::executionIndeterminate,
                                .snapshot = first,
                                .completedAt = now_()};
    }

    reserving_.insert(id);
    const OnExit leaveReserving([this, id] { reserving_.erase(id); });
    co_await journal_->reserve(command, hash, now_());

    std::optional<Outcome> refusal;
    if (applying_) {
        refusal = Outcome{CommandState::rejected, failureCode::commandInProgress};
    } else if (now_() >= command.expiresAt) {
        refusal = Outcome{CommandState::expired, failureCode::expired};
    } else if (command.expectedRevision != first.revision) {
        refusal = Outcome{CommandState::rejected, failureCode::revisionConflict};
    } else {
        try {
            control_->validate(command.mutation);
        } catch (const ControlFailure& failure) {
            refusal = Outcome{CommandState::rejected, failure.code()};
        } catch (...) {
            refusal = Outcome{CommandState::rejected, failureCode::invalidPayload};
        }
        // Refused now, for settings that changed while the reservation was
        // written (the user's change, the quit's hand-back): the command was
        // overtaken by that change, not wrong in itself, and says so as one
        // that finds the change after its delivery does.
        if (refusal && movedSince(first)) refusal->code = failureCode::revisionConflict;
        if (!refusal && (!enabled_() || now_() >= command.expiresAt))
            refusal = Outcome{CommandState::expired, failureCode::authorizationEnded};
    }
    if (refusal) co_return co_await recordOutcome(id, refusal->state, refusal->code);

    applying_ = id;
    const OnExit leaveApplying([this, id] {
        if (applying_ == id) applying_.reset();
    });
    if (onDelivered) onDelivered(id);

    std::string failed;
    try {
        // The settings may have changed while the reservation was written.
        if (snapshot().revision != command.expectedRevision) {
            co_return co_await recordOutcome(id, CommandState::rejected, failureCode::revisionConflict);
        }
        const int64_t executedAt = co_await control_->apply(command.mutation, command.expiresAt);
        co_return co_await recordOutcome(id, CommandState::applied, CommandResult::verifiedCode, executedAt);
    } catch (const ControlFailure& failure) {
        failed = failure.code();
    } catch (...) {
        failed = failureCode::applicationFailed;
    }
    const auto state = failed == failureCode::expired ? CommandState::expired : CommandState::failed;
    co_return co_await recordOutcome(id, state, std::move(failed));
}

}  // namespace zel

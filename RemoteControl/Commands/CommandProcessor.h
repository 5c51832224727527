#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/Task.h"
#include "RemoteControl/Commands/CommandJournal.h"
#include "RemoteControl/Commands/SignedCommand.h"
#include "RemoteControl/ControlMutation.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/RemoteCommand.h"

namespace zel {

// What the command processor sees of the computer's configuration. The
// application's control adapter implements it; everything is called on the
// main loop.
class SettingsControl {
public:
    virtual ~SettingsControl() = default;

    // The whole current cooling configuration.
    virtual ControlSettings readSettings() = 0;
    // Throws (a ControlFailure with the reason) when the change cannot be
    // made on this computer now.
    virtual void validate(const ControlMutation& mutation) = 0;
    // Makes the change, which must take effect before `expiresAt` (Unix
    // seconds), and yields the second at which it did. Throws
    // ControlFailure("expired") when the deadline has passed, anything else
    // when the change failed.
    virtual rt::Task<int64_t> apply(ControlMutation mutation, int64_t expiresAt) = 0;
};

// Turns a signed remote command into at most one application of its change
// and one durably recorded result. The id is reserved on disk before
// anything changes, so a command whose result never reached the disk (the
// application stopped in between) is reported as indeterminate and never
// applied again.
//
// Lives on the main loop. receive() suspends at the reservation, the
// application and the recording; further commands, repeated deliveries and
// local changes may run meanwhile, and `reserving` and `applying` are what
// guards against them. The processor must outlive every receive() it runs.
class CommandProcessor {
public:
    using Clock = std::function<int64_t()>;

    CommandProcessor(std::shared_ptr<SettingsControl> control, std::shared_ptr<CommandJournal> journal,
                     CommandAuthorization authorization, std::function<bool()> enabled, Clock now = systemNow);

    // The current settings with their journal revision (recording them in
    // the journal, which raises the revision when they changed).
    ControlSnapshot snapshot();

    // The command's result; throws when the command cannot be processed at
    // all (remote access off, verification failed, an id reused with another
    // payload, the journal failing before the reservation is on disk), in
    // which case nothing is recorded for it.
    rt::Task<CommandResult> receive(SignedCommand signedCommand);

    // Called with the command id when every check has passed, just before
    // the change is applied.
    std::function<void(const Uuid&)> onDelivered;

    // Whole seconds since 1970, the fraction cut off.
    static int64_t systemNow();

private:
    rt::Task<CommandResult> recordOutcome(Uuid commandID, CommandState state, std::string code,
                                          std::optional<int64_t> executedAt = std::nullopt);

    // The settings' revision is no longer `first`'s.
    bool movedSince(const ControlSnapshot& first);

    std::shared_ptr<SettingsControl> control_;
    std::shared_ptr<CommandJournal> journal_;
    CommandAuthorization authorization_;
    Clock now_;
    std::function<bool()> enabled_;
    std::optional<Uuid> applying_;
    std::set<Uuid> reserving_;
};

}  // namespace zel

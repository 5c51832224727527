#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlMutation.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/ControlValues.h"

namespace zel {

// The command the remote service signs. The record enforces no lifetime,
// revision or identity rule: verifying it is the command verifier's work.
struct RemoteCommand {
    int64_t version = 1;
    Uuid id{};
    Uuid userID{};
    Uuid deviceID{};
    CommandOrigin origin = CommandOrigin::iphone;
    int64_t createdAt = 0;  // Unix seconds
    int64_t expiresAt = 0;  // the Unix second from which on it has expired
    uint64_t expectedRevision = 0;
    ControlMutation mutation{};

    bool operator==(const RemoteCommand&) const = default;
};

// The configuration at one settings revision.
struct ControlSnapshot {
    uint64_t revision = 0;
    ControlSettings settings{};

    bool operator==(const ControlSnapshot&) const = default;
};

// The outcome of one command, with the configuration after it.
struct CommandResult {
    // The codes of a result that is no failure (the others are failureCode's).
    static constexpr const char* verifiedCode = "verified";    // applied and read back
    static constexpr const char* deliveredCode = "delivered";  // received, being applied

    Uuid commandID{};
    CommandState state = CommandState::pending;
    std::string code{};
    ControlSnapshot snapshot{};
    int64_t completedAt = 0;              // Unix seconds
    std::optional<int64_t> executedAt{};  // absent when nothing was applied

    // An outcome, neither waiting nor under way.
    bool isFinal() const { return state != CommandState::pending && state != CommandState::delivered; }
    bool operator==(const CommandResult&) const = default;
};

}  // namespace zel

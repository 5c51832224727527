#pragma once

#include <tuple>

#include "RemoteControl/Commands/CommandJournal.h"
#include "RemoteControl/Commands/SignedCommand.h"
#include "RemoteControl/ControlJson.h"

// The JSON forms of signed commands and of the command journal's file, read
// only by the files that code them.
namespace zel {

// Both Base64 members must be strict standard Base64; other members of the
// object are ignored.
template <>
struct JsonCoding<SignedCommand> {
    static SignedCommand read(const Json& value);
    static Json write(const SignedCommand& value);
};

template <>
struct JsonFields<CommandGrant> {
    static constexpr auto fields = std::tuple{
        field("issuer", &CommandGrant::issuer),
        field("command", &CommandGrant::command),
    };
};

template <>
struct JsonFields<CommandJournal::Receipt> {
    static constexpr auto fields = std::tuple{
        field("commandID", &CommandJournal::Receipt::commandID),
        field("state", &CommandJournal::Receipt::state),
        field("code", &CommandJournal::Receipt::code),
        field("revision", &CommandJournal::Receipt::revision),
        field("completedAt", &CommandJournal::Receipt::completedAt),
        field("executedAt", &CommandJournal::Receipt::executedAt),
    };
};

template <>
struct JsonFields<CommandJournal::Entry> {
    static constexpr auto fields = std::tuple{
        field("hash", &CommandJournal::Entry::hash),
        field("expiresAt", &CommandJournal::Entry::expiresAt),
        field("result", &CommandJournal::Entry::result),
        field("receipt", &CommandJournal::Entry::receipt),
        field("resultOwed", &CommandJournal::Entry::resultOwed),
    };
};

template <>
struct JsonFields<CommandJournal::State> {
    static constexpr auto fields = std::tuple{
        field("revision", &CommandJournal::State::revision),
        field("settings", &CommandJournal::State::settings),
        field("entries", &CommandJournal::State::entries),
        field("snapshots", &CommandJournal::State::snapshots),
    };
};

}  // namespace zel

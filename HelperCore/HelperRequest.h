#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "HelperShared/HelperControlStatus.h"
#include "Platform/IPC/Message.h"

namespace zel {

// One request dictionary as the helper reads it. An optional field is present
// whenever its key is, whatever the value's type; a value of the wrong type
// then reads as false or 0, as the dictionary's typed getters give it.
struct HelperRequest {
    bool ping = false;
    std::optional<uint64_t> remoteLease;
    bool recoverAutomatic = false;
    bool controlStatus = false;
    std::optional<std::vector<bool>> forcedModes;
    std::optional<uint64_t> fanNumber;
    std::optional<uint64_t> fanMinRPM;
    std::optional<uint64_t> fanTargetRPM;
    std::optional<bool> debugOutput;
    std::optional<uint64_t> t2Mode;
    uint64_t useLCMode = 0;
    std::optional<bool> useTM;

    HelperRequest() = default;
    explicit HelperRequest(const ipc::Dictionary& message);

    bool operator==(const HelperRequest&) const = default;
};

// The helper's only two answers.
class HelperReply {
public:
    struct Ping {
        uint64_t version = 0;
        bool usesFloat = false;
        bool operator==(const Ping&) const = default;
    };

    static HelperReply ping(uint64_t version, bool usesFloat) { return HelperReply(Ping{version, usesFloat}); }
    static HelperReply status(HelperControlStatus status) { return HelperReply(std::move(status)); }

    // The case held, or nullptr.
    const Ping* asPing() const { return std::get_if<Ping>(&value_); }
    const HelperControlStatus* asStatus() const { return std::get_if<HelperControlStatus>(&value_); }

    // The contents of the reply message: "version" and "usesFloat" for a
    // ping, "statusJSON" for a status. Absent when the status cannot be
    // written as JSON, in which case nothing is to be sent.
    std::optional<ipc::Dictionary> dictionary() const;

    bool operator==(const HelperReply&) const = default;

private:
    explicit HelperReply(std::variant<Ping, HelperControlStatus> value) : value_(std::move(value)) {}
    std::variant<Ping, HelperControlStatus> value_;
};

}  // namespace zel

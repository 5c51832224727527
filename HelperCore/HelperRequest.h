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

    // It asks for a change of the fans or of who drives them: a write, a
    // lease (a release included) or a hand-back.
    bool changesFans() const;
    // What is left of it without those: the ping, the status and the log
    // switch; nothing at all when `empty()`.
    HelperRequest readOnly() const;
    // It asks for an SMC write: a mode, the mask, the test mode or a speed.
    bool writes() const;
    // What is left of it without that write: leases, hand-backs and answers.
    HelperRequest withoutWrites() const;
    bool empty() const { return *this == HelperRequest(); }

    bool operator==(const HelperRequest&) const = default;
};

// The helper's only two answers.
class HelperReply {
public:
    struct Ping {
        uint64_t version = 0;
        bool usesFloat = false;
        // Whether the asking client's user may change the fans now, and
        // whether the helper has learned the machine yet (without it, nobody
        // may); the helper fills both in once it knows who asked.
        std::optional<bool> mayChangeFans;
        std::optional<bool> machineKnown;
        bool operator==(const Ping&) const = default;
    };

    static HelperReply ping(uint64_t version, bool usesFloat) { return HelperReply(Ping{version, usesFloat, {}, {}}); }
    static HelperReply status(HelperControlStatus status) { return HelperReply(std::move(status)); }

    // The case held, or nullptr.
    const Ping* asPing() const { return std::get_if<Ping>(&value_); }
    const HelperControlStatus* asStatus() const { return std::get_if<HelperControlStatus>(&value_); }
    // Says in a ping reply whether the client may change the fans, and
    // whether the machine is known; a status is left as it is.
    void setMayChangeFans(bool may, bool machineKnown) {
        if (auto* p = std::get_if<Ping>(&value_)) {
            p->mayChangeFans = may;
            p->machineKnown = machineKnown;
        }
    }

    // The contents of the reply message: "version" and "usesFloat" (and
    // "mayChangeFans" and "machineKnown" once set) for a ping, "statusJSON" for a status. Absent when the status cannot be
    // written as JSON, in which case nothing is to be sent.
    std::optional<ipc::Dictionary> dictionary() const;

    bool operator==(const HelperReply&) const = default;

private:
    explicit HelperReply(std::variant<Ping, HelperControlStatus> value) : value_(std::move(value)) {}
    std::variant<Ping, HelperControlStatus> value_;
};

}  // namespace zel

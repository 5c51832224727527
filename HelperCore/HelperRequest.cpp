/*
 * Reads a request dictionary into HelperRequest's fields and turns a reply back into one. Optional
 * fields record whether their key was present at all, so a key sent with a false or zero value
 * still counts as asked for. changesFans() and writes() classify a request by those fields;
 * withoutWrites() and readOnly() return trimmed copies. A reply is either a ping's fields or a
 * status encoded as JSON.
 */
#include "HelperCore/HelperRequest.h"

#include "HelperShared/HelperProtocol.h"

namespace zel {

namespace Key = HelperProtocol::Key;

namespace {

// Presence alone engages the result: a key whose value has another type still yields an engaged
// optional, holding whatever getUInt64 gives for it.
std::optional<uint64_t> presentUInt64(const ipc::Dictionary& d, std::string_view key) {
    if (!d.contains(key)) return std::nullopt;
    return d.getUInt64(key);
}

std::optional<bool> presentBool(const ipc::Dictionary& d, std::string_view key) {
    if (!d.contains(key)) return std::nullopt;
    return d.getBool(key);
}

}  // namespace

HelperRequest::HelperRequest(const ipc::Dictionary& d) {
    // These fields read plainly, so an absent key and a false or zero value are the same request.
    ping = d.getBool(Key::ping);
    remoteLease = presentUInt64(d, Key::remoteLease);
    recoverAutomatic = d.getBool(Key::recoverAutomatic);
    controlStatus = d.getBool(Key::controlStatus);
    // An element that is not a bool counts as false, and an empty array still sets forcedModes, so
    // writes() counts it as a write.
    if (const ipc::Array* array = d.getArray(Key::fanForcedModesEnabled)) {
        std::vector<bool> modes;
        modes.reserve(array->size());
        for (const ipc::Value& element : *array) {
            const bool* flag = element.as<bool>();
            modes.push_back(flag && *flag);
        }
        forcedModes = std::move(modes);
    }
    fanNumber = presentUInt64(d, Key::fanNumber);
    fanMinRPM = presentUInt64(d, Key::fanMinRPM);
    fanTargetRPM = presentUInt64(d, Key::fanTargetRPM);
    debugOutput = presentBool(d, Key::debugOutputEnabled);
    t2Mode = presentUInt64(d, Key::t2Mode);
    useLCMode = d.getUInt64(Key::useLCMode);
    useTM = presentBool(d, Key::useTM);
}

// Tests presence, not value: a lease of 0, the release, still changes fans.
bool HelperRequest::changesFans() const { return remoteLease || recoverAutomatic || writes(); }

bool HelperRequest::writes() const { return forcedModes || fanMinRPM || fanTargetRPM || t2Mode || useTM; }

// Keeps the lease, the hand-back, fanNumber, useLCMode and the read-only fields; only the SMC
// writes are cleared.
HelperRequest HelperRequest::withoutWrites() const {
    HelperRequest left = *this;
    left.forcedModes.reset();
    left.fanMinRPM.reset();
    left.fanTargetRPM.reset();
    left.t2Mode.reset();
    left.useTM.reset();
    return left;
}

// Built from a default request, so a request carrying only changes leaves one equal to
// HelperRequest() and empty() is true.
HelperRequest HelperRequest::readOnly() const {
    HelperRequest left;
    left.ping = ping;
    left.controlStatus = controlStatus;
    left.debugOutput = debugOutput;
    return left;
}

std::optional<ipc::Dictionary> HelperReply::dictionary() const {
    ipc::Dictionary reply;
    if (const Ping* p = asPing()) {
        reply.setUInt64(std::string(Key::version), p->version);
        reply.setBool(std::string(Key::usesFloat), p->usesFloat);
        if (p->mayChangeFans) reply.setBool(std::string(Key::mayChangeFans), *p->mayChangeFans);
        if (p->machineKnown) reply.setBool(std::string(Key::machineKnown), *p->machineKnown);
        return reply;
    }
    // Not a ping, so the variant holds a status and asStatus() cannot be null here.
    auto text = asStatus()->encode();
    if (!text) return std::nullopt;
    reply.setString(std::string(Key::statusJSON), std::move(*text));
    return reply;
}

}  // namespace zel

/*
 * Declares how the agent's records map to JSON. The identity document and the broker address have
 * hand-written coding, and the identity also has a writer. The service's pairing, claim,
 * confirmation and configuration replies are listed field by field for the shared ControlJson
 * coding. AgentEmpty reads any value as an empty record, so calls whose replies carry nothing
 * still need a JSON body but ignore what is in it.
 */
#pragma once

#include <tuple>

#include "RemoteControl/ControlJson.h"
#include "ZelApp/Core/Remote/RemoteAgentRecords.h"

// The JSON forms of the agent's records: the identity document and the
// service's replies, read only by the files that code them.
namespace zel {

// The identity is coded by hand because its private key is Base64 text in the document and raw
// bytes in memory, and it must be checked as it is decoded.
template <>
struct JsonCoding<RemoteIdentity> {
    static RemoteIdentity read(const Json& value);
    static Json write(const RemoteIdentity& value);
};

template <>
struct JsonFields<PairingStart> {
    // Each entry pairs a JSON key with the member it fills. The keys are spelled exactly as the
    // members, so a renamed member needs its key kept.
    static constexpr auto fields = std::tuple{
        field("deviceID", &PairingStart::deviceID),       field("deviceToken", &PairingStart::deviceToken),
        field("challengeID", &PairingStart::challengeID), field("secret", &PairingStart::secret),
        field("expiresAt", &PairingStart::expiresAt),
    };
};

template <>
struct JsonFields<PairingClaim> {
    static constexpr auto fields = std::tuple{
        field("claimed", &PairingClaim::claimed),
        field("accountName", &PairingClaim::accountName),
        field("accountEmail", &PairingClaim::accountEmail),
        field("confirmationPayload", &PairingClaim::confirmationPayload),
    };
};

template <>
struct JsonFields<Confirmed> {
    static constexpr auto fields = std::tuple{
        field("deviceID", &Confirmed::deviceID),
        field("userID", &Confirmed::userID),
        field("paired", &Confirmed::paired),
    };
};

// Only a reader is declared for the broker. The port must be range-checked before it is narrowed
// to uint16_t, which a plain field list would not do.
template <>
struct JsonCoding<AgentConfiguration::Broker> {
    static AgentConfiguration::Broker read(const Json& value);
};

template <>
struct JsonFields<AgentConfiguration> {
    static constexpr auto fields = std::tuple{
        field("deviceID", &AgentConfiguration::deviceID),
        field("userID", &AgentConfiguration::userID),
        field("issuer", &AgentConfiguration::issuer),
        field("keyID", &AgentConfiguration::keyID),
        field("publicKey", &AgentConfiguration::publicKey),
        field("mqtt", &AgentConfiguration::mqtt),
        field("lastRemoteActivityAt", &AgentConfiguration::lastRemoteActivityAt),
    };
};

// The reply's content is ignored, whatever its shape.
template <>
struct JsonCoding<AgentEmpty> {
    static AgentEmpty read(const Json&) { return {}; }
};

}  // namespace zel

/*
 * Gives the agent's records their behaviour: turning a failure into display text and a status,
 * coding the identity document and the broker address, and keeping the identity in one
 * secret-store item. It also picks the user's texts for a declined pairing or an unpair.
 * RemoteDisconnectOutcome is classified once from how the service answered, and both message
 * methods then choose their wording from that kind alone, so the decline and unpair texts agree on
 * what happened. The store calls map the store's statuses to "nothing stored", "no answer" or an
 * AgentError.
 */
#include "ZelApp/Core/Remote/RemoteAgentRecords.h"

#include "RemoteControl/AppBrand.h"
#include "RemoteControl/Commands/Base64.h"
#include "RemoteControl/Service/RemoteService.h"
#include "RemoteControl/Service/URLSession.h"
#include "ZelApp/Core/Remote/RemoteAgentJson.h"

namespace zel {

// A null pointer skips the rethrow and gives the generic sentence at the end. URLError is caught
// first, so its own sentence is used rather than what(). An AgentError gives its message through
// what(), and any other thrown value gives the generic sentence.
std::string localizedDescription(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const URLError& e) {
        // The transport's own words say the same failure twice and in its terms.
        return e.sentence();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "The operation couldn’t be completed.";
}

// Only an AgentError yields a status, and only when it carries one. Every other thrown type is
// swallowed and gives none.
std::optional<int> statusOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& e) {
        return e.statusCode;
    } catch (...) {
    }
    return std::nullopt;
}

// The server, device ID, token and private key are required, so a document missing any of them
// throws. The owner and both signing fields may be absent.
RemoteIdentity JsonCoding<RemoteIdentity>::read(const Json& value) {
    RemoteIdentity identity;
    identity.server = jsonMember::required<std::string>(value, "server");
    identity.deviceID = jsonMember::required<Uuid>(value, "deviceID");
    identity.token = jsonMember::required<std::string>(value, "token");
    // Text that is not standard Base64 throws json::Error, so the identity is never built with an
    // empty or partial key.
    auto key = base64::decode(jsonMember::required<std::string>(value, "privateKey"));
    if (!key) throw json::Error("\"privateKey\": not standard Base64");
    identity.privateKey = std::move(*key);
    identity.ownerID = jsonMember::optional<Uuid>(value, "ownerID");
    identity.signingKeyID = jsonMember::optional<std::string>(value, "signingKeyID");
    identity.signingPublicKey = jsonMember::optional<std::string>(value, "signingPublicKey");
    return identity;
}

// Writes the same keys that read takes. The key is encoded back to Base64, the form read expects.
Json JsonCoding<RemoteIdentity>::write(const RemoteIdentity& identity) {
    Json out = Json::object();
    jsonMember::put(out, "server", identity.server);
    jsonMember::put(out, "deviceID", identity.deviceID);
    jsonMember::put(out, "token", identity.token);
    jsonMember::put(out, "privateKey", base64::encode(identity.privateKey));
    jsonMember::put(out, "ownerID", identity.ownerID);
    jsonMember::put(out, "signingKeyID", identity.signingKeyID);
    jsonMember::put(out, "signingPublicKey", identity.signingPublicKey);
    return out;
}

AgentConfiguration::Broker JsonCoding<AgentConfiguration::Broker>::read(const Json& value) {
    AgentConfiguration::Broker broker;
    broker.host = jsonMember::required<std::string>(value, "host");
    // The port is read as int64_t and checked before narrowing. For example, 70000 throws here
    // instead of silently wrapping to 4464 in uint16_t.
    const int64_t port = jsonMember::required<int64_t>(value, "port");
    if (port < 0 || port > 65535) throw json::Error("\"port\": " + std::to_string(port) + " is not a port number");
    broker.port = static_cast<uint16_t>(port);
    broker.path = jsonMember::required<std::string>(value, "path");
    broker.username = jsonMember::required<std::string>(value, "username");
    broker.password = jsonMember::required<std::string>(value, "password");
    broker.clientID = jsonMember::required<std::string>(value, "clientID");
    return broker;
}

// ---- the secret-store item

RemoteIdentityKeychain::RemoteIdentityKeychain() : store_(&secrets::GenericPasswordStore::secretService()) {}

// There are three outcomes. A missing item is an answered read with no document, since {} keeps
// answered true. Any other non-success status is unanswered, so a locked or silent store never
// reads as "not paired". Success gives the stored text.
RemoteIdentityStorage::Read RemoteIdentityKeychain::read() {
    auto found = store_->find(service, account);
    if (found.status == secrets::KeychainStatus::itemNotFound) return {};
    if (found.status != secrets::KeychainStatus::success) return Read::unanswered();
    return {true, std::move(found.data)};
}

// Tries update first and falls back to add only when the item is missing, so an existing item is
// replaced in place. Any other update failure throws without trying add.
void RemoteIdentityKeychain::save(const std::optional<std::string>& document) {
    using secrets::KeychainStatus;
    if (document) {
        const auto updated = store_->update(service, account, *document);
        if (updated == KeychainStatus::success) return;
        if (updated != KeychainStatus::itemNotFound) throw AgentError("Couldn’t update pairing in Keychain.");
        if (store_->add(service, account, *document) != KeychainStatus::success)
            throw AgentError("Couldn’t save pairing securely in Keychain.");
        return;
    }
    // An absent document deletes the item. A missing item counts as already removed, so clearing
    // twice is no error.
    const auto removed = store_->remove(service, account);
    if (removed != KeychainStatus::success && removed != KeychainStatus::itemNotFound)
        throw AgentError("Couldn’t clear pairing from Keychain.");
}

// ---- outcome texts

namespace {

// Built once on first use and returned by reference, so callers may keep the reference.
const std::string& serviceName() {
    static const std::string name = std::string(AppBrand::name) + " service";
    return name;
}

// The shared ending of three decline texts where the service did not record the decline. The
// appOutdated text spells out its own variant, which ends with an update instruction.
const std::string declineTail =
    "The request was cleared on this Mac, so it cannot be approved, and its code will expire in a few minutes "
    "without pairing. Create a new code when you want to pair.";

// Built once. It ends every unpair text in which only this Mac forgot the pairing.
const std::string& finishingInstruction() {
    static const std::string text =
        "To finish, choose Remove This Mac for it in the remote app or at " + AppBrand::websiteHost() + ".";
    return text;
}

}  // namespace

// The checks run in this order. Success wins over any status. No status means the service was
// never reached. 401 and 410 both mean the code or pairing is already gone. 404 means a service
// without this call, and the upgrade status means this app is too old. Any other status, such as
// 500, is serviceFailed. Only appOutdated keeps a message: the given update text, or the service's
// default when none was given.
RemoteDisconnectOutcome::RemoteDisconnectOutcome(std::optional<int> failureStatus, bool succeeded,
                                                 const std::optional<std::string>& updateMessage) {
    if (succeeded) {
        kind_ = Kind::succeeded;
    } else if (!failureStatus) {
        kind_ = Kind::unreachable;
    } else if (*failureStatus == 401 || *failureStatus == 410) {
        kind_ = Kind::alreadyRemoved;
    } else if (*failureStatus == 404) {
        kind_ = Kind::serviceOutdated;
    } else if (*failureStatus == RemoteService::upgradeRequiredStatus) {
        kind_ = Kind::appOutdated;
        message_ = updateMessage ? *updateMessage : RemoteService::updateRequiredMessage(std::nullopt);
    } else {
        kind_ = Kind::serviceFailed;
    }
}

// When no account is known, the sentence names "the requesting account" instead.
std::string RemoteDisconnectOutcome::declineMessage(const std::optional<std::string>& account) const {
    const std::string who = account.value_or("the requesting account");
    const std::string& service = serviceName();
    switch (kind_) {
    case Kind::succeeded:
        return "You declined " + who + ". It was not paired with this Mac. Create a new code when you want to pair.";
    case Kind::alreadyRemoved:
        return "This pairing code was already used or expired, so nothing was paired. Create a new code when you "
               "want to pair.";
    case Kind::serviceOutdated:
        return "The " + service + " has not been updated to record a decline yet. " + declineTail;
    case Kind::serviceFailed:
        return "The " + service + " could not record the decline right now. " + declineTail;
    case Kind::unreachable:
        return "The " + service + " could not be reached. " + declineTail;
    case Kind::appOutdated:
        return message_ + " The " + service + " did not record the decline. " +
               "The request was cleared on this Mac, so it cannot be approved, and its code will expire in a few "
               "minutes without pairing. " +
               "Update " + std::string(AppBrand::name) +
               " on this Mac. Create a new code after the update when you want to pair.";
    }
    // Reached only for a value outside the enum. It returns empty text.
    return {};
}

std::string RemoteDisconnectOutcome::unpairMessage() const {
    const std::string& service = serviceName();
    switch (kind_) {
    case Kind::succeeded:
        return "This Mac was unpaired and its remote data was deleted from the " + service +
               ". Fan settings and local features stay on this Mac. To connect again, create a new pairing code.";
    case Kind::alreadyRemoved:
        return "This Mac was already removed from the " + service +
               ", so its pairing is now cleared here too. To connect again, create a new pairing code.";
    case Kind::serviceOutdated:
        return "The " + service +
               " has not been updated to unpair Macs from the Mac yet, so only this Mac forgot the pairing. " +
               finishingInstruction();
    case Kind::serviceFailed:
        return "The " + service + " could not unpair this Mac right now, so only this Mac forgot the pairing. " +
               finishingInstruction();
    case Kind::unreachable:
        return "The " + service + " could not be reached, so only this Mac forgot the pairing. " +
               finishingInstruction();
    case Kind::appOutdated:
        return message_ + " The " + service + " did not unpair this Mac, so only this Mac forgot the pairing. " +
               finishingInstruction();
    }
    return {};
}

// Built once. It lists what the unpair deletes on the service and what stays on this Mac, for the
// question asked before unpairing.
const std::string& RemoteDisconnectOutcome::unpairConfirmationMessage() {
    static const std::string text =
        "Remote access to this Mac stops on iPhone, Mac and the web. Its remote data on the " + serviceName() +
        " (the copy of its settings and readings, its alerts, its activity and readings history, and any changes "
        "waiting to be sent) is deleted. Fan settings, curves, rules and profiles stay on this Mac, and local fan "
        "control keeps working. To connect again, create a new pairing code.";
    return text;
}

}  // namespace zel

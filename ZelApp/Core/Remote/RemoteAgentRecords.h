#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Platform/Foundation/Uuid.h"
#include "Platform/Keychain/GenericPasswordStore.h"

namespace zel {

// Where pairing and the remote connection stand, as the Remote page shows it.
enum class RemoteTransportState { off, pairing, awaitingConfirmation, connecting, connected, reconnecting, unavailable };

// The agent's failure for the user: the text to show and, when the service
// answered, its HTTP status.
class AgentError : public std::runtime_error {
public:
    explicit AgentError(const std::string& message, std::optional<int> statusCode = std::nullopt)
        : std::runtime_error(message), statusCode(statusCode) {}
    std::string message() const { return what(); }
    std::optional<int> statusCode;
};

// The text shown for any failure: an AgentError's message, another error's
// own description.
std::string localizedDescription(std::exception_ptr error);
// The HTTP status of an AgentError; none for any other error.
std::optional<int> statusOf(std::exception_ptr error);

// This Mac's device identity, the content of its secret-store item. The
// token, the private key and nothing derived from them ever goes to a log.
struct RemoteIdentity {
    std::string server{};       // the service root when the pairing was made
    Uuid deviceID{};
    std::string token{};        // bearer credential of the agent's requests
    std::string privateKey{};   // raw 32-byte P-256 scalar; Base64 in JSON
    std::optional<Uuid> ownerID{};
    std::optional<std::string> signingKeyID{};
    std::optional<std::string> signingPublicKey{};  // PEM

    bool operator==(const RemoteIdentity&) const = default;
};

// The service's replies; unknown keys are ignored.
struct PairingStart {
    Uuid deviceID{};
    std::string deviceToken{};
    Uuid challengeID{};
    std::string secret{};
    int64_t expiresAt = 0;
};

struct PairingClaim {
    bool claimed = false;
    std::optional<std::string> accountName{};
    std::optional<std::string> accountEmail{};
    std::optional<std::string> confirmationPayload{};
};

struct Confirmed {
    Uuid deviceID{};
    Uuid userID{};
    bool paired = false;
};

struct AgentConfiguration {
    struct Broker {
        std::string host{};
        uint16_t port = 0;
        std::string path{};
        std::string username{};
        std::string password{};
        std::string clientID{};
    };
    Uuid deviceID{};
    Uuid userID{};
    std::string issuer{};
    std::string keyID{};
    std::string publicKey{};
    Broker mqtt{};
    std::optional<int64_t> lastRemoteActivityAt{};
};

// The reply of calls that return nothing: any JSON document, content ignored.
struct AgentEmpty {};

// Where the identity document is kept.
// The calls may block for as long as the store takes: the agent makes them
// off the main loop, one at a time.
class RemoteIdentityStorage {
public:
    virtual ~RemoteIdentityStorage() = default;
    // What a read found. A store that did not answer (absent, silent, or
    // left locked) is no answer: a document may well be stored, and the
    // pairing is not known yet, never "not paired".
    struct Read {
        bool answered = true;
        std::optional<std::string> document;  // none stored, when answered
        static Read unanswered() { return {false, std::nullopt}; }
    };
    virtual Read read() = 0;
    // Stores the document; absent deletes it. Throws AgentError.
    virtual void save(const std::optional<std::string>& document) = 0;
    // Calls `handler` (on any thread) each time the store answers again
    // after it did not, until the returned token is dropped.
    virtual std::shared_ptr<void> whenBack(std::function<void()> handler) {
        (void)handler;
        return nullptr;
    }
};

// The one secret-store item of the identity.
class RemoteIdentityKeychain final : public RemoteIdentityStorage {
public:
    static constexpr std::string_view service = "com.brennick.Zel.RemoteIdentity";
    static constexpr std::string_view account = "paired-mac";

    // The user's Secret Service unless another store is given (tests).
    RemoteIdentityKeychain();
    explicit RemoteIdentityKeychain(secrets::GenericPasswordStore& store) : store_(&store) {}

    Read read() override;
    void save(const std::optional<std::string>& document) override;
    std::shared_ptr<void> whenBack(std::function<void()> handler) override { return store_->whenBack(std::move(handler)); }

private:
    secrets::GenericPasswordStore* store_;
};

// How the service answered a decline or an unpair, and the texts for it.
class RemoteDisconnectOutcome {
public:
    enum class Kind { succeeded, alreadyRemoved, serviceOutdated, appOutdated, serviceFailed, unreachable };

    RemoteDisconnectOutcome(Kind kind, std::string message = {}) : kind_(kind), message_(std::move(message)) {}
    RemoteDisconnectOutcome(std::optional<int> failureStatus, bool succeeded,
                            const std::optional<std::string>& updateMessage);

    Kind kind() const { return kind_; }
    // The update-required text of appOutdated; empty otherwise.
    const std::string& message() const { return message_; }

    std::string declineMessage(const std::optional<std::string>& account) const;
    std::string unpairMessage() const;
    static const std::string& unpairConfirmationMessage();

    bool operator==(const RemoteDisconnectOutcome&) const = default;

private:
    Kind kind_;
    std::string message_;
};

}  // namespace zel

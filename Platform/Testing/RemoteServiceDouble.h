#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "Platform/Testing/TempFolder.h"

namespace zel::testing {

// The loopback remote service (tools/remote-service) running beside a test:
// the agent API and the MQTT broker behind one TLS port chosen free, a test
// CA of its own, and a back door that stands in for the phone and lets the
// test sign commands and wait for what the device sends. Several can run at
// once. Stopped (and its broker with it) when the object goes away.
class RemoteServiceDouble {
public:
    struct Options {
        std::string host = "localhost";  // the host name of the root and of the broker
        int pairingLifetimeSeconds = 600;
        std::chrono::seconds startTimeout{60};
    };

    // A back-door call the double refused (or a double that would not start);
    // `status` is the back door's HTTP status, 0 when there was no answer.
    class Error : public std::runtime_error {
    public:
        Error(int status, const std::string& message) : std::runtime_error(message), status(status) {}
        int status;
    };

    RemoteServiceDouble();
    explicit RemoteServiceDouble(const Options& options);

    // One double per test program, started on first use, with its root and
    // authority put into this process's environment at once: the service
    // root is read once per process, before the first request. Stopped when
    // the program ends.
    static RemoteServiceDouble& shared();
    ~RemoteServiceDouble();
    RemoteServiceDouble(const RemoteServiceDouble&) = delete;
    RemoteServiceDouble& operator=(const RemoteServiceDouble&) = delete;

    // Ends the double and its broker; safe to call more than once.
    void stop();

    // "https://<host>:<port>", the value for ZEL_SERVICE_ROOT.
    const std::string& root() const { return root_; }
    // The PEM of the authority that signed the front's certificate, the value
    // for ZEL_SERVICE_CA_FILE.
    const std::filesystem::path& caFile() const { return caFile_; }
    const std::string& host() const { return host_; }
    // The one TLS port: the API under /api/v1/ and the broker's WebSocket at brokerPath().
    int port() const { return port_; }
    const std::string& brokerPath() const { return brokerPath_; }
    // What the configuration names: the issuer of every grant, the signing
    // key's id and its PEM.
    const std::string& issuer() const { return issuer_; }
    const std::string& keyID() const { return keyID_; }
    const std::string& publicKeyPem() const { return publicKeyPem_; }
    // ZEL_SERVICE_ROOT and ZEL_SERVICE_CA_FILE for a program under test.
    std::vector<std::pair<std::string, std::string>> environment() const;
    // The double's folder; its log is "double.log" there.
    const std::filesystem::path& folder() const { return folder_.path(); }
    std::string log() const;

    // A back-door call: the parsed JSON reply, or Error with its message.
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr,
              std::chrono::seconds timeout = std::chrono::seconds(60)) const;

    // The phone's side of pairing: the account claims the newest waiting
    // pairing (or the named device); without `confirmationPayload` the double
    // makes one, with a null one the claim carries none. Returns the device.
    Json claim(const std::optional<std::string>& deviceID = std::nullopt, const std::string& accountName = "Test Account",
               const std::string& accountEmail = "owner@example.com",
               const std::optional<Json>& confirmationPayload = std::nullopt) const;
    // The account owner removes the device: its token and broker login stop working.
    void revoke(const std::string& deviceID) const;
    // Stops the broker (every MQTT session ends, the API stays up) or starts
    // it again; device logins survive.
    void setBrokerRunning(bool running) const;
    // The next `count` calls of `path` (relative to /api/v1/, empty for any)
    // are answered with this status, body and headers.
    void scriptReply(const std::string& path, int status, const Json& body = nullptr, int count = 1,
                     const Json& headers = nullptr) const;
    // The next `count` calls of `path` (relative to /api/v1/, empty for any)
    // are handled and recorded at once and answered `seconds` later: an
    // answer still in flight.
    void delayReplies(const std::string& path, double seconds, int count = 1) const;
    // Signs a grant for `mutation` and publishes it on the device's commands
    // topic (QoS 1, not retained). `options` may set "lifetime", "issuer",
    // "keyID", "corruptSignature", "retained", "payload" (signed as given) and
    // "command" (fields of the command to override, e.g. "expectedRevision").
    // Returns {"commandID", "command", "grant", "payload", "envelope", "topic"}.
    // Commands are not retained: one sent before the device subscribed is
    // lost. The agent subscribes before it publishes its first snapshot, so
    // waitForSnapshot first.
    Json sendCommand(const std::string& deviceID, const Json& mutation, const Json& options = Json::object()) const;
    // Publishes raw text on the device's commands topic (or `topic`).
    void publish(const std::string& deviceID, const std::string& payload, bool retained = false,
                 const std::string& topic = "") const;
    // Waits until the command has an acknowledgement in one of `states` (any
    // final state when empty); returns the command's record with "acks",
    // "delivered" and "final". Error 408 when none came in time.
    Json waitForAck(const std::string& commandID, const std::vector<std::string>& states = {},
                    std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    // Waits until the device has sent more than `after` snapshots; returns
    // {"count", "snapshot": {"at", "retained", "message"}}.
    Json waitForSnapshot(const std::string& deviceID, int after = 0,
                         std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    // Waits for an API call of `path` (relative to /api/v1/, empty for any)
    // numbered after `after`; returns its record ("seq", "method", "path",
    // "client", "authorization", "status", …).
    Json waitForRequest(const std::string& path, int after = 0,
                        std::chrono::seconds timeout = std::chrono::seconds(30)) const;
    Json devices() const;
    Json commands(const std::string& deviceID = "") const;
    Json requests() const;

private:
    TempFolder folder_;
    pid_t pid_ = -1;
    std::string root_, host_, brokerPath_, issuer_, keyID_, publicKeyPem_;
    std::filesystem::path caFile_, control_;
    int port_ = 0;
};

}  // namespace zel::testing

#include "ZelApp/Core/Remote/MacRemoteAgent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include "Platform/Bundle/MainBundle.h"
#include "Platform/Foundation/AtomicFile.h"
#include "Platform/Runtime/Fault.h"
#include "RemoteControl/AppBrand.h"
#include "RemoteControl/Commands/Base64.h"
#include "RemoteControl/Commands/CommandJournal.h"
#include "RemoteControl/ControlFailure.h"
#include "ZelApp/Core/Remote/DeviceKey.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

namespace fs = std::filesystem;

namespace {

const std::string revokedText =
    "This Mac’s remote connection was removed or revoked. Create a new pairing code to reconnect.";
const std::string waitingUploadText = "A command result is waiting to upload. Fan control remains connected.";
const std::string journalUnavailableText = "The remote result journal is unavailable or full.";

std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    return out.str();
}

std::string trimmed(std::string_view text) {
    static constexpr std::string_view wide[] = {"\u0085", "\u00A0", "\u2028", "\u2029", "\u3000"};
    auto leading = [&](std::string_view t) -> size_t {
        if (t.empty()) return 0;
        const unsigned char c = t[0];
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        for (auto w : wide)
            if (t.starts_with(w)) return w.size();
        return 0;
    };
    auto trailing = [&](std::string_view t) -> size_t {
        if (t.empty()) return 0;
        const unsigned char c = t.back();
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
        for (auto w : wide)
            if (t.ends_with(w)) return w.size();
        return 0;
    };
    while (const size_t n = leading(text)) text.remove_prefix(n);
    while (const size_t n = trailing(text)) text.remove_suffix(n);
    return std::string(text);
}

// Query values of the pairing link: everything but letters, digits and the
// marks a query may carry unencoded is percent-encoded, and so are the
// marks that would change what the query says.
std::string queryEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view kept = "!$'()*,-./:;@_~";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', hex[c >> 4], hex[c & 0xF]};
        }
    }
    return out;
}

// The id a command claims, read before anything of it is trusted: it only
// ever names the command in the log, and only when it is a well-formed id.
std::optional<Uuid> claimedCommandID(const SignedCommand& command) {
    if (command.payload.size() > CommandAuthorization::maximumPayloadBytes) return std::nullopt;
    try {
        const Json grant = json::parse(command.payload);
        return Uuid::parse(grant.at("command").at("id").get<std::string>());
    } catch (...) {
    }
    return std::nullopt;
}

// The code a refusal is logged with: the failure's own, else that of a
// payload that could not be read. Never the error's text.
std::string refusalCode(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const ControlFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return failureCode::invalidPayload;
}

bool isFinal(CommandState state) { return state != CommandState::pending && state != CommandState::delivered; }

std::optional<int> statusOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AgentError& e) {
        return e.statusCode;
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace

// ---- environment

std::string RemoteAgentEnvironment::defaultMacName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "My Mac";
    return name;
}

fs::path RemoteAgentEnvironment::standardJournalFolder() { return CommandJournal::standardURL().parent_path(); }

// ---- construction and observation

std::shared_ptr<MacRemoteAgent> MacRemoteAgent::make(std::weak_ptr<RemoteAgentHost> store,
                                                     RemoteAgentEnvironment environment, rt::Executor& loop) {
    return std::shared_ptr<MacRemoteAgent>(new MacRemoteAgent(std::move(store), std::move(environment), loop));
}

MacRemoteAgent::MacRemoteAgent(std::weak_ptr<RemoteAgentHost> store, RemoteAgentEnvironment environment,
                               rt::Executor& loop)
    : store_(std::move(store)), environment_(std::move(environment)), loop_(loop) {
    // An item that cannot be read, decoded or that belongs to another
    // service root leaves the agent unpaired; the item itself stays.
    const auto document = environment_.identityStorage ? environment_.identityStorage->read() : std::nullopt;
    if (document) {
        try {
            auto identity = fromJson<RemoteIdentity>(json::parse(*document));
            if (RemoteService::isServiceRoot(identity.server)) identity_ = std::move(identity);
        } catch (...) {
        }
    }
    paired_ = identity_ && identity_->ownerID.has_value();
    enabled_ = paired_ && environment_.defaults && environment_.defaults->boolForKey(settingsKey::remoteAccessEnabled);
}

MacRemoteAgent::~MacRemoteAgent() {
    if (task_) task_->cancel();
}

int MacRemoteAgent::addObserver(Observer observer) {
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void MacRemoteAgent::removeObserver(int id) { observers_.erase(id); }

void MacRemoteAgent::notify() {
    // An observer may add or remove observers.
    const auto current = observers_;
    for (const auto& [id, observer] : current)
        if (observer) observer();
}

int64_t MacRemoteAgent::now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(loop_.clocks().wall().time_since_epoch()).count();
}

std::string MacRemoteAgent::requestingAccount(const std::optional<std::string>& name,
                                              const std::optional<std::string>& email) {
    std::string out;
    for (const auto& part : {name, email}) {
        if (!part) continue;
        const std::string text = trimmed(*part);
        if (text.empty()) continue;
        if (!out.empty()) out += " · ";
        out += text;
    }
    return out.empty() ? "Unknown account" : out;
}

void MacRemoteAgent::saveIdentity() {
    if (!environment_.identityStorage) throw AgentError("Couldn’t save pairing securely in Keychain.");
    environment_.identityStorage->save(identity_ ? std::optional(json::dump(toJson(*identity_))) : std::nullopt);
}

void MacRemoteAgent::setRemoteAccessSwitch(bool on) {
    if (environment_.defaults) environment_.defaults->set(settingsKey::remoteAccessEnabled, on);
}

// ---- requests

const std::string& MacRemoteAgent::clientIdentifier() {
    static const std::string identifier = [] {
        std::optional<Json> info;
        if (const auto& dictionary = MainBundle::main().info) {
            info = Json::object();
            for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
                const auto it = dictionary->find(key);
                if (it == dictionary->end()) continue;
                if (const auto* text = it->second.getIf<std::string>()) (*info)[key] = *text;
            }
        }
        return RemoteService::clientIdentifier("macOS-Agent", info);
    }();
    return identifier;
}

std::string MacRemoteAgent::serverURL(std::string_view server) {
    if (RemoteService::isServiceRoot(server)) return RemoteService::baseURL();
    throw AgentError("This pairing is no longer supported. Pair this Mac again with the " + std::string(AppBrand::name) +
                     " service.");
}

rt::Task<std::string> MacRemoteAgent::requestBody(std::string path, std::string method,
                                                  std::optional<std::string> body, bool authenticated) {
    const bool withIdentity = authenticated && identity_.has_value();
    serverURL(withIdentity ? identity_->server : RemoteService::baseURL());
    const auto token = withIdentity ? std::optional(identity_->token) : std::nullopt;
    URLRequest request =
        RemoteService::apiRequest(path, method, {}, body, token, clientIdentifier(), requestTimeout);
    URLSession& session = *environment_.session;
    rt::Executor& loop = loop_;
    // From here on only locals: the agent may be gone when the reply comes.
    const HTTPResponse response = co_await session.data(std::move(request), loop);
    if (response.status >= 200 && response.status <= 299) co_return response.body;

    std::optional<std::string> serverMessage;
    try {
        const Json reply = json::parse(response.body);
        if (reply.is_object()) {
            const auto it = reply.find("message");
            if (it != reply.end() && it->is_string()) serverMessage = it->get<std::string>();
        }
    } catch (...) {
    }
    const int status = static_cast<int>(response.status);
    if (status == RemoteService::upgradeRequiredStatus)
        throw AgentError(RemoteService::updateRequiredMessage(serverMessage), status);
    throw AgentError(serverMessage.value_or("The server could not complete this request."), status);
}

// ---- pairing

rt::Task<void> MacRemoteAgent::beginPairing() {
    const auto self = shared_from_this();
    if (busy_ || paired_) co_return;
    assign(busy_, true);
    assign(error_, std::nullopt);
    assign(notice_, std::nullopt);
    stopConnection();

    std::optional<PairingStart> start;
    std::exception_ptr failure;
    try {
        const DeviceKey key = DeviceKey::generate();
        const Json body = {{"name", environment_.macName()}, {"publicKey", key.publicKeyPEM()}};
        start = co_await request<PairingStart>("pairings", "POST", json::dump(body), false);
        identity_ = RemoteIdentity{.server = RemoteService::baseURL(),
                                   .deviceID = start->deviceID,
                                   .token = start->deviceToken,
                                   .privateKey = key.rawPrivateKey()};
        saveIdentity();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        assign(error_, std::optional(localizedDescription(failure)));
        assign(busy_, false);
        co_return;
    }

    challengeID_ = start->challengeID;
    assign(pairingLink_, std::optional("zel://pair?server=" + queryEncoded(RemoteService::baseURL()) +
                                       "&id=" + queryEncoded(start->challengeID.lower()) +
                                       "&secret=" + queryEncoded(start->secret)));
    assign(pairingExpiry_, std::optional(rt::WallTime(std::chrono::seconds(start->expiresAt))));
    assign(requestingAccount_, std::nullopt);
    confirmationPayload_.reset();
    assign(connection_, "Scan with " + std::string(AppBrand::name) + " on iPhone");
    assign(transport_, RemoteTransportState::pairing);
    task_ = std::make_unique<rt::CancellationSource>();
    rt::spawn(loop_, pollPairing(weak_from_this(), generation_, *start, task_->token()));
    assign(busy_, false);
}

rt::Task<void> MacRemoteAgent::pollPairing(std::weak_ptr<MacRemoteAgent> weak, int generation, PairingStart start,
                                           rt::CancellationToken token) {
    const std::string path = "agent/pairings/" + start.challengeID.lower();
    for (;;) {
        auto agent = weak.lock();
        if (!agent || token.isCancelled() || agent->generation_ != generation) co_return;
        rt::Executor& loop = agent->loop_;
        if (agent->now() >= start.expiresAt) {
            agent->expirePairing();
            co_return;
        }
        if (agent->confirmationPayload_) {
            // Waiting for the user's approval: only the clock matters now.
            agent.reset();
            co_await rt::pause(loop, std::chrono::seconds(1), token);
            continue;
        }
        const rt::Duration interval = agent->environment_.pairingPollInterval;

        std::optional<PairingClaim> claim;
        std::exception_ptr failure;
        {
            auto call = agent->request<PairingClaim>(path, "GET", std::nullopt, true);
            agent.reset();  // held weakly while the request is out
            try {
                claim = co_await std::move(call);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        agent = weak.lock();
        if (!agent || agent->generation_ != generation) co_return;
        if (claim) {
            if (claim->claimed) {
                agent->assign(agent->requestingAccount_,
                              std::optional(requestingAccount(claim->accountName, claim->accountEmail)));
                agent->confirmationPayload_ = claim->confirmationPayload;
                agent->assign(agent->pairingLink_, std::nullopt);
                agent->assign(agent->connection_, std::string("Confirm the account on this Mac"));
                agent->assign(agent->transport_, RemoteTransportState::awaitingConfirmation);
            }
        } else {
            const auto status = statusOf(failure);
            if (status == 401) {
                agent->pairingRevoked();
                co_return;
            }
            if (status == 410) {
                agent->expirePairing();
                co_return;
            }
            agent->assign(agent->error_, std::optional(localizedDescription(failure)));
        }
        agent.reset();
        co_await rt::pause(loop, interval, token);
    }
}

void MacRemoteAgent::expirePairing() {
    assign(pairingLink_, std::nullopt);
    assign(requestingAccount_, std::nullopt);
    confirmationPayload_.reset();
    challengeID_.reset();
    assign(pairingExpiry_, std::nullopt);
    assign(connection_, std::string("Pairing code expired. Create a new code."));
    assign(transport_, RemoteTransportState::off);
    assign(error_, std::optional<std::string>(
                       "The pairing code expired before confirmation. Create a new code and request pairing again on "
                       "your iPhone."));
}

rt::Task<void> MacRemoteAgent::confirmPairing() {
    const auto self = shared_from_this();
    if (busy_ || paired_) co_return;
    if (!identity_ || !challengeID_ || !confirmationPayload_ || !pairingExpiry_) {
        assign(error_, std::optional<std::string>("Request pairing from your iPhone before confirming this Mac."));
        co_return;
    }
    if (*pairingExpiry_ <= loop_.clocks().wall()) {
        expirePairing();
        co_return;
    }
    assign(busy_, true);
    assign(error_, std::nullopt);

    std::exception_ptr failure;
    try {
        RemoteIdentity identity = *identity_;
        const std::string signature =
            base64::encode(DeviceKey::fromRaw(identity.privateKey).signDER(*confirmationPayload_));
        const Json body = {{"signature", signature}};
        const auto reply = co_await request<Confirmed>("agent/pairings/" + challengeID_->lower() + "/confirm", "POST",
                                                       json::dump(body), true);
        if (!reply.paired || reply.deviceID != identity.deviceID)
            throw AgentError("Pairing response did not match this Mac.");
        identity.ownerID = reply.userID;
        identity_ = std::move(identity);
        saveIdentity();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        assign(error_, std::optional(localizedDescription(failure)));
        assign(busy_, false);
        co_return;
    }
    assign(paired_, true);
    assign(enabled_, true);
    setRemoteAccessSwitch(true);
    assign(pairingLink_, std::nullopt);
    assign(requestingAccount_, std::nullopt);
    confirmationPayload_.reset();
    startConnection();
    assign(busy_, false);
}

rt::Task<void> MacRemoteAgent::declinePairing() {
    const auto self = shared_from_this();
    if (busy_ || paired_ || !challengeID_ || !identity_) co_return;
    assign(busy_, true);
    assign(error_, std::nullopt);
    assign(notice_, std::nullopt);
    const auto account = requestingAccount_;
    const std::string path = "agent/pairings/" + challengeID_->lower() + "/decline";
    stopConnection();
    const auto outcome = co_await disconnect(path);
    if (clearPairing("Pairing declined")) assign(notice_, std::optional(outcome.declineMessage(account)));
    assign(busy_, false);
}

// ---- enabling, unpairing, clearing

rt::Task<void> MacRemoteAgent::setEnabled(bool on) {
    const auto self = shared_from_this();
    if (busy_ || !paired_) co_return;
    if (!on) {
        assign(enabled_, false);
        setRemoteAccessSwitch(false);
        stopConnection();
        assign(connection_, std::string("Remote access is off"));
    }
    assign(busy_, true);
    std::exception_ptr failure;
    try {
        co_await request<AgentEmpty>(on ? "agent/enable" : "agent/disable", "POST", std::nullopt, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (on) {
            assign(enabled_, true);
            setRemoteAccessSwitch(true);
            startConnection();
        }
    } else if (statusOf(failure) == 401) {
        pairingRevoked();
    } else {
        assign(error_, std::optional(localizedDescription(failure)));
    }
    assign(busy_, false);
}

rt::Task<void> MacRemoteAgent::unpair() {
    const auto self = shared_from_this();
    if (busy_ || !paired_ || !identity_) co_return;
    assign(busy_, true);
    assign(error_, std::nullopt);
    assign(notice_, std::nullopt);
    assign(enabled_, false);
    setRemoteAccessSwitch(false);
    stopConnection();
    const auto outcome = co_await disconnect("agent/unpair");
    if (clearPairing("Remote access is off")) assign(notice_, std::optional(outcome.unpairMessage()));
    assign(busy_, false);
}

rt::Task<RemoteDisconnectOutcome> MacRemoteAgent::disconnect(std::string path) {
    std::exception_ptr failure;
    try {
        co_await request<AgentEmpty>(std::move(path), "POST", std::nullopt, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return RemoteDisconnectOutcome(RemoteDisconnectOutcome::Kind::succeeded);
    try {
        std::rethrow_exception(failure);
    } catch (const AgentError& e) {
        co_return RemoteDisconnectOutcome(e.statusCode, false, e.message());
    } catch (...) {
    }
    co_return RemoteDisconnectOutcome(std::nullopt, false, std::nullopt);
}

bool MacRemoteAgent::clearPairing(const std::string& connection) {
    stopConnection();
    // Outcomes this pairing still owed the service go with its files.
    if (const auto journal = commandJournal()) {
        std::vector<Uuid> owed;
        for (const auto& result : journal->owedResults()) owed.push_back(result.commandID);
        journal->settle(owed);
    }
    std::optional<fs::path> ackFile = ackURL_;
    if (!ackFile && identity_) ackFile = acknowledgmentFile(identity_->deviceID);

    assign(enabled_, false);
    assign(paired_, false);
    identity_.reset();
    setRemoteAccessSwitch(false);
    assign(pairingLink_, std::nullopt);
    assign(pairingExpiry_, std::nullopt);
    assign(requestingAccount_, std::nullopt);
    challengeID_.reset();
    confirmationPayload_.reset();
    assign(lastActivity_, std::nullopt);
    acknowledgments_.clear();
    ackURL_.reset();
    assign(connection_, connection);

    if (ackFile) {
        std::error_code ignored;
        fs::remove(*ackFile, ignored);
        fs::remove(rejectedFile(*ackFile), ignored);
    }
    try {
        environment_.identityStorage->save(std::nullopt);
    } catch (...) {
        assign(error_,
               std::optional<std::string>("The previous connection could not be cleared from Keychain. Try pairing again."));
        return false;
    }
    return true;
}

void MacRemoteAgent::pairingRevoked() {
    if (clearPairing("Pair this Mac again")) {
        assign(notice_, std::nullopt);
        assign(error_, std::optional(revokedText));
    }
}

// ---- the connection

void MacRemoteAgent::handBackFans() {
    const auto store = store_.lock();
    if (!store || !store->remoteOwnsControl()) return;
    store->localControlChanged(true);
    store->returnFansToSystem();
}

void MacRemoteAgent::stopConnection() {
    ++generation_;
    if (task_) {
        task_->cancel();
        task_.reset();
    }
    dropClient();
    processor_.reset();
    assign(transport_, RemoteTransportState::off);
    handBackFans();
    // Every stop releases the helper's remote lease, owned or not.
    if (const auto store = store_.lock()) store->localControlChanged(true);
}

void MacRemoteAgent::startConnection() {
    stopConnection();
    if (!enabled_ || !paired_ || !identity_) return;
    assign(connection_, std::string("Connecting…"));
    assign(error_, std::nullopt);
    assign(transport_, RemoteTransportState::connecting);

    const fs::path url = acknowledgmentFile(identity_->deviceID);
    std::map<Uuid, CommandResult> loaded;
    try {
        createFolders(url.parent_path());
        ackURL_ = url;
        // Writes cut short by a crash; only this agent writes these files.
        removeStaleTemporaries(url);
        removeStaleTemporaries(rejectedFile(url));
        if (fs::exists(url)) loaded = fromJson<std::map<Uuid, CommandResult>>(json::parse(readWholeFile(url)));
    } catch (...) {
        // A damaged journal stays as it is: results in it may still be owed.
        assign(transport_, RemoteTransportState::unavailable);
        assign(error_, std::optional<std::string>("Remote command results could not be loaded safely."));
        return;
    }
    acknowledgments_ = std::move(loaded);
    reclaimOwedResults();
    task_ = std::make_unique<rt::CancellationSource>();
    rt::spawn(loop_, connectionLoop(weak_from_this(), generation_, task_->token()));
}

void MacRemoteAgent::dropClient() {
    if (!mqtt_) return;
    mqtt_->disconnect();
    mqtt_.reset();
}

std::shared_ptr<CommandJournal> MacRemoteAgent::commandJournal() const {
    const auto store = store_.lock();
    return store ? store->commandJournal() : nullptr;
}

void MacRemoteAgent::reclaimOwedResults() {
    const auto journal = commandJournal();
    if (!journal) return;
    std::vector<Uuid> held;
    bool added = false;
    for (auto& result : journal->owedResults()) {
        const auto it = acknowledgments_.find(result.commandID);
        // A final result already waiting is that same outcome; only a
        // "delivered" one gives way to it.
        if (it == acknowledgments_.end() || !isFinal(it->second.state)) {
            acknowledgments_.insert_or_assign(result.commandID, result);
            added = true;
        }
        held.push_back(result.commandID);
    }
    if (added) {
        try {
            persistAcknowledgments();
        } catch (...) {
            // Still uploaded from memory; owed again at the next start.
            return;
        }
    }
    journal->settle(held);
}

rt::Task<void> MacRemoteAgent::connectionLoop(std::weak_ptr<MacRemoteAgent> weak, int generation,
                                              rt::CancellationToken token) {
    auto current = [&](const std::shared_ptr<MacRemoteAgent>& agent) {
        return agent && agent->generation_ == generation && agent->enabled_;
    };
    for (;;) {
        std::exception_ptr failure;
        try {
            auto agent = weak.lock();
            if (!current(agent) || token.isCancelled()) co_return;
            rt::Executor& loop = agent->loop_;
            auto fetch = agent->request<AgentConfiguration>("agent/configuration", "GET", std::nullopt, true);
            agent.reset();
            const AgentConfiguration configuration = co_await std::move(fetch);
            agent = weak.lock();
            if (!current(agent)) co_return;
            agent->configure(configuration);
            if (!current(agent)) co_return;
            int counter = 0;
            agent->publishSnapshot();
            {
                auto flush = agent->flushAcknowledgments();
                agent.reset();
                co_await std::move(flush);
            }
            for (;;) {
                co_await rt::pause(loop, publicationPause, token);
                if (counter + 1 == publicationsPerFetch) break;
                ++counter;
                agent = weak.lock();
                if (!current(agent)) co_return;
                agent->publishSnapshot();
                auto flush = agent->flushAcknowledgments();
                agent.reset();
                co_await std::move(flush);
            }
            continue;  // fetch the configuration again
        } catch (...) {
            failure = std::current_exception();
        }

        auto agent = weak.lock();
        // A stop or restart meanwhile (which also cancels the pause) owns the state now.
        if (!agent || agent->generation_ != generation) co_return;
        agent->dropClient();
        agent->assign(agent->transport_, RemoteTransportState::unavailable);
        agent->handBackFans();
        const auto status = statusOf(failure);
        if (status == 401) {
            agent->pairingRevoked();
            co_return;
        }
        const bool updateRequired = status == RemoteService::upgradeRequiredStatus;
        agent->assign(agent->connection_,
                      std::string(updateRequired ? "Update required" : "Remote connection unavailable"));
        agent->assign(agent->error_, std::optional(localizedDescription(failure)));
        rt::Executor& loop = agent->loop_;
        agent.reset();
        co_await rt::pause(loop, updateRequired ? updatePause : failurePause, token);
    }
}

// ---- configuration and the MQTT session

namespace {

std::string withoutOuterSlashes(std::string text) {
    while (!text.empty() && text.front() == '/') text.erase(text.begin());
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

void MacRemoteAgent::configure(const AgentConfiguration& c) {
    const std::string mismatch = "The server configuration did not match the paired Mac.";
    if (!identity_ || c.deviceID != identity_->deviceID) throw AgentError(mismatch);
    if (!identity_->ownerID || c.userID != *identity_->ownerID) throw AgentError(mismatch);
    if (c.issuer != withoutOuterSlashes(serverURL(identity_->server))) throw AgentError(mismatch);
    const auto& root = RemoteService::root();
    if (root.host.empty() || c.mqtt.host != root.host) throw AgentError(mismatch);
    if (c.mqtt.port != root.effectivePort()) throw AgentError(mismatch);
    if (c.mqtt.path != "/mqtt") throw AgentError(mismatch);
    if (c.mqtt.clientID != identity_->deviceID.lower() || c.mqtt.username != c.mqtt.clientID)
        throw AgentError(mismatch);
    const P256PublicKey key = P256PublicKey::fromPEM(c.publicKey);

    if (!identity_->signingPublicKey) {
        identity_->signingPublicKey = c.publicKey;
        identity_->signingKeyID = c.keyID;
        saveIdentity();
    } else if (*identity_->signingPublicKey != c.publicKey || identity_->signingKeyID != c.keyID) {
        throw AgentError("The server signing key changed. Remote access is paused.");
    }
    assign(lastActivity_, c.lastRemoteActivityAt
                              ? std::optional(rt::WallTime(std::chrono::seconds(*c.lastRemoteActivityAt)))
                              : std::nullopt);

    const std::weak_ptr<MacRemoteAgent> weak = weak_from_this();
    if (!processor_) {
        const auto store = store_.lock();
        if (!store) throw AgentError("Remote commands are unavailable on this Mac.");
        CommandAuthorization authorization{.issuer = c.issuer,
                                           .userID = c.userID,
                                           .deviceID = c.deviceID,
                                           .trustedKeys = {{c.keyID, key}}};
        processor_ = store->makeCommandProcessor(std::move(authorization), [weak] {
            const auto agent = weak.lock();
            return agent && agent->enabled_;
        });
        processor_->onDelivered = [weak](const Uuid& id) {
            const auto agent = weak.lock();
            if (!agent || !agent->processor_) return;
            ControlSnapshot snapshot;
            try {
                snapshot = agent->processor_->snapshot();
            } catch (...) {
                return;
            }
            const CommandResult delivered{.commandID = id,
                                          .state = CommandState::delivered,
                                          .code = CommandResult::deliveredCode,
                                          .snapshot = snapshot,
                                          .completedAt = agent->now(),
                                          .executedAt = std::nullopt};
            agent->publish(toJson(delivered), "ack");
        };
    }

    if (mqtt_ && mqtt_->state() != RemoteMQTTClient::State::disconnected) return;

    assign(transport_, RemoteTransportState::connecting);
    const RemoteMQTTClient::Settings settings{.host = c.mqtt.host,
                                              .port = c.mqtt.port,
                                              .path = c.mqtt.path,
                                              .clientID = c.mqtt.clientID,
                                              .username = c.mqtt.username,
                                              .password = c.mqtt.password,
                                              .keepAliveSeconds = 20,
                                              .cleanSession = true,
                                              .extraTrustAnchor = RemoteService::extraTrustAnchor()};
    const int generation = generation_;
    const rt::ExecutorHandle loop = loop_.handle();
    const std::string commandsTopic = std::string(topicRoot) + c.deviceID.lower() + "/commands";
    // The client a callback belongs to; set once it exists. A client the
    // agent has let go of is gone (and was disconnected as it went).
    const auto reporter = std::make_shared<std::weak_ptr<RemoteMQTTClient>>();

    RemoteMQTTClient::Callbacks callbacks;
    callbacks.connectAcknowledged = [weak, generation, loop, commandsTopic, reporter](int returnCode) {
        loop.post([weak, generation, commandsTopic, reporter, returnCode] {
            const auto agent = weak.lock();
            const auto client = reporter->lock();
            if (!agent || agent->generation_ != generation || !agent->enabled_) {
                if (client) client->disconnect();
                return;
            }
            if (returnCode != 0) {
                agent->assign(agent->connection_, std::string("Broker rejected the connection"));
                agent->assign(agent->transport_, RemoteTransportState::unavailable);
                return;
            }
            if (client) client->subscribe(commandsTopic, 1);
            agent->assign(agent->connection_, std::string("Connected"));
            agent->assign(agent->error_, std::nullopt);
            agent->assign(agent->transport_, RemoteTransportState::connected);
            try {
                agent->publishSnapshot();
            } catch (...) {
            }
        });
    };
    callbacks.disconnected = [weak, generation, loop](std::optional<std::string>) {
        loop.post([weak, generation] {
            const auto agent = weak.lock();
            if (!agent || agent->generation_ != generation) return;
            if (agent->enabled_) {
                agent->assign(agent->connection_, std::string("Disconnected, reconnecting"));
                agent->assign(agent->transport_, RemoteTransportState::reconnecting);
            }
            agent->handBackFans();
        });
    };
    callbacks.received = [weak, generation, loop, commandsTopic](RemoteMQTTClient::Message message) {
        if (message.topic != commandsTopic || message.retained || message.payload.size() > largestCommandPayload)
            return;
        loop.post([weak, generation, payload = std::move(message.payload)]() mutable {
            if (const auto agent = weak.lock())
                rt::spawn(agent->loop_, handleCommand(weak, generation, std::move(payload)));
        });
    };

    if (environment_.mqtt) mqtt_ = environment_.mqtt(settings, std::move(callbacks));
    else mqtt_.reset();
    *reporter = mqtt_;
    if (!mqtt_ || !mqtt_->connect()) {
        mqtt_.reset();
        throw AgentError("Couldn’t open the encrypted remote connection.");
    }
}

rt::Task<void> MacRemoteAgent::handleCommand(std::weak_ptr<MacRemoteAgent> weak, int generation, std::string payload) {
    auto agent = weak.lock();
    if (!agent || agent->generation_ != generation || !agent->enabled_ || !agent->processor_) co_return;
    DiagnosticLog* log = agent->environment_.log;
    const auto note = [log](const std::optional<Uuid>& id, std::string_view what, const std::string& code) {
        if (log) log->notice("remote", "Remote command " + (id ? id->upper() : std::string("(no readable id)")) + " " +
                                           std::string(what) + ": " + code);
    };
    std::exception_ptr failure;
    try {
        std::optional<CommandResult> outcome;
        std::optional<Uuid> claimed;
        try {
            const SignedCommand command = fromJson<SignedCommand>(json::parse(payload));
            claimed = claimedCommandID(command);
            // The processor must outlive its receive(), even past a stop.
            const auto processor = agent->processor_;
            auto receiving = processor->receive(command);
            agent.reset();
            outcome = co_await std::move(receiving);
        } catch (...) {
            note(claimed, "refused", refusalCode(std::current_exception()));
            throw;
        }
        const CommandResult& result = *outcome;
        // Recorded in the command journal, not yet in the acknowledgement store.
        rt::crashPoint("remote-result-journalled");
        if (isFinal(result.state) && result.state != CommandState::applied)
            note(result.commandID, rawValue(result.state), result.code);
        agent = weak.lock();
        // A result of an older connection stays in the command journal only.
        if (!agent || agent->generation_ != generation) co_return;
        agent->recordAcknowledgment(result);
        if (const auto journal = agent->commandJournal()) journal->settle({result.commandID});
        agent->publish(toJson(result), "ack");
        co_await agent->flushAcknowledgments();
        agent->publishSnapshot();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    agent = weak.lock();
    if (agent && agent->generation_ == generation)
        agent->assign(agent->error_, std::optional("Remote command was not applied: " + localizedDescription(failure)));
}

void MacRemoteAgent::publish(const Json& value, std::string_view suffix) {
    if (!enabled_ || !mqtt_ || mqtt_->state() != RemoteMQTTClient::State::connected || !identity_) return;
    std::string text;
    try {
        text = json::dump(value);  // refuses text that is not UTF-8
    } catch (...) {
        return;
    }
    mqtt_->publish(std::string(topicRoot) + identity_->deviceID.lower() + "/" + std::string(suffix), text, 1, false);
}

void MacRemoteAgent::publishSnapshot() {
    const auto store = store_.lock();
    if (!enabled_ || !store || !processor_) return;
    const RemoteSnapshotSource source = store->snapshotSource();
    if (!isFreshSample(source.sampledAt, loop_.clocks().wall())) return;
    // Taking it records the settings, raising the revision when they changed,
    // even when nothing can be sent.
    const ControlSnapshot snapshot = processor_->snapshot();
    publish(remoteSnapshotMessage(snapshot, source), "snapshot");
}

// ---- acknowledgements

fs::path MacRemoteAgent::acknowledgmentFile(const Uuid& deviceID) const {
    return environment_.journalFolder / (deviceID.lower() + "-acks.json");
}

fs::path MacRemoteAgent::rejectedFile(const fs::path& ackFile) {
    fs::path out = ackFile;
    out.replace_extension("rejected.json");
    return out;
}

void MacRemoteAgent::recordAcknowledgment(const CommandResult& result) {
    acknowledgments_.insert_or_assign(result.commandID, result);
    persistAcknowledgments();
}

void MacRemoteAgent::persistAcknowledgments() {
    if (!ackURL_ || acknowledgments_.size() > acknowledgmentCapacity) throw AgentError(journalUnavailableText);
    const std::string bytes = json::dump(toJson(acknowledgments_));
    writeFileAtomically(*ackURL_, bytes);
    fs::permissions(*ackURL_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

void MacRemoteAgent::appendRejected(const CommandResult& result) {
    const fs::path path = rejectedFile(*ackURL_);
    std::vector<CommandResult> rejected;
    try {
        rejected = fromJson<std::vector<CommandResult>>(json::parse(readWholeFile(path)));
    } catch (...) {
        rejected.clear();
    }
    rejected.push_back(result);
    if (rejected.size() > rejectedCapacity)
        rejected.erase(rejected.begin(), rejected.end() - static_cast<std::ptrdiff_t>(rejectedCapacity));
    writeFileAtomically(path, json::dump(toJson(rejected)));
}

rt::Task<void> MacRemoteAgent::flushAcknowledgments() {
    const auto self = shared_from_this();
    if (flushing_) {
        // The run under way takes the results pending now on its next round.
        flushAgain_ = true;
        const std::exception_ptr failure = co_await rt::awaitCallback<std::exception_ptr>(
            loop_, [this](std::function<void(std::exception_ptr)> done) { flushWaiters_.push_back(std::move(done)); });
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    flushing_ = true;
    std::exception_ptr failure;
    try {
        do {
            flushAgain_ = false;
            co_await uploadPendingOnce();
        } while (flushAgain_);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before anyone resumes: a caller that flushes again at once
    // starts a run of its own.
    flushing_ = false;
    for (auto& waiter : std::exchange(flushWaiters_, {})) waiter(failure);
    if (failure) std::rethrow_exception(failure);
}

rt::Task<void> MacRemoteAgent::uploadPendingOnce() {
    // Results stored while this round runs wait for the next one.
    const auto pending = acknowledgments_;
    for (const auto& [id, result] : pending) {
        if (!enabled_) co_return;
        std::exception_ptr failure;
        try {
            const std::string body = json::dump(toJson(result));
            co_await request<AgentEmpty>("agent/ack", "POST", body, true);
        } catch (...) {
            failure = std::current_exception();
        }
        const auto status = failure ? statusOf(failure) : std::nullopt;
        const bool refusedForGood = status == 404 || status == 409 || status == 410 || status == 422;
        if (failure && !refusedForGood) {
            if (status == 401) std::rethrow_exception(failure);
            assign(error_, std::optional(waitingUploadText));
            co_return;
        }
        if (refusedForGood && ackURL_) appendRejected(result);
        // A newer result for the same command may have arrived while this
        // one was out; only the value the service answered for leaves.
        const auto it = acknowledgments_.find(id);
        if (it != acknowledgments_.end() && it->second == result) acknowledgments_.erase(it);
        persistAcknowledgments();
    }
}

}  // namespace zel

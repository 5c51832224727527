// The remote agent itself: what it is made from, who observes it, how it
// calls the service, and switching remote access on and off. Pairing, the
// connection and the results owed have files of their own.
#include "ZelApp/Core/Remote/MacRemoteAgent.h"

#include <unistd.h>

#include <utility>

#include "Platform/Bundle/MainBundle.h"
#include "Platform/Runtime/BlockingPool.h"
#include "RemoteControl/AppBrand.h"
#include "RemoteControl/Commands/CommandJournal.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

namespace fs = std::filesystem;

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
    std::shared_ptr<MacRemoteAgent> agent(new MacRemoteAgent(std::move(store), std::move(environment), loop));
    // The secret store may take its time (D-Bus waits 25 s for an answer, a
    // locked keyring for the user): never on the main loop.
    agent->readIdentityAgain();
    return agent;
}

MacRemoteAgent::MacRemoteAgent(std::weak_ptr<RemoteAgentHost> store, RemoteAgentEnvironment environment,
                               rt::Executor& loop)
    : store_(std::move(store)),
      environment_(std::move(environment)),
      loop_(loop),
      identityWork_(environment_.identityWork ? environment_.identityWork
                                              : [lane = rt::PoolLane()](rt::Closure job) { lane.post(std::move(job)); }) {}

MacRemoteAgent::~MacRemoteAgent() {
    if (background_.task) background_.task->cancel();
}

// ---- the identity

namespace {

// Runs `job` through `work` and resumes on `loop` with what it returns;
// `job` never throws (a completion never called would be an error of its own).
template <class T>
rt::Task<T> offTheLoop(rt::Executor& loop, std::function<void(rt::Closure)> work, std::function<T()> job) {
    // Named, not made inside the co_await expression: temporaries with
    // captures there are not destroyed reliably by every compiler.
    std::function<void(std::function<void(T)>)> start = [work, job](std::function<void(T)> done) {
        work([job, done] { done(job()); });
    };
    co_return co_await rt::awaitCallback<T>(loop, std::move(start));
}

}  // namespace

bool MacRemoteAgent::remoteAccessSet() const {
    return environment_.defaults && environment_.defaults->boolForKey(settingsKey::remoteAccessEnabled);
}

void MacRemoteAgent::readIdentityAgain() {
    if (identityKnown_ || quitting_) return;
    // A return of the store while a read is out is kept for that read's end:
    // the read may still fail (refused while the store was silent), and no
    // later return need come.
    if (identityReading_) {
        readAgainWanted_ = true;
        return;
    }
    readAgainWanted_ = false;
    // Watched before the read begins, so that a return during it is heard.
    if (!storeReturns_.use_count() && environment_.identityStorage) {
        // (A token may hold no pointer: its deleter is what counts.)
        storeReturns_ = environment_.identityStorage->whenBack([weak = weak_from_this(), loop = loop_.handle()] {
            loop.post([weak] {
                if (const auto agent = weak.lock()) agent->readIdentityAgain();
            });
        });
    }
    identityReading_ = true;
    assign(busy_, true);
    rt::spawn(loop_, readIdentity(weak_from_this()));
}

rt::Task<RemoteIdentityStorage::Read> MacRemoteAgent::storedIdentity(rt::Executor& loop,
                                                                      std::function<void(rt::Closure)> work,
                                                                      std::shared_ptr<RemoteIdentityStorage> storage) {
    // Without a store there is no pairing to read: none.
    if (!storage) co_return RemoteIdentityStorage::Read{};
    auto asking = offTheLoop<RemoteIdentityStorage::Read>(loop, std::move(work), [storage] {
        try {
            return storage->read();
        } catch (...) {
            return RemoteIdentityStorage::Read::unanswered();
        }
    });
    co_return co_await std::move(asking);
}

rt::Task<void> MacRemoteAgent::readIdentity(std::weak_ptr<MacRemoteAgent> weak) {
    std::optional<rt::Task<RemoteIdentityStorage::Read>> asking;
    // Counted, so that the program's end takes its answer (within its bound)
    // rather than leave it to a loop that has closed.
    std::optional<UnderWay> counted;
    // Held weakly while the store is asked: it may take long.
    if (const auto agent = weak.lock()) {
        counted.emplace(agent->underWay_);
        asking.emplace(storedIdentity(agent->loop_, agent->identityWork_, agent->environment_.identityStorage));
    }
    if (!asking) co_return;
    const auto read = co_await std::move(*asking);
    if (const auto agent = weak.lock()) agent->identityRead(read);
}

void MacRemoteAgent::identityRead(const RemoteIdentityStorage::Read& read) {
    identityReading_ = false;
    const bool returnedMeanwhile = std::exchange(readAgainWanted_, false);
    if (identityKnown_ || quitting_) return;
    if (!read.answered) {
        // Not known yet: nothing is decided on it. Read again once the store
        // answers again (watched since the read began; and before a new
        // pairing), at once if it already did while this read was out.
        if (returnedMeanwhile) {
            readIdentityAgain();
            return;
        }
        if (error_ != identityUnreadText && environment_.log)
            environment_.log->notice("remote", "The pairing could not be read from the keyring; it is read again "
                                               "when the keyring answers");
        assign(error_, std::optional<std::string>(identityUnreadText));
        assign(busy_, false);
        return;
    }
    storeReturns_.reset();
    // An item that cannot be decoded or that belongs to another service
    // root leaves the agent unpaired; the item itself stays.
    if (read.document) {
        try {
            auto identity = fromJson<RemoteIdentity>(json::parse(*read.document));
            if (RemoteService::isServiceRoot(identity.server)) identity_ = std::move(identity);
        } catch (...) {
        }
    }
    identityKnown_ = true;
    if (error_ == identityUnreadText) assign(error_, std::nullopt);
    assign(paired_, identity_ && identity_->ownerID.has_value());
    assign(enabled_, paired_ && remoteAccessSet());
    assign(busy_, false);
    if (startWanted_ && enabled_) startConnection();
}

void MacRemoteAgent::start() {
    if (!identityKnown_) {
        startWanted_ = true;
        return;
    }
    if (enabled_) startConnection();
}

rt::Task<void> MacRemoteAgent::saveIdentity() {
    if (!environment_.identityStorage) throw AgentError("Couldn’t save pairing securely in Keychain.");
    const UnderWay counted(underWay_);
    auto storage = environment_.identityStorage;
    const auto document = identity_ ? std::optional(json::dump(toJson(*identity_))) : std::nullopt;
    auto saving = offTheLoop<std::exception_ptr>(loop_, identityWork_, [storage, document]() -> std::exception_ptr {
        try {
            storage->save(document);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    if (const auto failure = co_await std::move(saving)) std::rethrow_exception(failure);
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
    const UnderWay counted(underWay_);
    if (quitting_ && !uploadingAtEnd_) throw URLError("the program is ending");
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

// ---- enabling and unpairing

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
        co_await pairingRevoked();
    } else {
        assign(error_, std::optional(localizedDescription(failure)));
    }
    assign(busy_, false);
}

void MacRemoteAgent::requestFailed(const std::exception_ptr& failure) {
    assign(error_, std::optional(localizedDescription(failure)));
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
    if (co_await clearPairing("Remote access is off")) assign(notice_, std::optional(outcome.unpairMessage()));
    assign(busy_, false);
}

}  // namespace zel

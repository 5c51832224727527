#include "ZelHelper/HelperService.h"

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "HelperCore/SMCHelperAdapter.h"
#include "HelperShared/HelperProtocol.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Machine/MachineEndpoint.h"

namespace zel {

namespace {

constexpr auto watchdogInterval = std::chrono::seconds(1);
constexpr auto firstAnswerPatience = std::chrono::milliseconds(500);
// How old the last answer about the console user may be before a request
// that depends on it asks again.
constexpr double consoleUserFreshness = 0.25;
// How long the SMC's queue may go without finishing any of its work before
// the helper stops answering in step with it: a ping is then answered at
// once, a status from the last one read.
constexpr double smcPatience = 0.5;

sigset_t signalSet(std::span<const int> signals) {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signo : signals) ::sigaddset(&set, signo);
    return set;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<int> HelperTermination::signals() {
    std::vector<int> list{SIGTERM, SIGINT,    SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
                          SIGVTALRM, SIGPROF, SIGIO, SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR};
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) list.push_back(signo);
    return list;
}

class HelperTermination::Watch {
public:
    Watch(asio::io_context& context, std::span<const int> signals, std::function<void(int)> handler)
        : set_(context), handler_(std::move(handler)) {
        for (int signo : signals) set_.add(signo);
        next();
        // Those held since the start are delivered now, to the handler.
        const sigset_t set = signalSet(signals);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }

private:
    void next() {
        set_.async_wait([this](const std::error_code& ec, int signo) {
            // Cancelled: the watch is ending, and `this` with it.
            if (ec) return;
            handler_(signo);
            next();
        });
    }

    asio::signal_set set_;
    std::function<void(int)> handler_;
};

void HelperTermination::holdUntilWatched(std::span<const int> signals) {
    const sigset_t set = signalSet(signals);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::unique_ptr<HelperTermination::Watch> HelperTermination::install(std::span<const int> signals, rt::AsioLoop& queue,
                                                                     std::function<void(int)> handler) {
    return std::make_unique<Watch>(queue.context(), signals, std::move(handler));
}

ipc::ConnectionLimits HelperService::Configuration::defaultConnectionLimits() {
    ipc::ConnectionLimits limits;
    limits.frames.maxBodyBytes = size_t{64} << 10;
    return limits;
}

HelperService::Configuration HelperService::Configuration::fromEnvironment() {
    Configuration c;
    // The SMC is believed only from the machine itself: whoever else serves
    // a socket by its name would be told the fans' settings and could answer
    // in its place.
    c.openSMC = [](const ConsoleUserSource::Distrusted& distrusted) {
        return SMCHelperAdapter::open([distrusted](int fd) {
            const auto reason = machine::machineDistrustReason(fd);
            if (!reason.empty()) distrusted(reason);
            return reason.empty();
        });
    };
    c.verbose = std::getenv(debugVariable) != nullptr;
    c.clients = ClientAllowList::fromEnvironment();
    c.socketPath = ipc::serviceSocketPath(HelperProtocol::machServiceName);
    c.stateDirectory = OriginalLimitsStore::directoryFromEnvironment();
    c.consoleUser = [](rt::AsioLoop& queue, ConsoleUserSource::Answered answered,
                       ConsoleUserSource::Distrusted distrusted) -> std::unique_ptr<ConsoleUserSource> {
        return std::make_unique<MachineConsoleUser>(queue.context(), machine::platformSocketPath(),
                                                    std::move(answered), std::move(distrusted));
    };
    return c;
}

HelperService::HelperService(Configuration configuration)
    : configuration_(std::move(configuration)),
      log_(configuration_.logSink),
      controller_(
          [this] {
              // Verbose output counts from the very first line.
              log_.setVerbose(configuration_.verbose);
              return HelperController::StartLater{};
          }(),
          log_, configuration_.now,
          configuration_.stateDirectory.empty()
              ? nullptr
              : std::make_shared<OriginalLimitsStore>(configuration_.stateDirectory)) {
    if (!configuration_.sleep)
        configuration_.sleep = [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        };
    if (!configuration_.clients.group())
        log_.error(HelperController::category, "Client group \"" + configuration_.clients.groupName() +
                                                   "\" does not exist; no client can be admitted");
    refusals_.begin(configuration_.now());
    // The SMC is opened on its own queue, first of all its work: a machine
    // that does not answer holds that queue only, while the listener, pings
    // and statuses answer. Whatever reaches the SMC's queue later finds the
    // controller started, with or without an SMC.
    onSMC(
        [this] {
            startController();
            startRefusal_ = HelperController::writeRefusal(controller_.hasSMC(), controller_.machineKnown());
        },
        [this] { smcOpenedOnce_ = true; });
}

HelperService::~HelperService() {
    // The listener's and connections' pending work lives in the queue; drop
    // the handles first so nothing of them is delivered to a half-gone service.
    ending_ = true;
    lifetime_.reset();
    listener_.reset();
    connections_.clear();
}

void HelperService::start() {
    std::weak_ptr<int> alive = lifetime_;
    // Before anything here can wait: a stop that comes meanwhile is handled
    // (the fans handed back, the exit logged), not the end of the process.
    ::signal(HelperTermination::ignoredSignal, SIG_IGN);
    stopSignals_ = HelperTermination::install(HelperTermination::signals(), queue_, [this, alive](int signo) {
        if (!alive.expired()) terminate(signo);
    });
    if (configuration_.consoleUser) {
        consoleUserSource_ = configuration_.consoleUser(
            queue_,
            [this, alive](std::optional<uid_t> user) {
                if (!alive.expired()) consoleUserAnswered(user);
            },
            [this, alive](const std::string& why) {
                if (!alive.expired()) machineDistrusted(why);
            });
        // The first answer is waited for, briefly, before any client can
        // connect, so that the console user's first request is not refused
        // for want of it. Nothing else is on the queue yet but a stop.
        consoleUserAskedAt_ = configuration_.now();
        consoleUserSource_->ask();
        const auto deadline = std::chrono::steady_clock::now() + firstAnswerPatience;
        while (!consoleUserKnown_ && !exitStatus_ && std::chrono::steady_clock::now() < deadline)
            queue_.context().run_one_until(deadline);
    }
    // Stopped while it started: nothing more to serve.
    if (exitStatus_) return;
    listener_ = std::make_unique<ipc::Listener>(
        queue_, configuration_.socketPath,
        [this, alive](ipc::ServerConnection connection) {
            if (!alive.expired()) accept(std::move(connection));
        },
        configuration_.connectionLimits,
        // Most knocks are of programs that are not allowed: turned away on
        // their executable's path before the listener spends more on them.
        // Who passes is checked again in accept(), once the process is held.
        [this, alive](const ipc::PeerCredentials& peer) {
            if (alive.expired()) return false;
            if (configuration_.clients.admits(peer)) return true;
            refused(peer.pid, peer.uid);
            return false;
        });
    watchdog_ = queue_.repeating(
        watchdogInterval, std::chrono::seconds(0),
        [this, alive] {
            if (!alive.expired()) watchdog();
        },
        watchdogInterval);
}

int HelperService::serve() {
    if (exitStatus_) return *exitStatus_;
    try {
        queue_.run();
        return exitStatus_.value_or(0);
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("an exception of unknown type");
    }
    return 1;
}

int HelperService::run() {
    start();
    return serve();
}

// Whatever broke, the fans must not stay forced with nobody to hand them
// back; the service manager starts a fresh helper afterwards.
void HelperService::failed(const std::string& what) {
    log_.error(HelperController::category, "Control queue failed: " + what + "; restoring Automatic before exit");
    try {
        handBackBeforeExit(std::nullopt);
    } catch (const std::exception& e) {
        log_.error(HelperController::category, std::string("Restoring Automatic failed: ") + e.what());
    }
}

void HelperService::handBackBeforeExit(std::optional<int> signal) {
    ending_ = true;
    if (!exitBegan_) exitBegan_ = std::chrono::steady_clock::now();
    const double deadline = configuration_.now() + configuration_.exitSeconds;
    const auto steadyDeadline = std::chrono::steady_clock::now() + rt::fromSeconds(configuration_.exitSeconds);
    // A call under way on the SMC's queue, which the hand-back must wait
    // for, waits no later than the deadline either.
    exitBy_ = steadyDeadline.time_since_epoch().count();
    if (HelperSMC* smc = heldSMC_) smc->lastCallsBy(steadyDeadline);
    smcQueue_.sync([this, signal, deadline] {
        startController();
        if (signal)
            controller_.terminate(*signal, deadline, configuration_.sleep);
        else
            controller_.restoreBeforeExit(deadline, configuration_.sleep);
    });
}

void HelperService::watchdog() {
    // One tick at a time waits for the SMC: a stalled one is not handed a
    // pile of them. Leases are judged as of the tick's own time.
    if (!tickPending_) {
        tickPending_ = true;
        const double at = configuration_.now();
        std::weak_ptr<int> alive = lifetime_;
        onSMC(
            [this, alive, at] {
                // A helper that came up before the SMC keeps knocking until
                // it answers, so that writes, restores and their
                // verification work once it does.
                if (!controller_.hasSMC())
                    if (auto smc = openSMC()) controller_.attach(std::move(smc));
                controller_.tick(at);
            },
            [this] { tickPending_ = false; });
    }
    // A change of the user at the machine is seen within a second, even
    // while no client asks for anything.
    if (consoleUserSource_) {
        consoleUserAskedAt_ = configuration_.now();
        consoleUserSource_->ask();
    }
    countRefusals();
}

// An exit that comes before the start's own work reached the SMC's queue
// (which drops what is queued once the helper ends) still takes over fans an
// earlier run left forced, and hands them back.
void HelperService::startController() {
    if (!controller_.started()) controller_.start(openSMC());
}

std::unique_ptr<HelperSMC> HelperService::openSMC() {
    if (!configuration_.openSMC) return nullptr;
    std::weak_ptr<int> alive = lifetime_;
    auto smc = configuration_.openSMC([this, alive](const std::string& why) {
        queue_.post([this, alive, why] {
            if (!alive.expired()) machineDistrusted(why);
        });
    });
    if (smc) {
        heldSMC_ = smc.get();
        if (const auto by = exitBy_.load(); by != 0)
            smc->lastCallsBy(std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(by)));
    }
    return smc;
}

namespace {

std::string describePeer(pid_t pid, uid_t uid) { return "pid " + std::to_string(pid) + " uid " + std::to_string(uid); }

std::string describeUser(std::optional<uid_t> uid) { return uid ? "uid " + std::to_string(*uid) : "nobody"; }

}  // namespace

// A request that would change the fans, and every ping, is decided on the
// last answer; one older than a quarter second has the source asked again,
// and a change it brings is acted on when it comes. The queue never waits for
// the machine: a machine that is stopped, flooded or gone leaves the fans
// where the person at it put them.
std::optional<uid_t> HelperService::recentConsoleUser() {
    const double now = configuration_.now();
    if (consoleUserSource_ && now - consoleUserAnsweredAt_ >= consoleUserFreshness &&
        now - consoleUserAskedAt_ >= consoleUserFreshness) {
        consoleUserAskedAt_ = now;
        consoleUserSource_->ask();
    }
    return consoleUser_;
}

// Only an answer the helper believes gets here: silence, a time-out or a
// machine it does not believe keeps the last one.
void HelperService::consoleUserAnswered(std::optional<uid_t> now) {
    consoleUserAnsweredAt_ = configuration_.now();
    if (!machineDistrust_.empty()) {
        machineDistrust_.clear();
        log_.notice(HelperController::category, "The machine answers as itself again");
    }
    if (!consoleUserKnown_) {
        consoleUserKnown_ = true;
        consoleUser_ = now;
        log_.notice(HelperController::category,
                    "Console user: " + describeUser(now) + "; only that user and root may change the fans");
    } else if (now != consoleUser_) {
        consoleUserChanged(std::exchange(consoleUser_, now), now);
    }
}

void HelperService::machineDistrusted(const std::string& reason) {
    if (reason == machineDistrust_) return;
    machineDistrust_ = reason;
    log_.error(HelperController::category,
               "Not believing the machine: " + reason + "; the console user stays " + describeUser(consoleUser_));
}

// The fans answer to the user at the machine: a client of a user who has
// left it gives them back, and the connections of every client that lost
// the right to change them are closed, so that each asks again: the
// application pings the helper it reconnects to and takes its right from
// the answer (a right gained shows in its next regular ping).
void HelperService::consoleUserChanged(std::optional<uid_t> before, std::optional<uid_t> now) {
    log_.notice(HelperController::category,
                "Console user changed from " + describeUser(before) + " to " + describeUser(now));
    // Who drives the fans is known on the SMC's queue; the hand-back is
    // queued there before the closes below.
    std::unordered_map<Uuid, uid_t> withoutRight;
    for (const auto& [id, connection] : connections_)
        if (!mayChangeFans(connection.peer().uid, now)) withoutRight.emplace(id, connection.peer().uid);
    onSMC([this, withoutRight = std::move(withoutRight)] {
        const auto& owner = controller_.safety().owner();
        if (!owner) return;
        if (const auto it = withoutRight.find(*owner); it != withoutRight.end())
            controller_.withdrawControl("The client driving the fans (uid " + std::to_string(it->second) +
                                        ") is no longer the console user's");
    });
    std::vector<Uuid> changed;
    for (const auto& [id, connection] : connections_) {
        const uid_t uid = connection.peer().uid;
        if (mayChangeFans(uid, before) && !mayChangeFans(uid, now)) changed.push_back(id);
    }
    for (const Uuid& id : changed) {
        ipc::ServerConnection connection = connections_.at(id);
        connection.cancel();
        closed(id, nullptr);
    }
}

// Every admitted client reads the fans; a change from a user who is not at
// the machine is dropped, named once per connection in the log (within the
// bound all lines about refused clients share).
void HelperService::refusedChange(const Uuid& id, const Writer& writer, std::optional<uid_t> consoleUser) {
    if (!refusedChangeNamed_.insert(id).second || !mayLogRefusal()) return;
    log_.error(HelperController::category, "Refused a fan change from " + describePeer(writer.pid, writer.uid) +
                                               ": only the console user (" + describeUser(consoleUser) +
                                               ") or root may change the fans");
}

// The stand-in for the code-signature check: whoever connected must be
// running an allowed executable, as the kernel reports it. A refused client
// is cancelled before anything it sent is read; an admitted one is greeted,
// and a connection already written to before that is ended unread (see
// ipc::ServerConnection::resume()).
void HelperService::accept(ipc::ServerConnection connection) {
    const ipc::PeerCredentials& peer = connection.peer();
    if (!configuration_.clients.admits(peer)) {
        refused(peer.pid, peer.uid);
        connection.cancel();
        return;
    }
    if (connections_.size() >= configuration_.maxConnections && !makeRoom(peer.uid)) {
        if (mayLogRefusal())
            log_.error(HelperController::category, "Refused client " + describePeer(peer.pid, peer.uid) +
                                                       ": already serving " +
                                                       std::to_string(configuration_.maxConnections) + " clients");
        connection.cancel();
        return;
    }
    const Uuid id = connection.id();
    std::weak_ptr<int> alive = lifetime_;
    // The handlers name the connection by its identifier only: holding the
    // handle itself would keep it alive through its own handlers.
    connection.setMessageHandler([this, alive, id](ipc::Message message) {
        if (!alive.expired()) received(id, message);
    });
    connection.setErrorHandler([this, alive, id](const ipc::ConnectionError& error) {
        if (!alive.expired()) closed(id, &error);
    });
    connections_.emplace(id, connection);
    connection.resume();
}

// Clients that only hold their place (idle, or stuck in a frame) must not
// keep the application out, and any local user can start the allowed
// program, so no user may hold the places of another. A newcomer whose user
// holds at least two places fewer than the user holding the most takes the
// place that user left idle longest, however recently it was used; any other
// newcomer only takes its own user's place idle longest, and only once that
// has been idle for `idleTime`. The one driving the fans keeps its place:
// its going would hand them back.
bool HelperService::makeRoom(uid_t newcomer) {
    const auto now = std::chrono::steady_clock::now();
    const auto owner = [this] {
        std::lock_guard lock(publishedLock_);
        return published_.owner;
    }();
    std::unordered_map<uid_t, size_t> held;
    for (const auto& [id, connection] : connections_) ++held[connection.peer().uid];
    const size_t own = held[newcomer];
    std::optional<uid_t> heaviest;
    size_t most = own + 1;
    for (const auto& [uid, places] : held) {
        if (places > most) {
            heaviest = uid;
            most = places;
        }
    }
    const uid_t giver = heaviest.value_or(newcomer);
    auto idlest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (owner == it->first || it->second.peer().uid != giver) continue;
        if (idlest == connections_.end() || it->second.lastMessageTime() < idlest->second.lastMessageTime()) idlest = it;
    }
    if (idlest == connections_.end()) return false;
    if (!heaviest && now - idlest->second.lastMessageTime() < configuration_.idleTime) return false;
    const Uuid id = idlest->first;
    ipc::ServerConnection connection = idlest->second;
    const ipc::PeerCredentials& peer = connection.peer();
    if (mayLogRefusal()) {
        if (heaviest)
            log_.notice(HelperController::category,
                        "Closed the connection of " + describePeer(peer.pid, peer.uid) + ", whose user holds " +
                            std::to_string(most) + " places, to serve a client of uid " +
                            std::to_string(newcomer));
        else
            log_.notice(HelperController::category,
                        "Closed the idle connection of " + describePeer(peer.pid, peer.uid) + " to serve a new client");
    }
    connection.cancel();
    closed(id, nullptr);
    return true;
}

// A program that is not allowed may knock thousands of times a second: the
// first refusals of each window are logged one by one, the rest counted.
void HelperService::refused(pid_t pid, uid_t uid) {
    if (mayLogRefusal()) controller_.rejectedPeer(describePeer(pid, uid));
}

// Every line about a client turned away or cut off shares one bound: the
// first of each window are written, the rest counted.
bool HelperService::mayLogRefusal() {
    countRefusals();
    return refusals_.take(configuration_.now());
}

// Ends the refusal window once its time is up, with the count of refusals
// it did not log.
void HelperService::countRefusals() {
    if (auto line = refusals_.endWindow(configuration_.now(), "refusals and closed connections"))
        log_.error(HelperController::category, *line);
}

// The check is made again for every message, as the platform checks the
// signature of each message's sender: whoever holds the socket can write
// to it, and the client that was let in can have replaced its program
// since. Only the admitted process itself, still running the executable it
// was admitted with, is served, and only for what it wrote while it held
// the client group (the kernel vouches for the group written with each
// message). Its writer is what the service goes by from then on.
std::optional<HelperService::Writer> HelperService::fromAdmittedClient(const Uuid& id, ipc::ServerConnection connection,
                                                                      const ipc::Message& message) {
    using Origin = ipc::MessageSender::Origin;
    const auto& sender = message.sender();
    if (sender && (sender->origin == Origin::otherProcess || !configuration_.clients.vouchedBy(sender->gid))) {
        refused(sender->pid, sender->uid);
        connection.cancel();
        closed(id, nullptr);
        return std::nullopt;
    }
    std::optional<ipc::PeerCredentials> now;
    if (sender && sender->origin == Origin::peer) now = connection.peerNow();
    if (!now) {
        // Gone before its message could be checked: what it ran when it
        // wrote cannot be known, so the message is not acted on. The
        // connection ends as if it had closed.
        log_.debug(HelperController::category, [&] {
            return "Dropped a message of " + describePeer(connection.peer().pid, connection.peer().uid) +
                   ": its writer cannot be checked any more";
        });
        connection.cancel();
        closed(id, nullptr);
        return std::nullopt;
    }
    const ipc::PeerCredentials& admitted = connection.peer();
    const bool unchanged = now->executablePath == admitted.executablePath &&
                           now->executableDevice == admitted.executableDevice &&
                           now->executableInode == admitted.executableInode;
    if (!unchanged || !configuration_.clients.admits(*now)) {
        refused(now->pid, now->uid);
        connection.cancel();
        closed(id, nullptr);
        return std::nullopt;
    }
    if (sender) return Writer{sender->pid, sender->uid};
    return Writer{now->pid, now->uid};
}

void HelperService::received(const Uuid& id, const ipc::Message& message) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    const auto writer = fromAdmittedClient(id, it->second, message);
    if (!writer) return;
    HelperRequest request(message.dictionary());
    std::optional<bool> may;
    // The verbose log is what shows the user at the machine what was done
    // to its fans: switching it is theirs, like a fan change.
    const bool switchesLog = request.debugOutput.has_value();
    if (request.changesFans() || request.ping || switchesLog) {
        const auto consoleUser = recentConsoleUser();
        // A source that answers at once may have brought a change of the
        // console user, which closes the connections that lost their right.
        if (!connections_.contains(id)) return;
        may = mayChangeFans(writer->uid, consoleUser);
        if ((request.changesFans() || switchesLog) && !*may) {
            refusedChange(id, *writer, consoleUser);
            request = request.readOnly();
            request.debugOutput.reset();
            if (request.empty()) return;
        }
    }
    // A write is judged as it comes, by what the helper then knows of the
    // machine: one that comes while it is not known is refused now, never
    // carried out later because a question the SMC answered meanwhile made
    // the machine known. Until the start's first look at the SMC has ended
    // (a ping waits for it too), that look judges it.
    bool judgedByStart = false;
    if (request.writes()) {
        if (!smcOpenedOnce_) {
            judgedByStart = true;
        } else if (const char* why = writeRefusal()) {
            log_.debug(HelperController::category, [why] { return HelperController::ignoredWriteLine(why); });
            request = request.withoutWrites();
            if (request.empty()) return;
        }
    }
    const double at = configuration_.now();
    InFlight& inFlight = inFlight_[id];
    // A ping asks nothing of the SMC: answered now, unless what this client
    // sent before it still waits for an SMC that answers (a client may take
    // the answer to mean its earlier requests were carried out), or the SMC
    // opened at start may still tell how it encodes speeds.
    if (request.ping && ((inFlight.jobs == 0 && smcOpenedOnce_) || smcStalls())) {
        HelperReply reply = pingReply();
        if (may) tellRight(reply, *may);
        send(reply, message, it->second);
        return;
    }
    const bool handsBack = request.recoverAutomatic;
    if (handsBack) ++handBacksQueued_;
    if (request.ping || request.controlStatus) {
        answerInOrder(
            id, message, may,
            [this, request, id, at, handsBack, judgedByStart, gone = inFlight.gone] {
                auto reply = controller_.handle(carriedOut(request, *gone, judgedByStart), id, at);
                if (handsBack) --handBacksQueued_;
                if (const auto* status = reply ? reply->asStatus() : nullptr) {
                    std::lock_guard lock(publishedLock_);
                    published_.fans = status->fans;
                }
                return reply;
            },
            [this, ping = request.ping] { return ping ? pingReply() : lastStatus(); });
        return;
    }
    ++inFlight.jobs;
    onSMC(
        [this, request, id, at, handsBack, judgedByStart, gone = inFlight.gone] {
            controller_.handle(carriedOut(request, *gone, judgedByStart), id, at);
            if (handsBack) --handBacksQueued_;
        },
        [this, id] {
            if (const auto i = inFlight_.find(id); i != inFlight_.end()) --i->second.jobs;
        });
}

// A client gone meanwhile has its hand-back queued behind this: what it
// wrote is not carried out first. A write the start judges is carried out
// only when the start learned the machine.
HelperRequest HelperService::carriedOut(const HelperRequest& request, bool gone, bool judgedByStart) {
    if (gone) return request.withoutWrites();
    if (judgedByStart && startRefusal_ && request.writes()) {
        log_.debug(HelperController::category,
                   [why = startRefusal_] { return HelperController::ignoredWriteLine(why); });
        return request.withoutWrites();
    }
    return request;
}

const char* HelperService::writeRefusal() const {
    std::lock_guard lock(publishedLock_);
    return HelperController::writeRefusal(published_.hasSMC, published_.machineKnown);
}

void HelperService::answerInOrder(const Uuid& id, const ipc::Message& message, std::optional<bool> may,
                                  std::function<std::optional<HelperReply>()> job,
                                  std::function<HelperReply()> meanwhile) {
    ++inFlight_[id].jobs;
    auto answered = std::make_shared<bool>(false);
    auto reply = std::make_shared<std::optional<HelperReply>>();
    const auto answer = [this, id, message, may, answered](std::optional<HelperReply> r) {
        if (std::exchange(*answered, true) || !r) return;
        if (may) tellRight(*r, *may);
        if (auto it = connections_.find(id); it != connections_.end()) send(*r, message, it->second);
    };
    std::weak_ptr<int> alive = lifetime_;
    auto timer = std::make_shared<rt::TimerHandle>(
        queue_.postAfter(rt::fromSeconds(smcPatience), [alive, answer, meanwhile] {
            if (!alive.expired()) answer(meanwhile());
        }));
    onSMC([job = std::move(job), reply] { *reply = job(); },
          [this, id, reply, answer, timer] {
              timer->cancel();
              answer(*reply);
              if (const auto i = inFlight_.find(id); i != inFlight_.end()) --i->second.jobs;
          });
}

void HelperService::onSMC(std::function<void()> job, std::function<void()> done) {
    if (smcOutstanding_++ == 0) smcProgress_ = steadySeconds();
    std::weak_ptr<int> alive = lifetime_;
    smcQueue_.async([this, alive, job = std::move(job), done = std::move(done)] {
        std::exception_ptr failure;
        if (!ending_) {
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
            publish();
        }
        smcProgress_ = steadySeconds();
        --smcOutstanding_;
        queue_.post([alive, done, failure] {
            if (alive.expired()) return;
            if (failure) std::rethrow_exception(failure);
            if (done) done();
        });
    });
}

void HelperService::publish() {
    const auto& safety = controller_.safety();
    std::lock_guard lock(publishedLock_);
    published_.usesFloat = controller_.usesFloat();
    published_.machineKnown = controller_.machineKnown();
    published_.hasSMC = controller_.hasSMC();
    published_.owner = safety.owner();
    published_.leaseActive = safety.leaseDeadline().has_value();
    published_.recoveryVerified = safety.recoveryVerified();
}

bool HelperService::smcStalls() const {
    return smcOutstanding_ > 0 && steadySeconds() - smcProgress_ >= smcPatience;
}

HelperReply HelperService::pingReply() {
    std::lock_guard lock(publishedLock_);
    return HelperReply::ping(HelperProtocol::helperVersion, published_.usesFloat);
}

void HelperService::tellRight(HelperReply& reply, bool right) const {
    std::lock_guard lock(publishedLock_);
    reply.setMayChangeFans(right && published_.machineKnown, published_.machineKnown);
}

HelperReply HelperService::lastStatus() {
    std::lock_guard lock(publishedLock_);
    HelperControlStatus status;
    status.version = HelperProtocol::helperVersion;
    status.fans = published_.fans;
    status.leaseActive = published_.leaseActive;
    // A hand-back still waiting for the SMC is not verified, whatever an
    // earlier one was: the client must not take the fans for back.
    status.recoveryVerified = handBacksQueued_ > 0 ? std::optional<bool>(false) : published_.recoveryVerified;
    return HelperReply::status(std::move(status));
}

void HelperService::closed(const Uuid& id, const ipc::ConnectionError* error) {
    if (const auto it = connections_.find(id); it != connections_.end()) {
        // A client that broke the protocol (a frame over the limit, a
        // malformed one, a backlog of replies it never reads) is named.
        if (error && error->kind == ipc::ConnectionError::Kind::invalid && mayLogRefusal()) {
            const ipc::PeerCredentials& peer = it->second.peer();
            log_.error(HelperController::category,
                       "Closed the connection of " + describePeer(peer.pid, peer.uid) + ": " + error->reason);
        }
        connections_.erase(it);
    }
    refusedChangeNamed_.erase(id);
    if (const auto it = inFlight_.find(id); it != inFlight_.end()) {
        *it->second.gone = true;
        inFlight_.erase(it);
    }
    onSMC([this, id] { controller_.disconnected(id); });
}

void HelperService::send(const HelperReply& reply, const ipc::Message& message, ipc::ServerConnection& connection) {
    auto response = message.createReply();
    if (!response) return;  // sent without waiting for an answer
    auto contents = reply.dictionary();
    if (!contents) return;  // a status that cannot be written as JSON
    response->dictionary = std::move(*contents);
    connection.send(*response);
}

void HelperService::terminate(int signal) {
    // Blocks the queue through every attempt, so no request slips in
    // between the restore and the exit; what was still queued for the SMC
    // is dropped, so the hand-back comes right after the call under way.
    handBackBeforeExit(signal);
    // Nothing queued behind this runs: the loop stops and main() returns.
    exitStatus_ = 0;
    queue_.stop();
}

}  // namespace zel

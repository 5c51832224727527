#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "HelperCore/HelperController.h"
#include "HelperCore/HelperSMC.h"
#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Log/LineBudget.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/ServerConnection.h"
#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Runtime/SerialQueue.h"
#include "ZelHelper/ClientAllowList.h"
#include "ZelHelper/ConsoleUserSource.h"

namespace zel {

// The signals that end the helper, each only after the fans were handed
// back to the system.
namespace HelperTermination {

// SIGTERM, SIGINT and SIGHUP first, then every other signal whose default
// action would end the process without a hand-back (SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, the real-time signals, …). Signals the kernel raises for
// a fault of the process itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP, SIGSYS) are left alone: returning from them re-runs the fault.
std::vector<int> signals();
// Ignored: a write to a pipe nobody reads must fail, not end the helper.
inline constexpr int ignoredSignal = SIGPIPE;

// Calls `handler` with each of `signals` as it comes, read by `queue`'s own
// event loop: a stop needs no other thread to get a processor first (on two
// busy cores a thread of the helper has waited seconds for one). While the
// watch lives its signals no longer take their default action; keep it for
// the life of the process, and end it before the queue.
class Watch;
std::unique_ptr<Watch> install(std::span<const int> signals, rt::AsioLoop& queue, std::function<void(int)> handler);
// Holds `signals` (blocked, so one that comes stays pending) from the first
// line of the program until install() watches them: a stop is then never the
// default action, however soon it comes. The threads started meanwhile keep
// them blocked, so the queue's own thread takes every one.
void holdUntilWatched(std::span<const int> signals);

}  // namespace HelperTermination

// The helper daemon. Its queue carries the clients (connections, admission,
// answers), the once-a-second watchdog and the signal handlers, and never
// waits for the SMC: every call of the controller runs on a second queue
// of its own, in the order the requests came, so requests of different
// clients never overlap and the controller needs no locks. A ping is
// answered at once (after what the same client sent before it, unless the
// SMC stalls); a status is read in order, or told from the last one read
// when the SMC does not answer soon; a lease or hand-back is acted on as of
// the moment it came, however late the SMC takes it up, and so is a fan
// write: one that comes while the machine is not known is refused then.
class HelperService {
public:
    struct Configuration {
        // Called once the log exists, then by the watchdog every second
        // until it gives an SMC; nullptr means none yet, and until then the
        // helper runs with fan writes disabled. It may say through
        // `distrusted` why it did not believe the machine it found.
        std::function<std::unique_ptr<HelperSMC>(const ConsoleUserSource::Distrusted& distrusted)> openSMC;
        DiagnosticLog::Sink logSink = DiagnosticLog::writeToUnifiedLog;
        bool verbose = false;
        ClientAllowList clients{{}, std::nullopt};
        std::string socketPath;
        // The helper's own folder for the fans' original limits; empty keeps
        // nothing on disk.
        std::string stateDirectory;
        HelperController::Clock now = HelperController::systemUptime;
        // Between restore attempts before exit; blocks the queue.
        HelperController::Sleep sleep;
        // The hand-back before exit is over this many seconds after the
        // signal, whatever the SMC does: the service manager kills a helper
        // that has not gone 5 s after it was asked to stop.
        double exitSeconds = 4;
        // Accepted clients served at once. When all places are taken, a new
        // one is let in only at the expense of its own user's client idle
        // for at least `idleTime`, or of a user holding at least two places
        // more than its own (see makeRoom()); never of the one that drives
        // the fans. Otherwise it is refused.
        size_t maxConnections = 32;
        std::chrono::milliseconds idleTime{3000};
        // What each client may make the helper hold, and for how long; helper
        // requests are a few hundred bytes.
        ipc::ConnectionLimits connectionLimits = defaultConnectionLimits();
        // Lines about clients refused or cut off, logged one by one in each
        // window; the rest are counted in one line when the window ends.
        int refusalsLogged = 10;
        double refusalWindowSeconds = 10;
        // Who is at the machine (the console user): a source that tells a
        // change as it happens and that the helper asks once a second, and
        // again when a request that would change the fans or a ping finds
        // the last answer older than a quarter second; the request is
        // decided on the last answer meanwhile. Only that
        // user's clients and root's change the fans (and switch the verbose
        // log); every admitted client reads them. A source that stays silent
        // changes nothing. Built once the log exists; `answered` and
        // `distrusted` are to be called on the queue. The helper's own user
        // unless set.
        std::function<std::unique_ptr<ConsoleUserSource>(rt::AsioLoop& queue, ConsoleUserSource::Answered answered,
                                                         ConsoleUserSource::Distrusted distrusted)>
            consoleUser = [](rt::AsioLoop&, ConsoleUserSource::Answered answered, ConsoleUserSource::Distrusted) {
                return std::make_unique<FixedConsoleUser>(::getuid(), std::move(answered));
            };

        // The daemon as launched: the machine's SMC, the system log, verbose
        // output when FAN_HELPER_DEBUG exists (whatever its value), the
        // allow-list of ClientAllowList::fromEnvironment, the service socket
        // of the helper's service name, the state folder of
        // OriginalLimitsStore::directoryFromEnvironment, the machine's
        // console user (MachineConsoleUser) and a real sleep. The SMC and the
        // console user are believed only from the machine as
        // machine::machineDistrustReason() accepts it.
        static Configuration fromEnvironment();
        static ipc::ConnectionLimits defaultConnectionLimits();
    };

    static constexpr const char* debugVariable = "FAN_HELPER_DEBUG";
    static constexpr const char* queueLabel = "com.brennick.Zel.helper.control";

    // Builds the queue, the log, the SMC connection and the controller.
    explicit HelperService(Configuration configuration);
    // Only while the queue is not running.
    ~HelperService();

    HelperService(const HelperService&) = delete;
    HelperService& operator=(const HelperService&) = delete;

    // Installs the signal handling, the listener and the watchdog, in that
    // order. Call it once, before the queue runs. Throws std::system_error
    // when the service socket cannot be served. A stop signal that comes
    // while it waits for the console user's first answer is handled there:
    // it returns without serving, and serve() returns at once.
    void start();
    // Runs the queue on this thread until a terminating signal has been
    // handled (status 0) or a failure escaped one of its closures (status 1,
    // after the same restore attempts). Returns the process's exit status.
    int serve();
    // start(), then serve().
    int run();

    // When the exit began (a stop taken, or a failure that ended the queue),
    // on the steady clock; absent while the helper serves.
    std::optional<std::chrono::steady_clock::time_point> exitBegan() const { return exitBegan_; }

    rt::AsioLoop& queue() { return queue_; }
    // Use only on the SMC's queue (or while neither queue runs).
    HelperController& controller() { return controller_; }
    // Where the SMC is opened at start and every call to it is made.
    rt::SerialQueue& smcQueue() { return smcQueue_; }
    DiagnosticLog& log() { return log_; }

private:
    // Who wrote a message, as the kernel vouches for it.
    struct Writer {
        pid_t pid = 0;
        uid_t uid = 0;
    };

    void accept(ipc::ServerConnection connection);
    // Frees a place for a client of `newcomer`, if one may give it up.
    bool makeRoom(uid_t newcomer);
    // The writer when the message is to be served; absent when the
    // connection was ended instead.
    std::optional<Writer> fromAdmittedClient(const Uuid& id, ipc::ServerConnection connection,
                                             const ipc::Message& message);
    static bool mayChangeFans(uid_t uid, std::optional<uid_t> consoleUser) { return uid == 0 || consoleUser == uid; }
    // The console user as last answered (nobody before the first answer);
    // asks again, without waiting, when that answer is older than a quarter
    // second.
    std::optional<uid_t> recentConsoleUser();
    // An answer of the source: acted on at once when it names another user.
    void consoleUserAnswered(std::optional<uid_t> now);
    // A machine not believed, named once per reason until it is believed again.
    void machineDistrusted(const std::string& reason);
    void consoleUserChanged(std::optional<uid_t> before, std::optional<uid_t> now);
    void refusedChange(const Uuid& id, const Writer& writer, std::optional<uid_t> consoleUser);
    void refused(pid_t pid, uid_t uid);
    // Whether one more line about a refused or closed client may be written
    // in this window; counts it otherwise.
    bool mayLogRefusal();
    void countRefusals();
    void received(const Uuid& id, const ipc::Message& message);
    // `error` is what ended the connection; null when the service ended it.
    void closed(const Uuid& id, const ipc::ConnectionError* error);
    void send(const HelperReply& reply, const ipc::Message& message, ipc::ServerConnection& connection);
    void terminate(int signal);
    void watchdog();
    void failed(const std::string& what);
    // Ends the helper's work on the SMC: what is queued there is dropped,
    // the call under way waits no longer than the exit's deadline, and the
    // fans are handed back by then (with the signal's notice when one came).
    void handBackBeforeExit(std::optional<int> signal);

    // Runs `job` on the SMC's queue after everything posted before it, then
    // `done` on the helper's queue. A failure escaping `job` ends the
    // helper's queue as one of its own would.
    void onSMC(std::function<void()> job, std::function<void()> done = nullptr);
    // Opens the machine's SMC (SMC's queue only); none when it is not there.
    std::unique_ptr<HelperSMC> openSMC();
    // Starts the controller with the SMC opened now, unless it has started.
    void startController();
    // Copies what the helper's queue answers from into `published_`; SMC's queue only.
    void publish();
    // The SMC's queue has work and has finished none of it for a while.
    bool smcStalls() const;
    // A ping's answer, as it stands now.
    HelperReply pingReply();
    // Tells a ping's `reply` whether a client with `right` to change the
    // fans may do so now: not before the machine is known
    // (HelperController::machineKnown()), which the reply says too, so that
    // a client tells a helper still learning the machine from one that
    // serves another user.
    void tellRight(HelperReply& reply, bool right) const;
    // What of `request` the controller is given on the SMC's queue.
    HelperRequest carriedOut(const HelperRequest& request, bool gone, bool judgedByStart);
    // Why a write that comes now is refused (HelperController::writeRefusal
    // as last published); null when it is taken.
    const char* writeRefusal() const;
    // The last status read, with the lease and hand-back as they stand.
    HelperReply lastStatus();
    // Answers `message` with what `reply` gives, once: by the SMC's queue
    // when it gets there in time, else from what is published.
    void answerInOrder(const Uuid& id, const ipc::Message& message, std::optional<bool> may,
                       std::function<std::optional<HelperReply>()> job, std::function<HelperReply()> meanwhile);

    Configuration configuration_;
    rt::AsioLoop queue_;
    DiagnosticLog log_;
    // The console user as last answered; consoleUserKnown_ once it was. Set
    // up before the controller, whose SMC may already be found untrusted.
    bool consoleUserKnown_ = false;
    std::optional<uid_t> consoleUser_;
    // What was last logged about a machine not believed.
    std::string machineDistrust_;
    HelperController controller_;
    rt::RepeatingTimer watchdog_;
    std::unique_ptr<HelperTermination::Watch> stopSignals_;
    std::unique_ptr<ipc::Listener> listener_;
    // Accepted clients by their identifier; queue only.
    std::unordered_map<Uuid, ipc::ServerConnection> connections_;
    // Handlers hold it weakly, so they do nothing once the service is gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    std::optional<int> exitStatus_;
    std::optional<std::chrono::steady_clock::time_point> exitBegan_;
    // Refusals in the current window: logged, and counted only.
    LineBudget refusals_{configuration_.refusalsLogged, configuration_.refusalWindowSeconds};
    double consoleUserAnsweredAt_ = 0;
    double consoleUserAskedAt_ = 0;
    std::unique_ptr<ConsoleUserSource> consoleUserSource_;
    // Connections whose refused fan changes were already named in the log.
    std::unordered_set<Uuid> refusedChangeNamed_;

    // What the helper's queue knows of the controller, as the SMC's queue
    // last left it.
    struct Published {
        bool usesFloat = false;
        bool machineKnown = false;
        bool hasSMC = false;
        std::optional<Uuid> owner;
        bool leaseActive = false;
        std::optional<bool> recoveryVerified;
        std::vector<HelperControlStatus::Fan> fans;
    };
    mutable std::mutex publishedLock_;
    Published published_;
    // Jobs posted to the SMC's queue and not finished, and when it last
    // finished one (or took work up while idle), in steady seconds.
    std::atomic<int> smcOutstanding_{0};
    std::atomic<double> smcProgress_{0};
    // Set once the helper ends: whatever is still queued for the SMC is
    // dropped, so that the hand-back comes next.
    std::atomic<bool> ending_{false};
    // The SMC the controller was given (it keeps it for its life), and the
    // exit's deadline on the steady clock once the helper ends: whichever is
    // set second sees the other, so an SMC opened while the helper ends is
    // bounded too.
    std::atomic<HelperSMC*> heldSMC_{nullptr};
    std::atomic<std::chrono::steady_clock::rep> exitBy_{0};
    // Hand-backs asked for and not yet carried out on the SMC's queue: a
    // status told from the last one read meanwhile says none is verified.
    std::atomic<int> handBacksQueued_{0};
    // A watchdog tick waits on the SMC's queue; queue only.
    bool tickPending_ = false;
    // The first attempt to open the SMC, made at start, has ended; queue only.
    bool smcOpenedOnce_ = false;
    // Why that attempt left fan writes refused (null when it learned the
    // machine); SMC's queue only, set by its first job.
    const char* startRefusal_ = nullptr;
    // Per connection, its jobs on the SMC's queue and whether it has gone
    // (its writes still queued are then dropped); queue only.
    struct InFlight {
        int jobs = 0;
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    };
    std::unordered_map<Uuid, InFlight> inFlight_;
    // Last: destroyed first, finishing (or dropping) its work while the
    // controller still stands.
    rt::SerialQueue smcQueue_{"com.brennick.Zel.helper.smc"};
};

}  // namespace zel

// Installing, upgrading and removing the helper over a scripted service
// manager and a scripted helper connection; the store's one-operation rule,
// the removal texts and the login item.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <tuple>

#include "Platform/Testing/ScopedEnvironment.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/ScriptedAlerts.h"

using namespace zel;
using namespace zel::testing;
using D = platform::DaemonStatus;
using S = HelperInstaller::State;

namespace {

// Every call recorded in one list shared with the connection, so the order
// across both is visible.
struct Trace {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

class ScriptedDaemon final : public platform::DaemonService {
public:
    D current = D::notRegistered;
    D afterRegister = D::enabled;
    std::optional<std::string> registerError;
    std::optional<std::string> unregisterError;
    // The service manager's codes for the errors above.
    int registerCode = 1;
    int unregisterCode = 3;
    // What its status answers say of this account's right to register.
    std::optional<bool> mayChange;
    Trace& trace;
    explicit ScriptedDaemon(Trace& t) : trace(t) {}

    D status() override { return current; }
    // False: the service manager gives no answer to a status question.
    bool answers = true;
    std::optional<D> answeredStatus() override { return answers ? std::optional(current) : std::nullopt; }
    std::optional<bool> mayChangeRegistration() const override { return mayChange; }
    void registerService() override {
        trace.add("register");
        if (registerError) {
            current = afterRegister;
            throw platform::DaemonServiceError(registerCode, *registerError);
        }
        current = afterRegister;
    }
    void unregister() override {
        trace.add("unregister");
        if (unregisterError) throw platform::DaemonServiceError(unregisterCode, *unregisterError);
        if (current == D::notRegistered) throw platform::DaemonServiceError(3, "No such process");
        current = D::notRegistered;
    }
};

// Pings answer from `versions` in turn (the last one repeats); the
// hand-over sees every fan automatic at once.
class ScriptedConnection final : public HelperConnection {
public:
    std::deque<std::optional<uint64_t>> versions{4};
    Trace& trace;
    explicit ScriptedConnection(Trace& t) : trace(t) {}

    void recoverAutomatic() override { trace.add("recover"); }
    // The hand-back's outcome as the helper's status reports it.
    std::optional<bool> recoveryVerified = true;
    // False: the helper answers no status question (it does not run).
    bool answersStatus = true;
    std::optional<HelperControlStatus> controlStatusNow(double) override {
        if (!answersStatus) return std::nullopt;
        return HelperControlStatus{4, {{0, 0.0, {}, {}}}, false, recoveryVerified};
    }
    // Told each ping's time-out before it is answered.
    std::function<void(double timeout)> onPing;
    std::optional<uint64_t> ping(double timeout) override {
        trace.add("ping");
        if (onPing) onPing(timeout);
        auto v = versions.front();
        if (versions.size() > 1) versions.pop_front();
        return v;
    }
    void disconnect() override { trace.add("disconnect"); }
};

struct InstallerTest : ::testing::Test {
    Trace trace;
    ScriptedDaemon daemon{trace};
    ScriptedConnection client{trace};
    DiagnosticLog log{[](const DiagnosticLog::Entry&) {}};
};

TEST_F(InstallerTest, EnsureInstalled) {
    struct Case {
        std::string name;
        D status;
        D afterRegister;
        std::optional<std::string> registerError;
        std::deque<std::optional<uint64_t>> versions;
        S expected;
        std::vector<std::string> calls;
        int registerCode = 1;
    };
    const std::vector<Case> cases{
        {"approval pending", D::requiresApproval, D::enabled, {}, {4}, S::requiresApproval(), {}},
        {"running and current", D::enabled, D::enabled, {}, {4}, S::running(4), {"ping"}},
        {"registered but silent", D::enabled, D::enabled, {}, {std::nullopt},
         S::failed("The fan helper is registered but did not respond."), {"ping"}},
        {"not registered", D::notRegistered, D::enabled, {}, {4}, S::running(4), {"register", "disconnect", "ping"}},
        {"not found", D::notFound, D::enabled, {}, {4}, S::running(4), {"register", "disconnect", "ping"}},
        {"registered, waiting for approval", D::notRegistered, D::requiresApproval, "Operation not permitted", {4},
         S::requiresApproval(), {"register"}},
        {"registration refused", D::notRegistered, D::notRegistered, "No such file or directory", {4},
         S::failed("No such file or directory"), {"register"}, 2},
        // Not at the machine: who may register it, not a bare "Permission denied".
        {"registration refused to this account", D::notRegistered, D::notRegistered, "Permission denied", {4},
         S::failed("Only the user at this Mac, or an administrator, can enable fan control."), {"register"}, 13},
        {"outdated: replaced", D::enabled, D::enabled, {}, {3, 4}, S::running(4),
         {"ping", "recover", "disconnect", "unregister", "register", "disconnect", "ping"}},
    };
    for (const auto& c : cases) {
        trace.calls.clear();
        daemon.current = c.status;
        daemon.afterRegister = c.afterRegister;
        daemon.registerError = c.registerError;
        daemon.registerCode = c.registerCode;
        client.versions = c.versions;
        EXPECT_EQ(HelperInstaller::ensureInstalled(client, false, daemon, log), c.expected) << c.name;
        EXPECT_EQ(trace.calls, c.calls) << c.name;
    }
}

// A helper this program has just registered (or replaced) is started by the
// service manager and refuses connects until it listens: its first answer is
// awaited, asked for every 0.1 s, for the ping time-out of 2 s in all. One
// that was running before gets a single ping; one whose ping waits out its
// time-out is not asked again.
TEST_F(InstallerTest, AHelperJustStartedIsGivenThePingTimeoutInAllToAnswer) {
    const auto none = std::optional<uint64_t>();
    const S silent = S::failed("The fan helper is registered but did not respond.");
    struct Case {
        std::string name;
        D status;
        std::deque<std::optional<uint64_t>> versions;
        bool pingWaitsOutItsTimeout;
        S expected;
        size_t pings;
        double elapsed;
    };
    const std::vector<Case> cases{
        {"listens after 0.3 s", D::notRegistered, {none, none, none, 4}, false, S::running(4), 4, 0.3},
        {"never listens", D::notRegistered, {none}, false, silent, 20, 2},
        {"listens but never answers", D::notRegistered, {none}, true, silent, 1, 2},
        {"an older one replaced, then listening after 0.2 s", D::enabled, {3, none, none, 4}, false, S::running(4),
         4, 0.2},
        {"running before, silent", D::enabled, {none}, false, silent, 1, 0},
    };
    for (const auto& c : cases) {
        trace.calls.clear();
        daemon.current = c.status;
        daemon.afterRegister = D::enabled;
        daemon.registerError.reset();
        client.versions = c.versions;
        double clock = 100;
        std::vector<double> pauses;
        std::vector<std::pair<double, double>> asks;  // when, and for how long
        client.onPing = [&](double timeout) {
            asks.emplace_back(clock, timeout);
            if (c.pingWaitsOutItsTimeout) clock += timeout;
        };
        const HelperInstaller::Pace pace{[&] { return clock; }, [&](double seconds) {
                                             pauses.push_back(seconds);
                                             clock += seconds;
                                         }};
        EXPECT_EQ(HelperInstaller::ensureInstalled(client, false, daemon, log, pace), c.expected) << c.name;
        EXPECT_NEAR(clock - 100, c.elapsed, 1e-9) << c.name;
        const auto pings = static_cast<size_t>(std::count(trace.calls.begin(), trace.calls.end(), "ping"));
        // Rounding may let one more ping in at the very end of the bound.
        EXPECT_NEAR(static_cast<double>(pings), static_cast<double>(c.pings), c.pings == 20 ? 1 : 0) << c.name;
        for (const double pause : pauses) EXPECT_LE(pause, 0.1 + 1e-9) << c.name;
        // No ask waits past the bound.
        for (const auto& [when, timeout] : asks) {
            EXPECT_GT(timeout, 0) << c.name;
            EXPECT_LE(when + timeout, 102 + 1e-9) << c.name;
        }
    }
    client.onPing = nullptr;
}

// A helper no one registered is offered to this account only where the
// service manager would let it register one; another account is told from
// the start. Asked to install all the same, the manager's refusal decides.
TEST_F(InstallerTest, AnAccountTheServiceManagerWouldRefuseIsToldFromTheStart) {
    const HelperInstaller::ServiceSource source = [this] {
        auto service = std::make_unique<ScriptedDaemon>(trace);
        service->current = daemon.current;
        service->mayChange = daemon.mayChange;
        service->registerError = daemon.registerError;
        service->registerCode = daemon.registerCode;
        service->afterRegister = D::notRegistered;
        return std::unique_ptr<platform::DaemonService>(std::move(service));
    };
    for (const auto& [said, offered] : std::vector<std::pair<std::optional<bool>, bool>>{
             {std::nullopt, true}, {true, true}, {false, false}}) {
        daemon.mayChange = said;
        for (const D status : {D::notRegistered, D::notFound}) {
            daemon.current = status;
            const auto state = HelperInstaller::check(client, false, false, source, log).state;
            EXPECT_EQ(state.kind(), S::Kind::notRegistered);
            EXPECT_EQ(state.registeredOnlyByOthers(), !offered) << (said ? int(*said) : -1);
        }
    }
    // Whatever else the helper's state, nothing is said of registering it.
    EXPECT_FALSE(S::running(4, false).registeredOnlyByOthers());
    EXPECT_FALSE(S::requiresApproval().registeredOnlyByOthers());

    daemon.current = D::notRegistered;
    daemon.registerError = "Permission denied";
    daemon.registerCode = 13;
    trace.calls.clear();
    EXPECT_EQ(HelperInstaller::check(client, true, false, source, log).state,
              S::failed("Only the user at this Mac, or an administrator, can enable fan control."));
    EXPECT_EQ(trace.calls, std::vector<std::string>{"register"});
}

// What a removal asks and does in each state of the registration and the
// helper: only an enabled helper is asked, only its confirmation lets it be
// unregistered, and nothing registered is nothing to remove, not a failure.
TEST_F(InstallerTest, UninstallInEachState) {
    using H = HelperInstaller::HandBack;
    struct Case {
        std::string name;
        D status;
        std::optional<bool> verified;  // the helper's status says; none: it answers no status
        std::optional<uint64_t> pinged;  // its ping's answer
        std::optional<std::string> unregisterError;
        int unregisterCode;
        HelperInstaller::RemovalResult expected;
        std::vector<std::string> calls;
        D after;
        bool serviceAnswers = true;
    };
    const std::vector<Case> cases{
        {"enabled, the fans seen back", D::enabled, true, 4, {}, 3, {H::confirmed, {}},
         {"recover", "disconnect", "unregister"}, D::notRegistered},
        // Unregistered, it would be stopped with them forced: kept to hand
        // them back once the machine answers.
        {"enabled, a fan not seen back", D::enabled, false, 4, {}, 3, {H::notConfirmed, {}},
         {"recover", "disconnect"}, D::enabled},
        // Its SMC silent, its status comes too late; its ping says it runs.
        {"enabled, no status told", D::enabled, std::nullopt, 4, {}, 3, {H::notConfirmed, {}},
         {"recover", "ping", "disconnect"}, D::enabled},
        {"enabled, the helper silent", D::enabled, std::nullopt, std::nullopt, {}, 3, {H::noAnswer, {}},
         {"recover", "ping", "disconnect"}, D::enabled},
        {"waiting for approval", D::requiresApproval, true, 4, {}, 3, {H::notAsked, {}}, {"disconnect", "unregister"},
         D::notRegistered},
        {"not registered", D::notRegistered, true, 4, {}, 3, {H::nothingInstalled, {}}, {}, D::notRegistered},
        {"not found", D::notFound, true, 4, {}, 3, {H::nothingInstalled, {}}, {}, D::notFound},
        {"enabled, the unregistration refused to this account", D::enabled, true, 4, "Permission denied", 13,
         {H::confirmed, "Only the user at this Mac, or an administrator, can remove the fan helper."},
         {"recover", "disconnect", "unregister"}, D::enabled},
        // Its refusal is all there is to tell.
        {"the service manager silent", D::enabled, true, 4, "The service manager did not answer", 60,
         {H::notAsked, "The service manager did not answer"}, {"disconnect", "unregister"}, D::enabled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.calls.clear();
        daemon.current = c.status;
        daemon.answers = c.serviceAnswers;
        daemon.unregisterError = c.unregisterError;
        daemon.unregisterCode = c.unregisterCode;
        client.answersStatus = c.verified.has_value();
        client.recoveryVerified = c.verified;
        client.versions = {c.pinged};
        std::vector<std::string> kept;
        DiagnosticLog seen([&kept](const DiagnosticLog::Entry& e) {
            if (e.message.starts_with("Helper left registered")) kept.push_back(e.message);
        });
        const auto result = HelperInstaller::uninstall(client, daemon, 0.3, seen);
        EXPECT_EQ(result, c.expected);
        // A helper kept is logged with what was seen of it: one that answered
        // without the fans back waits for its machine; of a silent one no
        // more is said than that it did not answer.
        ASSERT_EQ(kept.size(), result.kept() ? 1u : 0u);
        if (result.kept()) {
            const bool silent = c.expected.handBack == H::noAnswer;
            EXPECT_EQ(kept[0].find("did not answer") != std::string::npos, silent) << kept[0];
            EXPECT_EQ(kept[0].find("once the machine answers") != std::string::npos, !silent) << kept[0];
        }
        EXPECT_EQ(result.fansHandedBack(), c.expected.handBack == H::confirmed);
        EXPECT_EQ(trace.calls, c.calls);
        EXPECT_EQ(daemon.current, c.after);
    }
}

// Whatever the removal met, the texts say the system controls the fans
// again only where the helper saw them back, and say how they come back
// wherever it did not.
TEST(HelperRemovalTexts, TheFansAreSaidBackOnlyWhereTheHelperSawThem) {
    using H = HelperInstaller::HandBack;
    const HostAppName names("/Applications/Veltrix.app", "Veltrix", "Quorvane");
    const std::string back = "The system controls the fans again.";
    const std::string restart = "Restart the Mac if a fan stays at a fixed speed.";
    for (const H handBack : {H::confirmed, H::notConfirmed, H::noAnswer, H::notAsked, H::nothingInstalled}) {
        for (const auto& error : {std::optional<std::string>(), std::optional<std::string>("No such process")}) {
            for (const bool loginItemDisabled : {true, false}) {
                const auto message = HelperRemoval::message({handBack, error, loginItemDisabled}, names);
                const std::string said = message.title + "\n" + message.detail;
                SCOPED_TRACE(said);
                EXPECT_EQ(said.find(back) != std::string::npos, handBack == H::confirmed && !error);
                if (!error && (handBack == H::notAsked || handBack == H::nothingInstalled)) {
                    EXPECT_NE(said.find(restart), std::string::npos);
                }
                if (!error && HelperInstaller::keptFor(handBack)) {
                    EXPECT_NE(said.find("elper stays installed"), std::string::npos);
                }
            }
        }
    }
    const std::vector<std::tuple<H, std::string, std::string>> texts{
        {H::confirmed, "Fan helper removed",
         "The system controls the fans again. Temperature monitoring keeps working.\n\n" + names.deleteApp()},
        {H::notConfirmed, "The fan helper was not removed",
         "Veltrix could not confirm that every fan returned to system control, so the helper stays installed: it "
         "hands the fans back as soon as the Mac answers again. Try removing it again in a moment."},
        {H::noAnswer, "The fan helper was not removed",
         "The fan helper did not answer, so Veltrix could not confirm that every fan returned to system control. The "
         "helper stays installed: it hands the fans back when it runs again (restarting the Mac starts it). Try "
         "removing it again in a moment."},
        {H::notAsked, "Fan helper removed",
         "The helper was removed, but Veltrix could not confirm that every fan returned to system control. Restart "
         "the Mac if a fan stays at a fixed speed.\n\n" + names.deleteApp()},
        {H::nothingInstalled, "The fan helper is not installed",
         "There was nothing to remove. Without the helper, Veltrix cannot confirm that every fan is under system "
         "control. Restart the Mac if a fan stays at a fixed speed.\n\n" + names.deleteApp()},
    };
    for (const auto& [handBack, title, detail] : texts) {
        const auto message = HelperRemoval::message({handBack, std::nullopt, true}, names);
        EXPECT_EQ(message.title, title);
        EXPECT_EQ(message.detail, detail);
    }
}

TEST(HelperRemovalTexts, NamesAndParagraphs) {
    // The record holds every name; the texts add the installed one only
    // where it differs from the product.
    const HostAppName same("/Applications/Veltrix.app", "Veltrix", "Quorvane");
    EXPECT_EQ(same.former, "Quorvane");
    EXPECT_EQ(same.installed, "Veltrix");
    EXPECT_EQ(same.quotedSystemSettingsName(), "\"Veltrix\"");
    EXPECT_EQ(same.systemSettingsName(), "Veltrix");
    const HostAppName other("/Applications/Other.APP", "Veltrix", "Quorvane");
    EXPECT_EQ(other.installed, "Other");
    EXPECT_EQ(other.quotedSystemSettingsName(), "\"Veltrix\" (it may be listed as \"Other\")");
    EXPECT_EQ(other.systemSettingsName(), "Veltrix (it may be listed as Other)");
    EXPECT_NE(other.deleteApp().find("then move Other from the Applications folder"), std::string::npos);
    EXPECT_EQ(HostAppName("/usr/bin/ZelApp", "Veltrix", "Quorvane").installed, std::nullopt);
    EXPECT_EQ(HostAppName("/Applications/.app", "Veltrix", "Quorvane").installed, std::nullopt);
    EXPECT_NE(same, HostAppName("/Applications/Veltrix.app", "Veltrix", "Veltrix")) << "the former name counts";

    using H = HelperInstaller::HandBack;
    auto message = HelperRemoval::message({H::confirmed, std::nullopt, false}, same);
    EXPECT_NE(message.detail.find("\n\nTurn off Veltrix in the desktop’s startup applications"), std::string::npos);
    message = HelperRemoval::message({H::confirmed, std::string("No such process"), true}, same);
    EXPECT_EQ(message.title, "The fan helper could not be removed");
    EXPECT_EQ(message.detail, "The system reported: No such process\n\nYou can remove it with the machine’s control tool:\n"
                              "zel-machine-ctl daemon unregister com.brennick.Zel.Helper.plist");
}

TEST(LoginItemFile, AnAutostartEntry) {
    TempFolder folder("zel-login-item-");
    ScopedEnvironment config("XDG_CONFIG_HOME", folder.path().string());
    DiagnosticLog log([](const DiagnosticLog::Entry&) {});
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_TRUE(LoginItem::set(false, log)) << "already off: nothing to do";
    EXPECT_TRUE(LoginItem::set(true, log));
    EXPECT_EQ(LoginItem::path(), (folder.path() / "autostart" / "com.brennick.Zel.desktop").string());
    std::ifstream in(LoginItem::path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n"));
    EXPECT_NE(text.find("\nExec=\""), std::string::npos);
    EXPECT_TRUE(LoginItem::set(false, log));
    EXPECT_FALSE(LoginItem::isEnabled());
}

// --- The store's operations ---

struct StoreHelperTest : ::testing::Test, CoreTestEnvironment {
    Trace trace;
    std::shared_ptr<ScriptedDaemon> daemon = std::make_shared<ScriptedDaemon>(trace);
    std::unique_ptr<Store> store;
    ScriptedAlerts alerts;
    TempFolder config{"zel-config-"};
    ScopedEnvironment configHome{"XDG_CONFIG_HOME", config.path().string()};

    // Each operation gets its own service object over the one daemon.
    struct Handle final : platform::DaemonService {
        std::shared_ptr<ScriptedDaemon> d;
        D status() override { return d->status(); }
        std::optional<bool> mayChangeRegistration() const override { return d->mayChangeRegistration(); }
        void registerService() override { d->registerService(); }
        void unregister() override { d->unregister(); }
    };
    Store& make() {
        StoreSeams seams;
        seams.daemonService = [d = daemon] {
            auto h = std::make_unique<Handle>();
            h->d = d;
            return h;
        };
        store = std::make_unique<Store>(makeModel(), std::move(seams));
        store->setAlertPresenter(&alerts);
        return *store;
    }
    void finish() { ASSERT_TRUE(loop.runUntil([&] { return !store->helperCheckRunning(); })); }
};

// What the service manager says of this account's right to register the
// helper reaches the state the views read, through every handle the store
// makes of it.
TEST_F(StoreHelperTest, TheServiceManagersWordOnThisAccountReachesTheViews) {
    auto& s = make();
    for (const bool may : {false, true, false}) {
        daemon->mayChange = may;
        s.refreshHelper(false);
        finish();
        EXPECT_EQ(s.model().helperState.kind(), S::Kind::notRegistered);
        EXPECT_EQ(s.model().helperState.registeredOnlyByOthers(), !may);
    }
}

TEST_F(StoreHelperTest, OneCheckAtATime) {
    auto& s = make();
    daemon->current = D::requiresApproval;
    s.refreshHelper(false);
    s.refreshHelper(true);  // dropped: a check runs
    finish();
    EXPECT_EQ(s.model().helperState, S::requiresApproval());
    EXPECT_TRUE(trace.calls.empty()) << "the dropped install never registered";
}

// A helper that does not answer yet is asked again shortly when it was
// approved just now (the service manager is still starting it), and is
// otherwise left to the periodic check.
TEST_F(StoreHelperTest, OnlyAHelperApprovedJustNowIsAskedAgainShortly) {
    const auto answer = [&](std::optional<uint64_t> version) {
        std::lock_guard lock(helper->mutex);
        helper->version = version;
    };
    for (const bool approvedJustNow : {true, false}) {
        SCOPED_TRACE(approvedJustNow ? "approved just now" : "no approval before");
        store.reset();
        auto& s = make();
        if (approvedJustNow) {
            daemon->current = D::requiresApproval;
            s.refreshHelper(false);
            finish();
            ASSERT_EQ(s.model().helperState, S::requiresApproval());
        }
        daemon->current = D::enabled;
        answer(std::nullopt);
        s.refreshHelper(false);
        finish();
        ASSERT_EQ(s.model().helperState.kind(), S::Kind::failed);

        answer(4);
        loop.advance(rt::fromSeconds(Store::helperReconnectInterval));
        finish();
        EXPECT_EQ(s.model().helperState.isRunning(), approvedJustNow);
    }
}

TEST_F(StoreHelperTest, RemovalAsksThenHandsBackAndReports) {
    auto& s = make();
    daemon->current = D::notRegistered;
    s.model().helperState = S::running(4);
    alerts.answers = {1};
    s.removeHelper();
    EXPECT_FALSE(s.helperRemovalRunning());
    EXPECT_EQ(alerts.shown.at(0).message, "Remove the fan helper?");

    LoginItem::set(true);
    s.refreshHelper(false);  // a check that the removal replaces
    alerts.answers = {0, 1};
    s.removeHelper();
    EXPECT_TRUE(s.helperRemovalRunning());
    EXPECT_EQ(s.model().helperState, S::failed("Removing the fan helper…"));
    EXPECT_EQ(s.model().controller().fanControlType(), FanControlType::system);
    finish();
    EXPECT_EQ(s.model().helperState, S::notRegistered());
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_FALSE(s.model().settings().boolValue(settingsKey::launchOnLogin));
    ASSERT_EQ(alerts.shown.size(), 3u);
    EXPECT_EQ(alerts.shown[2].message, "The fan helper is not installed") << "nothing was registered";
    EXPECT_EQ(alerts.shown[2].buttons, (std::vector<std::string>{"Done", "Show App in File Manager"}));
    EXPECT_EQ(alerts.activations, 1);
    // The replaced check's completion, arriving late, changes nothing.
    loop.runUntilIdle();
    EXPECT_EQ(s.model().helperState, S::notRegistered());
}

TEST_F(StoreHelperTest, ASuccessfulRemovalOffersToShowTheApp) {
    auto& s = make();
    daemon->current = D::requiresApproval;  // registered, so it can be removed; not running, so no hand-back wait
    alerts.answers = {0, 1};
    s.removeHelper();
    finish();
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].message, "Fan helper removed");
    EXPECT_TRUE(alerts.shown[1].informative.starts_with("The helper was removed, but Veltrix could not confirm"))
        << "a helper that does not run could not be asked";
    EXPECT_EQ(alerts.shown[1].buttons, (std::vector<std::string>{"Done", "Show App in File Manager"}));
    EXPECT_EQ(alerts.revealed.size(), 1u);
    EXPECT_EQ(trace.calls, std::vector<std::string>{"unregister"});
}

}  // namespace

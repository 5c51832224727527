// The real helper binary against the real simulated machine. The simulator
// runs in manual time; the helper's own timing (its watchdog, leases) is
// real, so the few tests that wait for it poll within a bounded time.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include "HelperCore/OriginalLimitsStore.h"
#include "HelperShared/HelperProtocol.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/IPC/FrameCodec.h"
#include "Platform/Runtime/Clock.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelHelper/testing/ConnectFlood.h"
#include "ZelHelper/testing/HelperProcess.h"
#include "ZelHelper/testing/HelperTestClient.h"

#ifndef ZEL_HELPER_PROBE_BINARY
#error "ZEL_HELPER_PROBE_BINARY must name the probe client"
#endif

extern char** environ;

using namespace zel;
using namespace zel::helper::testing;
using zel::machine::testing::SimulatedMachine;
using zel::testing::eventually;
using zel::testing::TempFolder;
namespace Key = HelperProtocol::Key;

namespace {

ipc::Dictionary forcedModes(std::vector<bool> modes) {
    ipc::Array array;
    for (bool m : modes) array.emplace_back(m);
    ipc::Dictionary d;
    d.set(std::string(Key::fanForcedModesEnabled), std::move(array));
    return d;
}

ipc::Dictionary minimum(uint64_t fan, uint64_t rpm) {
    ipc::Dictionary d;
    d.setUInt64(std::string(Key::fanMinRPM), rpm).setUInt64(std::string(Key::fanNumber), fan);
    return d;
}

// The service manager kills a helper 5 s after its SIGTERM: a hand-back
// queued with the SMC later than that is lost with the helper. A helper
// that acts at once queues its first write within milliseconds of
// processor time; the rest of the bound is for a loaded machine's wait for
// a processor. The tests give the helper longer than this to end, but
// measure what it sent against it on the machine's clock, so a helper that
// acts late still fails.
constexpr double handBackBound = 5;
// A write the helper takes while the SMC answers reaches it within
// milliseconds of processor time; what the helper and the machine waited
// for a processor meanwhile is not counted. 2 s is the application's ping
// time-out, after which it takes a helper for one that did not respond.
constexpr double writeBound = 2;

struct HelperIntegrationTest : ::testing::Test {
    std::unique_ptr<TempFolder> folder;  // for a helper without a simulator
    std::unique_ptr<SimulatedMachine> sim;
    std::unique_ptr<HelperProcess> helper;

    void start(std::string profile = "apple-silicon-laptop", std::optional<std::string> debug = std::nullopt) {
        startMachine(std::move(profile));
        startHelper(std::move(debug));
        // A case starts from a helper that has learned the machine: it
        // serves its socket before that and meanwhile takes no write (its
        // ping tells every client that nobody may change the fans), so
        // writes a case sent as soon as the socket served were dropped.
        {
            HelperTestClient asker(helper->socketPath());
            ASSERT_TRUE(eventually([&] {
                const auto answer = asker.answer(requests::ping());
                return answer && answer->contains(Key::mayChangeFans) && answer->getBool(Key::mayChangeFans);
            }, std::chrono::seconds(60)))
                << helper->logText();
        }
        ASSERT_TRUE(eventually([&] { return openServiceConnections(helper->socketPath()) == 0; }));
        // The wait's sends are not a case's.
        std::lock_guard lock(sends->mutex);
        sends->first.reset();
        sends->last.reset();
    }
    void startMachine(std::string profile) {
        machine::testing::SimulatedMachineOptions options;
        options.profile = std::move(profile);
        options.writerExecutable = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        sim = std::make_unique<SimulatedMachine>(options);
    }
    void startHelper(std::optional<std::string> debug = std::nullopt) {
        std::vector<std::string> clients = extraClients;
        clients.push_back(HelperProcess::selfExecutable());
        helper = std::make_unique<HelperProcess>(HelperProcessOptions{sim->directory(), clients, std::move(debug)});
    }
    // Where a helper started on this machine keeps the fans' original limits.
    std::string stateDirectory() const { return sim->directory() + "/helper-state"; }
    // Admitted by the next start() besides this test program.
    std::vector<std::string> extraClients;

    std::unique_ptr<HelperTestClient> connect() { return std::make_unique<HelperTestClient>(helper->socketPath()); }

    void SetUp() override { timeSends(); }
    void TearDown() override {
        HelperTestClient::onEverySend(nullptr);
        if (HasFailure() && helper) std::cerr << "helper log:\n" << helper->logText();
        helper.reset();
        sim.reset();
        folder.reset();
    }

    std::string fanMode(size_t fan) { return sim->fans().at(fan).at("mode").get<std::string>(); }
    // As the application drives fan 0 in Manual; a remote session holds a lease.
    void drive(HelperTestClient& c, uint64_t rpm, std::optional<uint64_t> lease = std::nullopt) {
        if (lease) c.send(requests::lease(*lease));
        c.send(requests::testMode(true));
        c.send(requests::fanMode(0, true));
        c.send(requests::target(0, rpm));
        ASSERT_TRUE(c.ping());
        ASSERT_TRUE(fanBecomes(0, "forced"));
        ASSERT_TRUE(keyBecomes("F0Tg", static_cast<double>(rpm)));
    }
    // The helper under test, started by the test or by the machine.
    pid_t helperPid() {
        if (helper) return helper->pid();
        for (const auto& daemon : sim->daemons())
            if (daemon.at("pid").is_number()) return daemon.at("pid").get<pid_t>();
        return 0;
    }
    double keyValue(const std::string& key) { return sim->read(key).at("value").get<double>(); }
    // The helper answers a ping or a status after half a second of a slow
    // SMC even while the writes sent before it still wait (a loaded
    // machine): what those writes did is read once it shows, waited for as
    // long as a loaded machine needs. How soon they reached the SMC is
    // measured on the machine's clock (writesWereTimely).
    bool fanBecomes(size_t fan, const std::string& mode) {
        const bool became = eventually([&] { return fanMode(fan) == mode; });
        writesWereTimely();
        return became;
    }
    bool keyBecomes(const std::string& key, double value) {
        const bool became = eventually([&] { return keyValue(key) == value; });
        writesWereTimely();
        return became;
    }
    // The sends since the last look: when the first and the last went, and
    // what the helper and the machine had waited for a processor at the first.
    struct Sends {
        std::mutex mutex;
        std::optional<double> first, last;
        double waitedAtFirst = 0;
    };
    std::shared_ptr<Sends> sends = std::make_shared<Sends>();
    // A write's path: the helper's queue, its SMC thread and the machine's loop.
    double waitedSoFar() {
        return waitedForProcessor(helperPid(), {smcThreadName}) + (sim ? waitedForProcessor(sim->pid()) : 0);
    }
    void timeSends() {
        HelperTestClient::onEverySend([this, sends = sends] {
            std::lock_guard lock(sends->mutex);
            sends->last = monotonicSeconds();
            if (!sends->first) {
                sends->first = sends->last;
                sends->waitedAtFirst = waitedSoFar();
            }
        });
    }
    // Sends held up on purpose (the machine stopped) count as sent now.
    void sentUntilNow() {
        std::lock_guard lock(sends->mutex);
        if (!sends->first) return;
        sends->first = sends->last = monotonicSeconds();
        sends->waitedAtFirst = waitedSoFar();
    }
    // The writes that came in to the SMC since the sends began took at most
    // `writeBound` after the last send, less what the helper and the
    // machine waited for a processor meanwhile.
    void writesWereTimely() {
        std::optional<double> first, last;
        double waitedAtFirst = 0;
        {
            std::lock_guard lock(sends->mutex);
            first = std::exchange(sends->first, std::nullopt);
            last = sends->last;
            waitedAtFirst = sends->waitedAtFirst;
        }
        if (!first || !sim) return;
        const double seenAt = monotonicSeconds(), waited = waitedSoFar() - waitedAtFirst;
        for (const auto& [key, after] : writtenAfter(*first)) {
            if (after > seenAt - *first) break;
            const double own = *first + after - *last - waited;
            RecordProperty("writeSeconds", std::to_string(own));
            EXPECT_LE(own, writeBound) << key << " " << sim->smcWrites().dump();
        }
    }
    // The keys written after a stop's signal (CLOCK_MONOTONIC seconds), in
    // the order the SMC took them in, each with the seconds since the signal.
    std::vector<std::pair<std::string, double>> writtenAfter(double signalAt) {
        std::vector<std::pair<std::string, double>> written;
        for (const auto& write : sim->smcWrites()) {
            const double at = write.at("at").get<double>();
            if (at >= signalAt) written.emplace_back(write.at("key").get<std::string>(), at - signalAt);
        }
        return written;
    }
    // What a stop hands back: test mode off, which gives every fan back at
    // once, within the bound; each fan's mode after it (at the helper's own
    // deadline when the SMC does not answer), before the helper goes.
    void expectHandBackQueued(double signalAt) {
        const auto written = writtenAfter(signalAt);
        const auto first = std::find_if(written.begin(), written.end(), [](const auto& w) { return w.first == "Ftst"; });
        ASSERT_NE(first, written.end()) << sim->smcWrites().dump();
        // In the test's report: how close a run came to the bound.
        RecordProperty("handBackSeconds", std::to_string(first->second));
        EXPECT_LE(first->second, handBackBound) << sim->smcWrites().dump();
        for (const char* mode : {"F0Md", "F1Md"})
            EXPECT_TRUE(std::any_of(first, written.end(), [&](const auto& w) { return w.first == mode; }))
                << mode << " " << sim->smcWrites().dump();
    }
};

TEST_F(HelperIntegrationTest, PingAnswersVersionFour) {
    start();
    auto client = connect();
    const auto answer = client->answer(requests::ping());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getUInt64(Key::version), 4u);
    EXPECT_TRUE(answer->getBool(Key::usesFloat));
    EXPECT_TRUE(helper->waitForLog("notice [helper] Helper 4 starting (float=true, fans=2)"));
}

// How each kind of machine takes its fans out of automatic control.
struct ForcingCase {
    std::string profile;
    std::vector<ipc::Dictionary> force;
};

void PrintTo(const ForcingCase& c, std::ostream* os) { *os << c.profile; }

struct HelperDisconnectTest : HelperIntegrationTest, ::testing::WithParamInterface<ForcingCase> {};

TEST_P(HelperDisconnectTest, AClientThatGoesAwayLeavesEveryFanUnderAutomaticControl) {
    start(GetParam().profile);
    const double originalMinimum = keyValue("F0Mn");
    auto client = connect();
    for (const auto& message : GetParam().force) client->send(message);
    client->send(requests::target(0, 3000));
    client->send(requests::target(1, 4000));
    ASSERT_TRUE(client->ping());
    sim->advance(10);
    const auto fans = sim->fans();
    for (size_t fan = 0; fan < 2; ++fan) EXPECT_EQ(fans.at(fan).at("mode"), "forced") << fan;
    EXPECT_NEAR(fans.at(0).at("actual").get<double>(), 3000, 1);
    EXPECT_EQ(keyValue("F0Mn"), 2600);

    client.reset();
    EXPECT_TRUE(helper->waitForLog("Automatic recovery verified"));
    EXPECT_TRUE(helper->logText().find("Controlling connection closed; restoring Automatic") != std::string::npos);
    for (size_t fan = 0; fan < 2; ++fan) EXPECT_EQ(fanMode(fan), "automatic") << fan;
    EXPECT_EQ(keyValue("F0Mn"), originalMinimum);
}

INSTANTIATE_TEST_SUITE_P(
    EachWayOfForcing, HelperDisconnectTest,
    ::testing::Values(ForcingCase{"apple-silicon-laptop",
                                  {requests::testMode(true), requests::fanMode(0, true), requests::fanMode(1, true),
                                   minimum(0, 2600)}},
                      // Both have a minimum raised, which a recovery puts back.
                      ForcingCase{"intel-laptop", {forcedModes({true, true}), minimum(0, 2600)}}),
    [](const auto& info) { return info.param.profile == "intel-laptop" ? "MaskAndMinimum" : "TestAndModeKeys"; });

TEST_F(HelperIntegrationTest, ALeaseThatRunsOutRestoresAndLatchesUntilReleased) {
    start("apple-silicon-laptop", "1");
    auto client = connect();
    client->send(requests::lease(1));
    client->send(requests::testMode(true));
    client->send(requests::fanMode(0, true));
    const auto leased = client->status();
    ASSERT_TRUE(leased);
    ASSERT_TRUE(leased->leaseActive);
    ASSERT_TRUE(fanBecomes(0, "forced"));

    // Nothing is sent meanwhile: the watchdog alone ends the lease, within
    // about a second of its deadline.
    ASSERT_TRUE(helper->waitForLog("notice [helper] Automatic recovery verified", std::chrono::seconds(5)));
    const auto after = client->status();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->leaseActive);
    EXPECT_EQ(after->recoveryVerified, true);
    EXPECT_EQ(fanMode(0), "automatic");
    EXPECT_EQ(keyValue("Ftst"), 0);

    // Latched: writes are ignored, though this client is still connected.
    client->send(requests::testMode(true));
    ASSERT_TRUE(client->ping());
    EXPECT_EQ(keyValue("Ftst"), 0);
    EXPECT_TRUE(helper->waitForLog("debug [helper] Write ignored: recovery latched until local handover"));

    client->send(requests::lease(0));
    client->send(requests::testMode(true));
    ASSERT_TRUE(client->ping());
    EXPECT_EQ(keyValue("Ftst"), 1);
}

TEST_F(HelperIntegrationTest, SigtermDuringALeaseRestoresAutomaticAndExitsWithZero) {
    start();
    auto client = connect();
    client->send(requests::lease(15));
    client->send(requests::testMode(true));
    client->send(requests::fanMode(1, true));
    client->send(requests::target(1, 5000));
    ASSERT_TRUE(client->ping());
    ASSERT_TRUE(fanBecomes(1, "forced"));

    const double signalAt = rt::Clocks::system().uptimeSeconds();
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitForExit(), 0);
    ASSERT_NO_FATAL_FAILURE(expectHandBackQueued(signalAt));
    const std::string log = helper->logText();
    EXPECT_NE(log.find("notice [helper] Signal 15: restoring Automatic before exit"), std::string::npos);
    EXPECT_NE(log.find("notice [helper] Automatic restored before exit (attempt 1)"), std::string::npos);
    EXPECT_EQ(fanMode(1), "automatic");
    EXPECT_EQ(keyValue("Ftst"), 0);
}

// --- An SMC that does not answer ---
//
// The machine is stopped (SIGSTOP) for longer than an SMC call may take:
// what the helper answers while it is stopped needed nothing of the SMC.

struct HelperStallTest : HelperIntegrationTest {
    void SetUp() override {
        HelperIntegrationTest::SetUp();
        start();
        client = connect();
        drive(*client, 3000, 3);
    }
    void TearDown() override {
        if (sim) sim->signal(SIGCONT);
        HelperIntegrationTest::TearDown();
    }
    void stall() { ASSERT_TRUE(sim->signal(SIGSTOP)); }
    void resume() { ASSERT_TRUE(sim->signal(SIGCONT)); }
    std::unique_ptr<HelperTestClient> client;
};

// A remote session renews its lease every second and moves the fan while
// the SMC is stalled for ten seconds: every ping is answered while it is
// stalled, the lease never runs out, and the last speed asked stands.
TEST_F(HelperStallTest, ALeaseRenewedOnTimeOutlivesAStallAndTheLastRequestStands) {
    stall();
    uint64_t rpm = 3000;
    for (int second = 0; second < 10 && !HasFailure(); ++second) {
        rpm += 50;
        client->send(requests::lease(3));
        client->send(requests::target(0, rpm));
        // Within the client's time-out, which an answer that waited for
        // the SMC (5 s per call) would outlast.
        EXPECT_TRUE(client->ping()) << "second " << second;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    resume();
    const auto status = client->status(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->leaseActive);
    EXPECT_TRUE(eventually([&] { return keyValue("F0Tg") == rpm; }, std::chrono::seconds(30)));
    EXPECT_EQ(fanMode(0), "forced");
    EXPECT_EQ(helper->logText().find("restoring Automatic"), std::string::npos);
}

// A helper started while the machine is stopped listens at once: its
// client's ping and status are answered while the SMC cannot be opened, a
// write sent meanwhile waits for the SMC, and once the machine runs again
// the fans are the client's to drive.
TEST_F(HelperIntegrationTest, AHelperStartedWhileTheMachineIsStoppedAnswersAndDrivesTheFansOnceItRuns) {
    startMachine("apple-silicon-laptop");
    ASSERT_TRUE(sim->signal(SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resumeAtEnd{sim->pid()};
    startHelper();
    auto client = connect();
    EXPECT_EQ(client->ping(), 4u);
    const auto status = client->status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->fans.empty()) << "nothing read from a machine that does not answer";
    client->send(requests::testMode(true));
    client->send(requests::fanMode(0, true));
    client->send(requests::target(0, 3000));

    ASSERT_TRUE(sim->signal(SIGCONT));
    // The writes waited for the machine; from now on they are timed.
    sentUntilNow();
    EXPECT_TRUE(helper->waitForLog("notice [helper] Helper 4 starting (float=true, fans=2)", std::chrono::seconds(60)));
    ASSERT_TRUE(client->status(std::chrono::seconds(60)));
    EXPECT_TRUE(fanBecomes(0, "forced"));
    EXPECT_TRUE(keyBecomes("F0Tg", 3000));
    client->send(requests::target(0, 3500));
    ASSERT_TRUE(client->ping());
    EXPECT_TRUE(keyBecomes("F0Tg", 3500));
    client.reset();
    EXPECT_TRUE(helper->waitForLog("notice [helper] Automatic recovery verified"));
    EXPECT_EQ(fanMode(0), "automatic");
}

// A write queued behind the stalled SMC, then the hand-back: the client
// goes, or stops renewing its lease. Once the SMC answers again the fans end
// under automatic control, whatever was queued first.
struct StallEnding {
    const char* name;
    std::function<void(HelperStallTest&)> end;
    std::string handedBack;  // the helper's line once it is done
};

void PrintTo(const StallEnding& e, std::ostream* os) { *os << e.name; }

struct HelperStallEndingTest : HelperStallTest, ::testing::WithParamInterface<StallEnding> {};

TEST_P(HelperStallEndingTest, TheHandBackWinsOverWritesQueuedBehindTheStall) {
    stall();
    client->send(requests::target(0, 4000));
    client->send(requests::fanMode(1, true));
    client->send(requests::target(1, 4500));
    GetParam().end(*this);
    resume();
    ASSERT_TRUE(helper->waitForLog(GetParam().handedBack, std::chrono::seconds(60)));
    // Nothing queued before the hand-back comes after it.
    if (client) {
        ASSERT_TRUE(client->status(std::chrono::seconds(30)));
    } else if (GetParam().handedBack.find("exit") != std::string::npos) {
        // Gone: what it left with the machine is carried out as it runs again.
        EXPECT_EQ(helper->waitForExit(std::chrono::seconds(30)), 0);
        EXPECT_TRUE(eventually([&] { return fanMode(0) == "automatic" && fanMode(1) == "automatic"; }));
    } else {
        ASSERT_TRUE(connect()->status(std::chrono::seconds(30)));
    }
    for (size_t fan = 0; fan < 2; ++fan) EXPECT_EQ(fanMode(fan), "automatic") << fan;
    EXPECT_EQ(keyValue("Ftst"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EachHandBack, HelperStallEndingTest,
    ::testing::Values(StallEnding{"TheClientLeaves", [](HelperStallTest& t) { t.client.reset(); },
                                  "notice [helper] Automatic recovery verified"},
                      // The lease of 3 s runs out while the SMC is stalled.
                      StallEnding{"TheLeaseRunsOut",
                                  [](HelperStallTest& t) {
                                      ASSERT_TRUE(t.client->ping());
                                      std::this_thread::sleep_for(std::chrono::seconds(4));
                                  },
                                  "notice [helper] Automatic recovery verified"},
                      // The machine does not run again before the helper's
                      // deadline: the writes wait with it.
                      StallEnding{"TheHelperIsStopped",
                                  [](HelperStallTest& t) {
                                      t.helper->signal(SIGTERM);
                                      ASSERT_TRUE(t.helper->waitForLog("Signal 15: restoring Automatic before exit"));
                                      t.client.reset();
                                      ASSERT_EQ(t.helper->waitForExit(std::chrono::seconds(30)), 0);
                                  },
                                  "error [helper] Could not restore Automatic before exit: the SMC did not answer "
                                  "before the deadline"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Only the SMC stalls ---
//
// The machine and its service manager run on while its SMC takes calls and
// answers none (for longer than an SMC call's own 5 s limit) until the stall
// is cleared; then it carries out what it was sent, in order.

constexpr const char* helperPlist = "com.brennick.Zel.Helper.plist";

struct SMCStallTest : HelperIntegrationTest {
    void stallSMC() { sim->inject({{"kind", "smcStalled"}}); }
    void answerAgain() { sim->command({{"cmd", "clear"}, {"kind", "smcStalled"}}); }
    bool handedBack() {
        for (size_t fan = 0; fan < 2; ++fan)
            if (fanMode(fan) != "automatic") return false;
        return keyValue("Ftst") == 0;
    }
    // Whether the helper lets this client change the fans, as its ping says.
    std::optional<bool> mayChangeFans(HelperTestClient& client) { return pingSays(client, Key::mayChangeFans); }
    // Whether it has learned the machine yet, as its ping says.
    std::optional<bool> machineKnown(HelperTestClient& client) { return pingSays(client, Key::machineKnown); }
    std::optional<bool> pingSays(HelperTestClient& client, std::string_view key) {
        const auto answer = client.answer(requests::ping());
        if (!answer || !answer->contains(key)) return std::nullopt;
        return answer->getBool(key);
    }
    // The helper as the machine's service manager runs it, registered and
    // approved, with this program as its client.
    void startManaged() {
        machine::testing::SimulatedMachineOptions options;
        options.writerExecutable = std::filesystem::canonical(HelperProcess::binaryPath()).string();
        options.daemons = {{helperPlist, HelperProcess::binaryPath()}};
        options.daemonEnvironment = HelperProcess::clientEnvironment({HelperProcess::selfExecutable()});
        options.daemonEnvironment.push_back("ZEL_LOG_STDERR=1");
        options.autoApprove = true;
        // Whether the helper ends by itself is checked, not how soon: its
        // own 4 s bound inside the machine's usual 5 s left a loaded machine
        // one second, which a helper waiting for a processor has missed.
        // How soon its hand-back went out is measured instead
        // (expectHandBackQueued).
        options.daemonStopSeconds = 60;
        folder = std::make_unique<TempFolder>("zel-helper-state-");
        options.daemonEnvironment.push_back("ZEL_HELPER_STATE_DIR=" + (*folder / "state").string());
        sim = std::make_unique<SimulatedMachine>(options);
        sim->daemon("register", helperPlist);
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(HelperProcess::socketPathIn(sim->directory())); },
                               std::chrono::seconds(20)));
    }
    Json managedHelper() {
        for (const auto& d : sim->daemons())
            if (d.at("name") == helperPlist) return d;
        return Json();
    }
    std::string managedLog() {
        return zel::testing::readFile(std::filesystem::path(sim->directory()) / "daemons" / "com.brennick.Zel.Helper.log");
    }
    void TearDown() override {
        if (HasFailure() && sim && !helper) std::cerr << "helper log:\n" << managedLog();
        HelperIntegrationTest::TearDown();
    }
};

// A stop during a stall: the helper queues its hand-back with the SMC at
// once and is gone by itself at its own deadline (it took 46 s when each
// attempt waited on the SMC, long after the service manager's kill), saying
// it could not restore; the fans go back as the SMC answers again.
TEST_F(SMCStallTest, SigtermDuringAStallEndsTheHelperSoonAndTheFansGoBackOnceTheSMCAnswers) {
    start();
    auto client = connect();
    ASSERT_NO_FATAL_FAILURE(drive(*client, 4000));
    stallSMC();
    const double signalAt = rt::Clocks::system().uptimeSeconds();
    helper->signal(SIGTERM);
    EXPECT_EQ(helper->waitForExit(std::chrono::seconds(20)), 0);
    ASSERT_NO_FATAL_FAILURE(expectHandBackQueued(signalAt));
    EXPECT_TRUE(helper->waitForLog("error [helper] Could not restore Automatic before exit: the SMC did not answer "
                                   "before the deadline (failed writes: Ftst, F0Md, F1Md, F0Mn, F1Mn)"));
    EXPECT_EQ(fanMode(0), "forced") << "carried out while the SMC did not answer";
    answerAgain();
    EXPECT_TRUE(eventually([&] { return handedBack(); })) << sim->fans().dump();
}

// An approval withdrawn during a stall: the service manager stops the helper
// and starts none; the helper queues its hand-back within the grace a
// service manager gives, goes by itself at its own deadline (not killed),
// and the fans go back once the SMC answers.
TEST_F(SMCStallTest, AWithdrawnApprovalDuringAStallEndsTheHelperWithinTheGraceAndTheFansGoBack) {
    ASSERT_NO_FATAL_FAILURE(startManaged());
    HelperTestClient client(HelperProcess::socketPathIn(sim->directory()));
    ASSERT_NO_FATAL_FAILURE(drive(client, 4000));
    stallSMC();
    sim->daemon("revoke", helperPlist);
    auto stopped = [&] { return managedHelper().value("state", "") == "stopped"; };
    // One still there past its own deadline is looked at while it runs.
    const Json stopping = managedHelper();
    const std::string late = eventually(stopped, std::chrono::seconds(10)) || !stopping.at("pid").is_number()
                                 ? std::string()
                                 : processSnapshot(stopping.at("pid").get<pid_t>());
    ASSERT_TRUE(eventually(stopped, std::chrono::seconds(30))) << managedHelper().dump() << "\n" << late;
    EXPECT_EQ(managedHelper().at("lastExit"), "exit 0") << "killed at the end of the grace";
    // Within the grace a service manager gives, whatever this one waited.
    ASSERT_NO_FATAL_FAILURE(expectHandBackQueued(managedHelper().at("stopSignalAt").get<double>()));
    EXPECT_EQ(fanMode(0), "forced");
    answerAgain();
    EXPECT_TRUE(eventually([&] { return handedBack(); })) << sim->fans().dump();
    EXPECT_EQ(managedHelper().at("state"), "stopped");
    EXPECT_NE(managedLog().find("Could not restore Automatic before exit"), std::string::npos);
}

// A status the helper tells from the last one read, while a hand-back
// waits for the SMC, never says that hand-back verified: an earlier one's
// outcome would have a client take the fans for back and remove the helper.
TEST_F(SMCStallTest, AStatusToldWhileAHandBackWaitsForTheSMCDoesNotSayItVerified) {
    start();
    auto client = connect();
    ASSERT_NO_FATAL_FAILURE(drive(*client, 4000));
    client->send(requests::recoverAutomatic());
    const auto before = client->status();
    ASSERT_TRUE(before);
    ASSERT_EQ(before->recoveryVerified, true);
    client->send(requests::lease(0));
    ASSERT_NO_FATAL_FAILURE(drive(*client, 4000));

    stallSMC();
    client->send(requests::recoverAutomatic());
    const auto meanwhile = client->status();
    ASSERT_TRUE(meanwhile) << "a status is told within its time while the SMC does not answer";
    EXPECT_EQ(meanwhile->recoveryVerified, false);
    answerAgain();
    EXPECT_TRUE(eventually([&] {
        const auto status = client->status();
        return status && status->recoveryVerified == true;
    }, std::chrono::seconds(60)));
    EXPECT_TRUE(handedBack());
}

// A helper started (or restarted) inside a stall learns nothing from the
// questions the SMC leaves unanswered: it tells its client it may not change
// the fans, carries out none of its writes, and once the SMC answers it
// writes the asked speed in the machine's own format.
TEST_F(SMCStallTest, AHelperStartedInAStallWaitsForTheSMCAndThenWritesTheSpeedAsked) {
    startMachine("apple-silicon-laptop");
    stallSMC();
    startHelper("1");
    auto client = connect();
    // What the application sends as soon as it sees the helper.
    client->send(requests::testMode(true));
    client->send(requests::fanMode(0, true));
    client->send(requests::target(0, 4000));
    size_t pings = 0;
    while (helper->logText().find("SMC not answering; fan writes are disabled until it answers") ==
               std::string::npos &&
           !HasFailure()) {
        EXPECT_EQ(mayChangeFans(*client), false);
        // Not another account's: a client tells the two apart.
        EXPECT_EQ(machineKnown(*client), false);
        ASSERT_LT(++pings, 1200u) << "the start never gave up on the SMC";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(mayChangeFans(*client), false);
    ASSERT_TRUE(helper->waitForLog("debug [helper] Write ignored: the SMC has not answered yet"));

    answerAgain();
    ASSERT_TRUE(helper->waitForLog("notice [helper] SMC available; fan writes are enabled (float=true, fans=2)",
                                   std::chrono::seconds(60)));
    EXPECT_EQ(fanMode(0), "automatic") << "a write sent while the machine was unknown was carried out";
    ASSERT_TRUE(eventually([&] { return mayChangeFans(*client) == true; }));
    EXPECT_EQ(machineKnown(*client), true);
    ASSERT_NO_FATAL_FAILURE(drive(*client, 4000));
    const std::string log = helper->logText();
    EXPECT_EQ(log.find("write failed"), std::string::npos) << log;
    EXPECT_NE(log.find("notice [helper] Helper 4 starting (float=false, fans=0)"), std::string::npos);
}

TEST_F(HelperIntegrationTest, AClientWhoseExecutableIsNotAllowedIsRefusedWhileOthersAreServed) {
    start();
    auto allowed = connect();
    ASSERT_TRUE(allowed->ping());

    std::string probe = ZEL_HELPER_PROBE_BINARY;
    std::string socket = helper->socketPath();
    char* argv[] = {probe.data(), socket.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the probe was answered or hung";

    EXPECT_TRUE(helper->waitForLog("error [helper] Rejected XPC peer pid " + std::to_string(pid) + " uid " +
                                   std::to_string(::getuid()) + ": code signature requirement not met"));
    EXPECT_EQ(allowed->ping(), 4u);
    EXPECT_EQ(connect()->ping(), 4u);
}

TEST_F(HelperIntegrationTest, ASpeedOutsideTheFansLimitsIsRefused) {
    // An empty value turns debug output on as well.
    start("apple-silicon-laptop", "");
    auto client = connect();
    client->send(requests::testMode(true));
    client->send(requests::fanMode(0, true));
    client->send(requests::target(0, 3000));
    client->send(requests::target(0, 9000));
    ASSERT_TRUE(client->ping());
    EXPECT_TRUE(helper->waitForLog("debug [helper] Rejected F0Tg = 9000 rpm: outside the fan's range"));
    EXPECT_TRUE(keyBecomes("F0Tg", 3000));
}

TEST_F(HelperIntegrationTest, WithoutTheSimulatorWritesAreDisabledButPingAndStatusAnswer) {
    folder = std::make_unique<TempFolder>("zel-helper-", zel::testing::socketParent);
    helper = std::make_unique<HelperProcess>(
        HelperProcessOptions{folder->path().string(), {HelperProcess::selfExecutable()}, std::string("1")});
    auto client = connect();
    const auto answer = client->answer(requests::ping());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->getUInt64(Key::version), 4u);
    EXPECT_FALSE(answer->getBool(Key::usesFloat));

    client->send(requests::testMode(true));
    const auto status = client->status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->fans.empty());
    EXPECT_FALSE(status->leaseActive);
    EXPECT_TRUE(helper->waitForLog("debug [helper] Write ignored: no SMC"));
    const std::string log = helper->logText();
    EXPECT_NE(log.find("error [helper] SMC unavailable; fan writes are disabled"), std::string::npos);
    EXPECT_NE(log.find("notice [helper] Helper 4 starting (float=false, fans=0)"), std::string::npos);
}

// A helper that dies without its restore (SIGKILL cannot be handled) leaves
// fans forced and a minimum raised. The service manager starts a new one,
// which takes the true minimum from what the first kept and hands back.
TEST_P(HelperDisconnectTest, AHelperKilledOutrightLeavesItsSuccessorToHandBack) {
    start(GetParam().profile);
    const double originalMinimum = keyValue("F0Mn");
    auto client = connect();
    for (const auto& message : GetParam().force) client->send(message);
    ASSERT_TRUE(client->ping());
    ASSERT_TRUE(fanBecomes(0, "forced"));
    ASSERT_TRUE(keyBecomes("F0Mn", 2600));

    helper->signal(SIGKILL);
    ASSERT_EQ(helper->waitForExit(), 128 + SIGKILL);
    client.reset();
    EXPECT_EQ(fanMode(0), "forced");  // nobody left to hand back

    helper = std::make_unique<HelperProcess>(
        HelperProcessOptions{sim->directory(), {HelperProcess::selfExecutable()}, std::nullopt});
    EXPECT_TRUE(helper->waitForLog("notice [helper] Fans left under forced control by an earlier run; restoring Automatic"));
    EXPECT_TRUE(helper->waitForLog("notice [helper] Automatic recovery verified"));
    for (size_t fan = 0; fan < 2; ++fan) EXPECT_EQ(fanMode(fan), "automatic") << fan;
    EXPECT_EQ(keyValue("F0Mn"), originalMinimum);

    // Not latched: the application takes the fans again as soon as it is back.
    client = connect();
    for (const auto& message : GetParam().force) client->send(message);
    ASSERT_TRUE(client->ping());
    EXPECT_TRUE(fanBecomes(0, "forced"));
    EXPECT_TRUE(keyBecomes("F0Mn", 2600));
}

TEST_F(HelperIntegrationTest, EverySignalThatWouldEndItHandsBackFirstAndABrokenPipeIsIgnored) {
    start();
    auto client = connect();
    client->send(requests::testMode(true));
    client->send(requests::fanMode(0, true));
    ASSERT_TRUE(client->ping());
    // Its signals are read by its queue itself: a stop waits for no thread
    // of their own to get a processor (on two busy cores a thread started
    // for them waited seconds for one, a SIGTERM with it). The helper runs
    // on its queue's thread and the SMC's, nothing else.
    std::error_code ec;
    const auto threads = std::distance(
        std::filesystem::directory_iterator("/proc/" + std::to_string(helper->pid()) + "/task", ec), {});
    EXPECT_EQ(threads, 2);

    helper->signal(SIGPIPE);
    EXPECT_EQ(client->ping(), 4u);
    ASSERT_TRUE(fanBecomes(0, "forced"));

    helper->signal(SIGUSR1);
    EXPECT_EQ(helper->waitForExit(), 0);
    EXPECT_NE(helper->logText().find("notice [helper] Signal " + std::to_string(SIGUSR1) +
                                     ": restoring Automatic before exit"),
              std::string::npos);
    EXPECT_EQ(fanMode(0), "automatic");
}

TEST_F(HelperIntegrationTest, AnSMCThatReturnsIsTakenUpAndFinishesTheHandBackPendingMeanwhile) {
    start("intel-laptop");
    auto client = connect();
    client->send(forcedModes({true, true}));
    client->send(minimum(0, 2600));
    ASSERT_TRUE(client->ping());
    ASSERT_TRUE(fanBecomes(0, "forced"));

    // The owner goes while the SMC is away: the hand-back cannot happen yet.
    sim->inject({{"kind", "smcAbsent"}});
    client.reset();
    ASSERT_TRUE(helper->waitForLog("error [helper] Automatic recovery not verified"));
    sim->clearFaults();
    EXPECT_TRUE(helper->waitForLog("notice [helper] Automatic recovery verified"));
    EXPECT_EQ(fanMode(0), "automatic");
    EXPECT_EQ(keyValue("F0Mn"), 2160);

    // A helper started again while the SMC is away, after one that died with
    // the fans forced, waits for it and then hands back.
    client = connect();
    client->send(requests::lease(0));
    client->send(forcedModes({true, true}));
    client->send(minimum(0, 2600));
    ASSERT_TRUE(client->ping());
    ASSERT_TRUE(fanBecomes(1, "forced"));
    helper->signal(SIGKILL);
    helper->waitForExit();
    client.reset();
    sim->inject({{"kind", "smcAbsent"}});
    helper = std::make_unique<HelperProcess>(
        HelperProcessOptions{sim->directory(), {HelperProcess::selfExecutable()}, std::nullopt});
    ASSERT_TRUE(helper->waitForLog("error [helper] SMC unavailable; fan writes are disabled"));
    client = connect();
    EXPECT_FALSE(client->answer(requests::ping())->getBool(Key::usesFloat));

    sim->clearFaults();
    EXPECT_TRUE(helper->waitForLog("notice [helper] SMC available; fan writes are enabled (float=false, fans=2)"));
    EXPECT_TRUE(helper->waitForLog("notice [helper] Automatic recovery verified"));
    EXPECT_EQ(fanMode(1), "automatic");
    EXPECT_EQ(keyValue("F0Mn"), 2160);

    // From now on it serves as if the SMC had been there from the start.
    client->send(forcedModes({true, false}));
    ASSERT_TRUE(client->ping());
    EXPECT_TRUE(fanBecomes(0, "forced"));
    client.reset();
    EXPECT_TRUE(helper->waitForLog("notice [helper] Controlling connection closed; restoring Automatic"));
}

// Any process holding an admitted client's socket can write to it, so each
// message is checked: it must come from the admitted process, still running
// the program it was admitted with.
struct PeerCheckCase {
    const char* mode;
    const char* what;
};

void PrintTo(const PeerCheckCase& c, std::ostream* os) { *os << c.mode; }

struct HelperPeerCheckTest : HelperIntegrationTest, ::testing::WithParamInterface<PeerCheckCase> {};

TEST_P(HelperPeerCheckTest, AMessageFromAnotherProgramOnAnAdmittedConnectionIsRefused) {
    const std::string probe = std::filesystem::canonical(ZEL_HELPER_PROBE_BINARY).string();
    extraClients = {probe};
    start();
    auto bystander = connect();
    ASSERT_TRUE(bystander->ping());

    const auto run = zel::testing::runProgram({probe, helper->socketPath(), GetParam().mode}, {});
    ASSERT_EQ(run.status, 0) << GetParam().what << ": the helper kept the connection open\n" << run.out << run.err;
    const std::string writer = run.out.substr(0, run.out.find('\n'));
    EXPECT_TRUE(helper->waitForLog("error [helper] Rejected XPC peer pid " + writer + " uid " +
                                   std::to_string(::getuid()) + ": code signature requirement not met"))
        << GetParam().what;
    EXPECT_EQ(keyValue("Ftst"), 0) << GetParam().what;
    EXPECT_EQ(bystander->ping(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    EachWayOfHandingOnTheSocket, HelperPeerCheckTest,
    ::testing::Values(PeerCheckCase{"exec", "the admitted client replaced its program"},
                      PeerCheckCase{"child", "a child of the admitted client running another program"}),
    [](const auto& info) { return std::string(info.param.mode); });

TEST_F(HelperIntegrationTest, TheAllowedProgramStartedThroughASymlinkIsTheSameProgram) {
    folder = std::make_unique<TempFolder>("zel-helper-link-");
    const std::string link = (folder->path() / "zel-app").string();
    std::filesystem::create_symlink(ZEL_HELPER_PROBE_BINARY, link);
    // Allowed by its real path; started through the link.
    extraClients = {std::filesystem::canonical(ZEL_HELPER_PROBE_BINARY).string()};
    start();
    const auto run = zel::testing::runProgram({link, helper->socketPath()}, {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "answered\n");
    EXPECT_EQ(helper->logText().find("Rejected XPC peer"), std::string::npos);
}

// A client that floods the helper must not hold up the hand-back when the
// controlling client dies. The helper is paused while the flood is written
// and the owner closes, so both wait for it at once when it goes on.
TEST_F(HelperIntegrationTest, AFloodFromOneClientDoesNotHoldUpTheHandBackOfAnother) {
    start("apple-silicon-laptop", "1");
    auto owner = connect();
    owner->send(requests::testMode(true));
    owner->send(requests::fanMode(0, true));
    ASSERT_TRUE(owner->ping());

    const int flood = connectRaw(helper->socketPath());
    ASSERT_GE(flood, 0);
    // Answered once, so the helper reads from it when the flood comes.
    const auto ping = ipc::encodeFrame({ipc::FrameKind::request, 1, requests::ping()});
    ASSERT_EQ(::send(flood, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
    timeval patience{10, 0};
    ::setsockopt(flood, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    uint8_t reply[256];
    ASSERT_GT(::recv(flood, reply, sizeof reply, 0), 0);

    // Each one is refused with a debug line, which marks its place in the log.
    constexpr int floodSize = 2000;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < floodSize; ++i) {
        const auto frame = ipc::encodeFrame({ipc::FrameKind::message, 0, requests::target(0, 9000)});
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    helper->signal(SIGSTOP);
    ASSERT_EQ(::send(flood, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    owner.reset();
    helper->signal(SIGCONT);

    ASSERT_TRUE(helper->waitForLog("notice [helper] Automatic recovery verified"));
    EXPECT_EQ(fanMode(0), "automatic");
    const std::string refused = "debug [helper] Rejected F0Tg = 9000 rpm: outside the fan's range";
    const auto countBefore = [](const std::string& log, const std::string& line, size_t end) {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos && at < end; at = log.find(line, at + 1)) ++n;
        return n;
    };
    std::string log = helper->logText();
    const size_t closed = log.find("notice [helper] Controlling connection closed; restoring Automatic");
    ASSERT_NE(closed, std::string::npos);
    EXPECT_LT(countBefore(log, refused, closed), 100u) << "the close waited behind the flood";

    // The flood is still served in full; after the hand-back its writes
    // meet the latch.
    const std::string latched = "debug [helper] Write ignored: recovery latched until local handover";
    const auto served = [&] { return countBefore(log, refused, log.size()) + countBefore(log, latched, log.size()); };
    for (int i = 0; i < 2000 && served() < floodSize; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        log = helper->logText();
    }
    EXPECT_EQ(served(), static_cast<size_t>(floodSize));
    ::close(flood);
}

// Limits kept by an earlier run are the fans' own only when they can be: a
// kept minimum of 0 or at the maximum, or one above the fan's reading while
// no fan is forced, is ignored with a line, and every hand-back writes the
// fan's own reading instead.
struct KeptMinimumCase {
    const char* name;
    double offsetFromReading;  // the kept minimum, relative to the fan's reading
    bool atZero;               // the kept minimum is 0
    bool atMaximum;            // the kept minimum is the fan's maximum
    bool taken;
};

void PrintTo(const KeptMinimumCase& c, std::ostream* os) { *os << c.name; }

struct HelperKeptMinimumTest : HelperIntegrationTest, ::testing::WithParamInterface<KeptMinimumCase> {};

TEST_P(HelperKeptMinimumTest, AKeptMinimumIsUsedOnlyWhenItCanBeTheFansOwn) {
    const KeptMinimumCase& c = GetParam();
    startMachine("apple-silicon-laptop");
    const double reading = keyValue("F0Mn"), maximum = keyValue("F0Mx");
    const double kept = c.atZero ? 0 : c.atMaximum ? maximum : reading + c.offsetFromReading;
    // As a helper that died with the fans in hand would have left it.
    OriginalLimitsStore(stateDirectory()).save({{0, {kept, maximum}}});
    startHelper();

    const double expected = c.taken ? kept : reading;
    ASSERT_TRUE(helper->waitForLog("notice [helper] Automatic recovery verified"));
    EXPECT_EQ(keyValue("F0Mn"), expected);
    EXPECT_EQ(helper->logText().find("Ignored the kept minimum of fan 0") == std::string::npos, c.taken);

    // Every later hand-back writes the same.
    auto client = connect();
    client->send(requests::testMode(true));
    client->send(requests::fanMode(0, true));
    client->send(minimum(0, static_cast<uint64_t>(reading) + 500));
    ASSERT_TRUE(client->ping());
    ASSERT_EQ(fanMode(0), "forced");
    client.reset();
    ASSERT_TRUE(helper->waitForLog("notice [helper] Controlling connection closed; restoring Automatic"));
    // The mode and the minimum are two writes: wait for both.
    EXPECT_TRUE(eventually([&] { return fanMode(0) == "automatic" && keyValue("F0Mn") == expected; }))
        << "F0Mn " << keyValue("F0Mn") << ", expected " << expected;
}

INSTANTIATE_TEST_SUITE_P(
    HostileStateFiles, HelperKeptMinimumTest,
    ::testing::Values(KeptMinimumCase{"Zero", 0, true, false, false},
                      KeptMinimumCase{"AtTheMaximum", 0, false, true, false},
                      KeptMinimumCase{"AboveTheReadingWhileNothingIsForced", 100, false, false, false},
                      // What a run that raised the minimum and died leaves: taken.
                      KeptMinimumCase{"BelowTheReading", -200, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The application ends every hand-back (and every mode change) with the
// forced-mode mask, which only the machines that have it take, and sends each
// fan's mode, which only the machines with mode keys take. Elsewhere neither
// is written, so no failure is logged for them.
TEST_F(HelperIntegrationTest, TheForcedModeMaskAndFanModesAreWrittenOnlyWhereTheMachineHasThem) {
    for (const char* profile : {"apple-silicon-laptop", "intel-laptop"}) {
        SCOPED_TRACE(profile);
        start(profile, "1");
        const bool hasMask = std::string(profile) == "intel-laptop";
        auto client = connect();
        // Manual, then back to the system, as the application sends them.
        for (const bool forced : {true, false}) {
            if (!hasMask) client->send(requests::testMode(forced));
            for (uint64_t fan = 0; fan < 2; ++fan) client->send(requests::fanMode(fan, forced));
            client->send(forcedModes({forced, forced}));
            ASSERT_TRUE(client->ping());
            EXPECT_EQ(fanMode(1), forced ? "forced" : "automatic");
        }

        const std::string log = helper->logText();
        EXPECT_EQ(log.find("write failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("debug [helper] Set FS!  = 0003") != std::string::npos, hasMask);
        EXPECT_EQ(log.find("debug [helper] Forced-mode mask not written: this machine has no \"FS! \" key") !=
                      std::string::npos,
                  !hasMask);
        EXPECT_EQ(log.find("debug [helper] Fan mode not written: this machine has no \"F1Md\" key") !=
                      std::string::npos,
                  hasMask);
        client.reset();
        helper.reset();
        sim.reset();
    }
}

// A client that sends as fast as it can and reads every reply at once is
// slowed down while its replies back up, never cut off: the owner of the
// fans must not lose them for being fast. (A helper that read on regardless
// would hold more than it allows for one client before this many replies.)
TEST_F(HelperIntegrationTest, AClientThatReadsEveryReplyIsNeverCutOffHoweverFastItSends) {
    start();
    const int fd = connectRaw(helper->socketPath());
    ASSERT_GE(fd, 0);
    constexpr size_t pings = 200000;
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < pings; ++i) {
        const auto frame = ipc::encodeFrame({ipc::FrameKind::request, i + 1, requests::ping()});
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    std::thread writer([&] {
        for (size_t at = 0; at < stream.size();) {
            const ssize_t n = ::send(fd, stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    });
    // Replies are counted as they come, by their length prefixes.
    size_t replies = 0;
    std::vector<uint8_t> pending;
    uint8_t chunk[65536];
    while (replies < pings) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        pending.insert(pending.end(), chunk, chunk + n);
        size_t at = 0;
        while (pending.size() - at >= ipc::frameLengthBytes) {
            const size_t whole = ipc::frameLengthBytes + ipc::bodyLength({pending.data() + at, pending.size() - at});
            if (pending.size() - at < whole) break;
            at += whole;
            ++replies;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(at));
    }
    writer.join();
    ::close(fd);
    EXPECT_EQ(replies, pings);
    EXPECT_EQ(helper->logText().find("does not read its messages"), std::string::npos);
}

// Connections of the allowed program that only hold a place (idle ones, or
// ones stuck half-way through a frame) give it up after a few seconds when
// the application needs it: a frame must be whole within that time, and
// when every place is taken the client idle longest makes way.
struct PlaceHolderCase {
    const char* name;
    std::vector<uint8_t> sent;  // what each place-holder sends
    std::string closedBecause;
};

void PrintTo(const PlaceHolderCase& c, std::ostream* os) { *os << c.name; }

struct HelperPlaceHolderTest : HelperIntegrationTest, ::testing::WithParamInterface<PlaceHolderCase> {};

TEST_P(HelperPlaceHolderTest, ClientsThatOnlyHoldAPlaceDoNotKeepTheApplicationOut) {
    start();
    constexpr size_t places = 32;
    std::vector<int> holders;
    for (size_t i = 0; i < places; ++i) {
        const int fd = connectRaw(helper->socketPath());
        ASSERT_GE(fd, 0);
        holders.push_back(fd);
        const auto& sent = GetParam().sent;
        if (!sent.empty()) {
            ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));
        }
    }
    // Within a few seconds the application is served. It knocks twice a
    // second meanwhile: each refusal is logged, and the line that says why a
    // place was freed shares their bound.
    std::unique_ptr<HelperTestClient> app;
    EXPECT_TRUE(eventually(
        [&] {
            app = connect();
            return app->ping(std::chrono::milliseconds(500)).has_value();
        },
        std::chrono::seconds(15), std::chrono::milliseconds(500)));
    EXPECT_TRUE(helper->waitForLog(GetParam().closedBecause));
    EXPECT_EQ(app->ping(), 4u);
    for (int fd : holders) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    EachWayOfHoldingAPlace, HelperPlaceHolderTest,
    ::testing::Values(PlaceHolderCase{"Idle", {}, "notice [helper] Closed the idle connection of pid "},
                      PlaceHolderCase{"HalfAFrame",
                                      {ipc::encodeFrame({ipc::FrameKind::message, 0, requests::ping()}).front(), 0},
                                      ": a frame was not finished within 3 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// A program that is not allowed knocking thousands of times neither floods
// the log nor keeps the allowed client waiting.
TEST_F(HelperIntegrationTest, RefusalsAreLoggedAtABoundedRateWhileTheAllowedClientIsServed) {
    start();
    const std::string probe = ZEL_HELPER_PROBE_BINARY;
    std::atomic<bool> knocking{true};
    zel::testing::ProgramRun run;
    std::thread flood([&] {
        run = zel::testing::runProgram({probe, helper->socketPath(), "knock", "5000"}, {});
        knocking = false;
    });
    size_t served = 0;
    while (knocking) {
        if (connect()->ping()) ++served;
    }
    flood.join();
    EXPECT_EQ(run.out, "5000\n") << run.err;
    EXPECT_GT(served, 0u);
    EXPECT_TRUE(connect()->ping());
    const std::string log = helper->logText();
    size_t lines = 0;
    for (size_t at = log.find("Rejected XPC peer"); at != std::string::npos; at = log.find("Rejected XPC peer", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 20u) << "two windows at most";
}

// Another local user's program that is not allowed connects, writes a ping
// and hangs up as fast as it can, from four processes at once: the
// application still connects every time (how soon is the benchmark's to
// say), and the flood is turned away.
TEST_F(HelperIntegrationTest, TheApplicationConnectsThroughAnotherUsersConnectFlood) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody, to flood as another user";
    start();
    std::filesystem::permissions(sim->directory(), std::filesystem::perms(0711));
    ConnectFlood flood(helper->socketPath(), 4, zel::testing::RunAs{nobody->pw_uid, nobody->pw_gid});
    ASSERT_TRUE(flood.running());
    ASSERT_TRUE(helper->waitForLog("Rejected XPC peer pid "));
    int failures = 0;
    std::string reasons;
    for (int i = 0; i < 20; ++i) {
        HelperTestClient application(helper->socketPath());
        if (const auto result = application.request(requests::ping())) {
            if (const auto* error = std::get_if<ipc::ConnectionError>(&*result)) {
                ++failures;
                reasons += error->reason + "\n";
            }
        } else {
            ++failures;
            reasons += "no answer\n";
        }
    }
    flood.stop();
    EXPECT_EQ(failures, 0) << reasons;
    // The control: the flood did reach the helper, and was refused.
    EXPECT_GT(flood.connected(), 100u);
    EXPECT_NE(helper->logText().find(" uid " + std::to_string(nobody->pw_uid) + ": code signature requirement not met"),
              std::string::npos);
}

// Hundreds of connects of the allowed program while every place is taken
// by busy clients: each is refused, and the lines saying so keep within the
// bound every refusal shares.
TEST_F(HelperIntegrationTest, RefusalsForWantOfAPlaceKeepWithinTheLogsBound) {
    start();
    std::vector<int> holders;
    for (size_t i = 0; i < 32; ++i) {
        const int fd = connectRaw(helper->socketPath());
        ASSERT_GE(fd, 0);
        holders.push_back(fd);
    }
    const auto ping = ipc::encodeFrame({ipc::FrameKind::message, 0, requests::ping()});
    size_t refused = 0;
    for (int i = 0; i < 300; ++i) {
        // The holders stay busy, so none of their places is given up.
        if (i % 20 == 0) {
            for (int fd : holders)
                ASSERT_EQ(::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ping.size()));
        }
        const int fd = connectRaw(helper->socketPath());
        if (fd < 0)
            ++refused;
        else
            ::close(fd);
    }
    EXPECT_EQ(refused, 300u);
    const std::string log = helper->logText();
    size_t lines = 0;
    for (size_t at = log.find(": already serving 32 clients"); at != std::string::npos;
         at = log.find(": already serving 32 clients", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u) << "the first refusals are named";
    EXPECT_LE(lines, 20u) << "two windows at most";
    for (int fd : holders) ::close(fd);
}


// --- A helper that never learned the machine ---
//
// A helper started inside a stall knows neither the machine's fans nor the
// format of its speeds. Whatever it may not know, its exit still hands the
// fans back, and nothing sent to it meanwhile is carried out later.

// The fans forced at 4000 rpm, the SMC stalled, the helper crashed: the
// service manager starts a new one inside the stall, which is then stopped
// for good before the SMC answers again. Nobody is left to hand the fans
// back but what the second helper left queued with the SMC.
struct StoppedForGood {
    const char* name;
    const char* action;  // what the service manager is told
};

void PrintTo(const StoppedForGood& s, std::ostream* os) { *os << s.name; }

struct SMCStallRestartTest : SMCStallTest, ::testing::WithParamInterface<StoppedForGood> {};

TEST_P(SMCStallRestartTest, AHelperRestartedInAStallAndStoppedLeavesTheFansToGoBackOnceTheSMCAnswers) {
    ASSERT_NO_FATAL_FAILURE(startManaged());
    auto client = std::make_unique<HelperTestClient>(HelperProcess::socketPathIn(sim->directory()));
    ASSERT_NO_FATAL_FAILURE(drive(*client, 4000));
    const pid_t first = managedHelper().at("pid").get<pid_t>();
    stallSMC();
    // Crashed while its client drives the fans: it hands nothing back.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    client.reset();
    // The second one's start gives up on the SMC: it does not know the machine.
    ASSERT_TRUE(eventually(
        [&] {
            const Json p = managedHelper().value("pid", Json());
            return p.is_number() && p.get<pid_t>() != first &&
                   managedLog().find("SMC not answering; fan writes are disabled until it answers") !=
                       std::string::npos;
        },
        std::chrono::seconds(60)))
        << managedHelper().dump();
    sim->daemon(GetParam().action, helperPlist);
    auto stopped = [&] { return managedHelper().value("state", "") == "stopped"; };
    ASSERT_TRUE(eventually(stopped, std::chrono::seconds(90))) << managedHelper().dump();
    EXPECT_EQ(managedHelper().at("lastExit"), "exit 0");
    EXPECT_EQ(fanMode(0), "forced") << "carried out while the SMC did not answer";

    answerAgain();
    EXPECT_TRUE(eventually([&] { return handedBack(); })) << sim->fans().dump();
    EXPECT_EQ(managedHelper().at("state"), "stopped") << "no helper handed them back but the one gone";
    const std::string log = managedLog();
    EXPECT_NE(log.find("error [helper] Could not restore Automatic before exit: the SMC did not answer before the "
                       "deadline"),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(EachWayOut, SMCStallRestartTest,
                         ::testing::Values(StoppedForGood{"ApprovalWithdrawn", "revoke"},
                                           StoppedForGood{"Unregistered", "unregister"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes sent once the helper's start gave up on a stalled SMC wait behind
// the watchdog's next question to it (which waits up to 5 s). The SMC
// answers that question, and the machine becomes known: the writes were
// refused when they came and are never carried out; what the client sends
// after is.
TEST_F(SMCStallTest, AWriteSentWhileTheMachineIsUnknownIsNeverCarriedOutLater) {
    startMachine("apple-silicon-laptop");
    stallSMC();
    startHelper("1");
    auto client = connect();
    ASSERT_TRUE(helper->waitForLog("SMC not answering; fan writes are disabled until it answers",
                                   std::chrono::seconds(60)));
    client->send(requests::testMode(true));
    client->send(requests::fanMode(1, true));
    client->send(requests::target(1, 4500));
    // Answered once the helper has taken in what was sent before it.
    ASSERT_TRUE(client->ping());

    answerAgain();
    ASSERT_TRUE(helper->waitForLog("notice [helper] SMC available; fan writes are enabled (float=true, fans=2)",
                                   std::chrono::seconds(60)));
    ASSERT_TRUE(eventually([&] { return mayChangeFans(*client) == true; }, std::chrono::seconds(60)));
    // The SMC's queue carries everything in order: once this drive shows,
    // whatever was queued before it has been done.
    ASSERT_NO_FATAL_FAILURE(drive(*client, 3000));
    EXPECT_EQ(fanMode(1), "automatic");
    EXPECT_NE(keyValue("F1Tg"), 4500);
    const std::string log = helper->logText();
    EXPECT_EQ(log.find("Set F1Md = 01"), std::string::npos) << log;
    EXPECT_NE(log.find("debug [helper] Write ignored: the SMC has not answered yet"), std::string::npos) << log;
}

// A stop signal that comes while the start still waits for the console
// user's first answer (half a second: every connection the machine allows
// this user on its platform socket is taken) after a run that was killed
// with the fans forced: the helper is not ended by it, it says so and hands
// the fans back.
TEST_F(HelperIntegrationTest, AStopSignalAtTheStartsFirstInstantsHandsBackAndIsLogged) {
    startMachine("apple-silicon-laptop");
    // The signal must come inside the start: once the helper has its second
    // thread (made while the service is built, in main) and before it
    // listens. One that came later tested nothing: the fans are forced again
    // and it is tried again.
    bool withinTheStart = false;
    for (int attempt = 0; attempt < 5 && !withinTheStart && !HasFailure(); ++attempt) {
        startHelper();
        auto client = connect();
        // Told who is at the machine (the connections an attempt before took
        // are let go by the machine as it sees them close).
        ASSERT_TRUE(eventually([&] {
            const auto answer = client->answer(requests::ping());
            return answer && answer->contains(Key::mayChangeFans) && answer->getBool(Key::mayChangeFans);
        }));
        ASSERT_NO_FATAL_FAILURE(drive(*client, 4000));
        // Killed while its client drives the fans: it hands nothing back.
        helper->signal(SIGKILL);
        ASSERT_EQ(helper->waitForExit(), 128 + SIGKILL);
        client.reset();

        std::vector<int> taken;
        struct Release {
            std::vector<int>& fds;
            ~Release() {
                for (int fd : fds) ::close(fd);
            }
        } release{taken};
        // Taken once the machine closes the next one at once.
        ASSERT_TRUE(eventually([&] {
            const int fd = connectRaw(sim->platformSocketPath(), false);
            if (fd < 0) return false;
            char byte;
            timeval wait{0, 200'000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (::recv(fd, &byte, 1, 0) == 0) {
                ::close(fd);
                return true;
            }
            taken.push_back(fd);
            return false;
        }));

        HelperProcessOptions options{sim->directory(), {HelperProcess::selfExecutable()}, std::nullopt};
        options.awaitServing = false;
        helper = std::make_unique<HelperProcess>(options);
        const std::string tasks = "/proc/" + std::to_string(helper->pid()) + "/task";
        ASSERT_TRUE(eventually(
            [&] {
                std::error_code ec;
                return std::distance(std::filesystem::directory_iterator(tasks, ec), {}) >= 2;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(1)));
        helper->signal(SIGTERM);
        withinTheStart = !serviceListening(helper->socketPath());
        EXPECT_EQ(helper->waitForExit(std::chrono::seconds(60)), 0) << "attempt " << attempt;
    }
    ASSERT_TRUE(withinTheStart) << "every signal came after the start";
    EXPECT_TRUE(helper->waitForLog("notice [helper] Signal 15: restoring Automatic before exit"));
    EXPECT_TRUE(helper->waitForLog("notice [helper] Automatic restored before exit (attempt 1)"));
    for (size_t fan = 0; fan < 2; ++fan) EXPECT_EQ(fanMode(fan), "automatic") << fan;
    EXPECT_EQ(keyValue("Ftst"), 0);
}

}  // namespace

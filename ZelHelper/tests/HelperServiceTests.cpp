// The service in process: real sockets and a real queue, an SMC in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <future>
#include <thread>

#include "HelperCore/SMCHelperAdapter.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "SMCKit/testing/FakeSMC.h"
#include "ZelHelper/HelperService.h"
#include "ZelHelper/testing/HelperProcess.h"
#include "ZelHelper/testing/HelperTestClient.h"

using namespace zel;
using namespace zel::helper::testing;
using Level = DiagnosticLog::Level;
using zel::testing::ScopedEnvironment;
using zel::testing::TempFolder;

namespace {

constexpr uint8_t writeCommand = 6;
constexpr uint8_t notWritable = 134;

std::vector<uint8_t> floatBytes(float value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

// Two fans with float keys and mode keys, and a test-mode switch.
FakeSMC floatMachine() {
    FakeSMC smc;
    smc.addKey("FNum", "ui8 ", {2});
    for (int i = 0; i < 2; ++i) {
        const std::string f = "F" + std::to_string(i);
        smc.addKey(f + "Mn", "flt ", floatBytes(1200));
        smc.addKey(f + "Mx", "flt ", floatBytes(6000));
        smc.addKey(f + "Tg", "flt ", floatBytes(1200));
        smc.addKey(f + "Ac", "flt ", floatBytes(1203));
        smc.addKey(f + "Md", "ui8 ", {0});
    }
    smc.addKey("Ftst", "ui8 ", {0});
    return smc;
}

// Polls for something the service does on its own thread in answer to an
// event (never to a timer), within a bounded real time.
using zel::testing::eventually;

struct HelperServiceTest : ::testing::Test {
    const TempFolder folder{"zel-helper-", zel::testing::socketParent};
    FakeSMC smc = floatMachine();
    CapturingLogSink logged;
    std::atomic<int> exitStatus{-1};
    std::atomic<int> sleeps{0};
    std::unique_ptr<HelperService> service;
    std::thread queueThread;

    std::string socketPath() const { return (folder / "helper.sock").string(); }

    size_t maxConnections = 32;
    std::atomic<double> clock{1000};
    std::function<void(HelperService::Configuration&)> configure;

    void startService(std::vector<std::string> allowed = {HelperProcess::selfExecutable()}) {
        HelperService::Configuration c;
        c.maxConnections = maxConnections;
        c.now = [this] { return clock.load(); };
        c.openSMC = [this](const auto&) {
            return std::make_unique<SMCHelperAdapter>(std::make_unique<SMC>(smc.transport()));
        };
        if (configure) configure(c);
        c.logSink = logged.sink();
        c.clients = ClientAllowList(allowed, HelperProcess::ownClientGroup());
        c.socketPath = socketPath();
        c.sleep = [this](double seconds) {
            ++sleeps;
            clock = clock + seconds;
        };
        c.stateDirectory = (folder / "state").string();
        service = std::make_unique<HelperService>(std::move(c));
        service->start();
        queueThread = std::thread([this] { exitStatus = service->serve(); });
    }

    void TearDown() override {
        if (!service) return;
        service->queue().stop();
        queueThread.join();
        service.reset();
    }

    bool loggedLine(Level level, const std::string& message) {
        return eventually([&] { return logged.contains(level, message); });
    }

    void forceFan(HelperTestClient& client, uint64_t fan) {
        client.send(requests::testMode(true));
        client.send(requests::fanMode(fan, true));
        ASSERT_TRUE(client.ping());  // everything sent before it has been handled
        ASSERT_EQ(key("F" + std::to_string(fan) + "Md"), 1);
    }

    uint8_t key(std::string_view name) const { return smc.bytes(name).value().at(0); }

    size_t count(Level level, std::string_view part) const {
        size_t n = 0;
        for (const auto& e : logged.entries()) n += e.level == level && e.message.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(HelperServiceTest, AnswersPingAndStatusOfAnAllowedClient) {
    startService();
    HelperTestClient client(socketPath());
    EXPECT_EQ(client.ping(), 4u);
    const auto status = client.status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->version, 4u);
    ASSERT_EQ(status->fans.size(), 2u);
    EXPECT_EQ(status->fans[1].actualRPM, 1203);
    EXPECT_FALSE(status->leaseActive);
    EXPECT_TRUE(logged.contains(Level::notice, "Helper 4 starting (float=true, fans=2)"));
}

TEST_F(HelperServiceTest, RefusesAClientNotOnTheAllowListBeforeReadingAnything) {
    startService({"/usr/local/libexec/someone-else"});
    service->smcQueue().sync([] {});  // the start's own reads are done
    const size_t callsAtStart = smc.callCount();
    HelperTestClient client(socketPath());
    ipc::Dictionary recover;
    recover.setBool("recoverAutomatic", true);
    client.send(recover);
    EXPECT_FALSE(client.ping());
    ASSERT_TRUE(client.waitForEnd());

    EXPECT_TRUE(loggedLine(Level::error, "Rejected XPC peer pid " + std::to_string(::getpid()) + " uid " +
                                             std::to_string(::getuid()) + ": code signature requirement not met"));
    EXPECT_FALSE(logged.containsPart(Level::notice, "App requested Automatic recovery"));
    EXPECT_EQ(smc.callCount(), callsAtStart);
}

TEST_F(HelperServiceTest, OnlyTheControllingClientGoingAwayRestoresAutomatic) {
    startService();
    auto owner = std::make_unique<HelperTestClient>(socketPath());
    ASSERT_NO_FATAL_FAILURE(forceFan(*owner, 0));

    {
        HelperTestClient bystander(socketPath());
        ASSERT_TRUE(bystander.ping());
    }
    // Once the service has closed its end, the close has been handled.
    ASSERT_TRUE(eventually([&] { return openServiceConnections(socketPath()) == 1; }));
    ASSERT_TRUE(owner->ping());
    EXPECT_EQ(key("F0Md"), 1);
    EXPECT_FALSE(logged.containsPart(Level::notice, "Controlling connection closed"));

    owner.reset();
    EXPECT_TRUE(loggedLine(Level::notice, "Automatic recovery verified"));
    EXPECT_TRUE(logged.contains(Level::notice, "Controlling connection closed; restoring Automatic"));
    EXPECT_EQ(key("F0Md"), 0);
    EXPECT_EQ(key("Ftst"), 0);
}

TEST_F(HelperServiceTest, BoundsTheClientsItServesAndWhatEachCanMakeItHold) {
    maxConnections = 2;
    startService();
    HelperTestClient first(socketPath()), second(socketPath());
    ASSERT_TRUE(first.ping());
    ASSERT_TRUE(second.ping());
    {
        HelperTestClient third(socketPath());
        EXPECT_FALSE(third.ping());
        EXPECT_TRUE(loggedLine(Level::error, "Refused client pid " + std::to_string(::getpid()) + " uid " +
                                                 std::to_string(::getuid()) + ": already serving 2 clients"));
    }

    // A frame announcing more than a request could ever need ends its
    // connection before the body is waited for, and frees its place.
    ipc::Dictionary huge;
    huge.setString("padding", std::string(size_t{100} << 10, 'x'));
    second.send(huge);
    ASSERT_TRUE(second.waitForEnd());
    EXPECT_TRUE(loggedLine(Level::error, "Closed the connection of pid " + std::to_string(::getpid()) + " uid " +
                                             std::to_string(::getuid()) + ": malformed frame: frame too large"));
    HelperTestClient another(socketPath());
    EXPECT_TRUE(another.ping());
    EXPECT_TRUE(first.ping());
}

// A program that is not allowed may knock thousands of times a second: the
// first refusals of a window are logged, the rest counted in one line when
// the window ends.
TEST_F(HelperServiceTest, RefusalsAreLoggedUpToABoundPerWindowAndTheRestCounted) {
    configure = [](HelperService::Configuration& c) {
        c.refusalsLogged = 3;
        c.refusalWindowSeconds = 10;
    };
    startService({"/usr/local/libexec/someone-else"});
    const std::string refusal = "Rejected XPC peer pid " + std::to_string(::getpid());
    for (int i = 0; i < 8; ++i) {
        const int fd = connectRaw(socketPath(), false);
        ASSERT_GE(fd, 0);
        EXPECT_FALSE(readFrame(fd)) << "a refused client was greeted";
        ::close(fd);
    }
    EXPECT_EQ(count(Level::error, refusal), 3u);

    clock = clock + 10;
    const int fd = connectRaw(socketPath(), false);
    EXPECT_FALSE(readFrame(fd));
    ::close(fd);
    EXPECT_TRUE(loggedLine(Level::error,
                           "5 more refusals and closed connections not logged (at most 3 are logged every 10 s)"));
    EXPECT_EQ(count(Level::error, refusal), 4u);
}

// Replies back up while a client does not read them: nothing more is read
// from it, and once it has taken none of them for the unread time it is cut
// off, named in the log.
TEST_F(HelperServiceTest, AClientThatReadsNothingIsCutOffAfterTheUnreadTime) {
    configure = [](HelperService::Configuration& c) {
        c.connectionLimits.backlogBytes = 4096;
        c.connectionLimits.unreadTimeout = std::chrono::milliseconds(300);
    };
    startService();
    const int deaf = connectRaw(socketPath());
    ASSERT_GE(deaf, 0);
    ::fcntl(deaf, F_SETFL, ::fcntl(deaf, F_GETFL) | O_NONBLOCK);
    std::vector<uint8_t> pings;
    for (int i = 0; i < 64; ++i) {
        const auto ping = ipc::encodeFrame({ipc::FrameKind::request, 1, requests::ping()});
        pings.insert(pings.end(), ping.begin(), ping.end());
    }
    size_t sent = 0;
    const bool cutOff = eventually([&] {
        const ssize_t n = ::send(deaf, pings.data() + sent % pings.size(), pings.size() - sent % pings.size(),
                                 MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<size_t>(n);
        return logged.containsPart(Level::error, ": the peer does not read its messages");
    });
    EXPECT_TRUE(cutOff) << sent << " bytes sent";
    EXPECT_TRUE(logged.contains(Level::error, "Closed the connection of pid " + std::to_string(::getpid()) + " uid " +
                                                  std::to_string(::getuid()) + ": the peer does not read its messages"));
    ::close(deaf);
    HelperTestClient client(socketPath());
    EXPECT_EQ(client.ping(), 4u);
}

// A write that comes while the start still looks at the SMC (a ping waits
// for that look too) is judged by it: the start got no answer, so the write
// is refused, however soon after it the watchdog, queued between them,
// learns the machine. (One the start's look learned the machine for is
// carried out: HelperIntegrationTest's helper started on a stopped machine.)
TEST_F(HelperServiceTest, AWriteThatComesDuringTheStartsLookIsJudgedByIt) {
    // The start's first question gets no answer; the SMC answers every later one.
    struct FirstCallLost final : SMCTransport {
        std::unique_ptr<SMCTransport> smc;
        bool lost = true;
        int32_t call(const SMCBlock& input, SMCBlock& output) override {
            if (std::exchange(lost, false)) return SMCStatus::timeout;
            return smc->call(input, output);
        }
    };
    // Counts the questions: the watchdog asks one each time it runs, right
    // after queueing its own look at the SMC.
    struct Counting final : ConsoleUserSource {
        std::atomic<int>& asks;
        Answered answered;
        Counting(std::atomic<int>& a, Answered an) : asks(a), answered(std::move(an)) {}
        void ask() override {
            ++asks;
            answered(::getuid());
        }
    };
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asks{0};
    configure = [&](HelperService::Configuration& c) {
        c.verbose = true;
        c.openSMC = [this, released](const auto&) -> std::unique_ptr<HelperSMC> {
            released.wait();
            auto transport = std::make_unique<FirstCallLost>();
            transport->smc = smc.transport();
            return std::make_unique<SMCHelperAdapter>(std::make_unique<SMC>(std::move(transport)));
        };
        c.consoleUser = [&asks](rt::AsioLoop&, ConsoleUserSource::Answered answered, ConsoleUserSource::Distrusted) {
            return std::make_unique<Counting>(asks, std::move(answered));
        };
    };
    struct Release {
        std::promise<void>& p;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) p.set_value();
        }
        ~Release() { now(); }
    } opening{release};
    startService();
    HelperTestClient client(socketPath());
    ASSERT_TRUE(eventually([&] { return asks >= 2; }));  // the watchdog's look waits behind the start's
    client.send(requests::testMode(true));
    client.send(requests::fanMode(1, true));
    ASSERT_TRUE(client.status());  // taken in: told from the last status read meanwhile
    opening.now();

    ASSERT_TRUE(loggedLine(Level::error, "SMC not answering; fan writes are disabled until it answers"));
    ASSERT_TRUE(loggedLine(Level::notice, "SMC available; fan writes are enabled (float=true, fans=2)"));
    EXPECT_TRUE(eventually([&] { return count(Level::debug, "Write ignored: the SMC has not answered yet") == 2; }));
    EXPECT_EQ(key("F1Md"), 0);
    EXPECT_EQ(key("Ftst"), 0);
}

struct HelperServiceSignalTest : HelperServiceTest, ::testing::WithParamInterface<int> {};

TEST_P(HelperServiceSignalTest, RestoresAutomaticThenExitsWithStatusZero) {
    const int signo = GetParam();
    startService();
    HelperTestClient client(socketPath());
    ASSERT_NO_FATAL_FAILURE(forceFan(client, 1));

    ASSERT_EQ(::kill(::getpid(), signo), 0);
    ASSERT_TRUE(eventually([&] { return exitStatus != -1; }));
    EXPECT_EQ(exitStatus, 0);
    EXPECT_TRUE(logged.contains(Level::notice, "Signal " + std::to_string(signo) + ": restoring Automatic before exit"));
    EXPECT_TRUE(logged.contains(Level::notice, "Automatic restored before exit (attempt 1)"));
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(key("F1Md"), 0);
    EXPECT_EQ(key("Ftst"), 0);
}

// The three that stop a daemon, and a sample of the others whose default
// action would end the process with the fans still forced.
INSTANTIATE_TEST_SUITE_P(EachStopSignal, HelperServiceSignalTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN + 3),
                         [](const auto& info) {
                             const char* name = sigabbrev_np(info.param);
                             return name ? std::string(name) : "RT" + std::to_string(info.param);
                         });

TEST_F(HelperServiceTest, ABrokenPipeNeitherEndsNorStopsTheHelper) {
    startService();
    HelperTestClient client(socketPath());
    ASSERT_NO_FATAL_FAILURE(forceFan(client, 0));
    ASSERT_EQ(::kill(::getpid(), SIGPIPE), 0);
    EXPECT_EQ(client.ping(), 4u);
    EXPECT_EQ(exitStatus, -1);
    EXPECT_EQ(key("F0Md"), 1);
}

TEST_F(HelperServiceTest, AFailureEscapingTheQueueRestoresAutomaticBeforeTheProcessEnds) {
    startService();
    HelperTestClient client(socketPath());
    ASSERT_NO_FATAL_FAILURE(forceFan(client, 1));

    service->queue().post([] { throw std::runtime_error("disk on fire"); });
    ASSERT_TRUE(eventually([&] { return exitStatus != -1; }));
    EXPECT_EQ(exitStatus, 1);
    EXPECT_TRUE(logged.contains(Level::error, "Control queue failed: disk on fire; restoring Automatic before exit"));
    EXPECT_TRUE(logged.contains(Level::notice, "Automatic restored before exit (attempt 1)"));
    EXPECT_EQ(key("F1Md"), 0);
    EXPECT_EQ(key("Ftst"), 0);
}

TEST_F(HelperServiceTest, ExitsWithStatusZeroEvenWhenAutomaticCannotBeVerified) {
    // Time for three attempts, 0.2 s apart.
    configure = [](HelperService::Configuration& c) { c.exitSeconds = 0.5; };
    startService();
    HelperTestClient client(socketPath());
    ASSERT_NO_FATAL_FAILURE(forceFan(client, 1));
    // From now on the fan's mode key refuses writes and stays forced.
    smc.failKey("F1Md", writeCommand, notWritable);

    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return exitStatus != -1; }));
    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(sleeps, 2);
    EXPECT_TRUE(logged.contains(Level::error,
                                "Automatic recovery before exit could not be verified after 3 attempts "
                                "(failed writes: F1Md)"));
}

TEST(HelperServiceConfiguration, DebugOutputFollowsThePresenceOfTheVariableNotItsValue) {
    ScopedEnvironment debug(HelperService::debugVariable);
    for (const char* value : {"", "0", "1"}) {
        debug.set(value);
        EXPECT_TRUE(HelperService::Configuration::fromEnvironment().verbose) << "value \"" << value << "\"";
    }
    debug.unset();
    EXPECT_FALSE(HelperService::Configuration::fromEnvironment().verbose);
}

}  // namespace

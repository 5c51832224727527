#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "MachineSim/Client/ControlClient.h"
#include "MachineSim/Client/SmcWireClient.h"
#include "MachineSim/Core/SmcProtocol.h"
#include "MachineSim/Service/SmcService.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/Machine/MachineEndpoint.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/TempFolder.h"

using namespace zel;
using namespace zel::machine::sim;
using zel::machine::testing::SimulatedMachine;
using zel::machine::testing::SimulatedMachineOptions;

namespace {

CallBlock call(uint8_t cmd, std::string_view key, uint32_t size = 0, std::vector<uint8_t> data = {}) {
    CallBlock b{};
    put32(b, block::key, *keyCode(key));
    put32(b, block::size, size);
    b[block::command] = cmd;
    std::copy(data.begin(), data.end(), b.begin() + block::data);
    return b;
}

std::vector<uint8_t> floatBytes(float f) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

std::string selfExecutable() { return std::filesystem::canonical("/proc/self/exe").string(); }

struct CtlRun {
    int status;
    std::string out;
};

// Runs the control tool with the given arguments (separated by spaces) and
// captures what it writes to both streams.
CtlRun ctl(const std::string& directory, const std::string& arguments) {
    std::vector<std::string> argv{ZEL_MACHINE_CTL_BINARY, "--dir", directory};
    std::istringstream words(arguments);
    for (std::string word; words >> word;) argv.push_back(word);
    const auto run = zel::testing::runProgram(argv, zel::testing::environmentWith({}));
    return {run.status, run.out + run.err};
}

}  // namespace

TEST(MachineSimDaemon, ServesEveryCommandOverTheSocket) {
    SimulatedMachineOptions options;
    options.writerExecutable = selfExecutable();
    SimulatedMachine sim(options);
    sim.exportDirectory();
    EXPECT_EQ(machine::smcSocketPath(), sim.smcSocketPath()) << "where the programs look for it";
    EXPECT_EQ(machine::controlSocketPath(), sim.controlSocketPath());
    SmcWireClient smc(machine::smcSocketPath());

    CallBlock out = smc.call(call(command::keyInformation, "F0Tg"));
    EXPECT_EQ(out[block::result], 0);
    EXPECT_EQ(get32(out, block::size), 4u);
    EXPECT_EQ(get32(out, block::type), *keyCode("flt "));

    out = smc.call(call(command::readKey, "#KEY", 4));
    ASSERT_EQ(out[block::result], 0);
    const uint32_t count = uint32_t(out[48]) << 24 | out[49] << 16 | out[50] << 8 | out[51];
    std::vector<uint32_t> codes;
    for (uint32_t i = 0; i < count; ++i) {
        CallBlock in{};
        in[block::command] = command::keyAtIndex;
        put32(in, block::index, i);
        out = smc.call(in);
        ASSERT_EQ(out[block::result], 0);
        codes.push_back(get32(out, block::key));
    }
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_EQ(sim.status()["keys"], count);

    out = smc.call(call(command::writeKey, "F0Mn", 4, floatBytes(1500)));
    EXPECT_EQ(out[block::result], 0);
    EXPECT_EQ(sim.read("F0Mn")["value"], 1500.0);
    out = smc.call(call(command::readKey, "F0Mn", 4));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 48, out.begin() + 52), floatBytes(1500));

    EXPECT_EQ(smc.call(call(command::readKey, "ZZZZ", 4))[block::result], smcresult::keyNotFound);
    EXPECT_EQ(smc.call(call(command::writeKey, "F0Mn", 2, {0, 0}))[block::result], smcresult::keySizeMismatch);
}

TEST(MachineSimDaemon, OnlyTheConfiguredWriterMayWrite) {
    struct Case {
        const char* what;
        std::optional<std::string> exe;
        std::optional<uid_t> uid;
        bool allowed;
    };
    const Case cases[] = {
        {"no writer configured", std::nullopt, std::nullopt, false},
        {"another executable", "/bin/true", std::nullopt, false},
        {"this executable", selfExecutable(), std::nullopt, true},
        {"this user", std::nullopt, ::geteuid(), true},
        {"another user", std::nullopt, ::geteuid() + 1, false},
        {"this executable but another user", selfExecutable(), ::geteuid() + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedMachineOptions options;
        options.writerExecutable = c.exe;
        options.writerUid = c.uid;
        SimulatedMachine sim(options);
        SmcWireClient smc(sim.smcSocketPath());
        const CallBlock out = smc.call(call(command::writeKey, "F0Mn", 4, floatBytes(1500)));
        EXPECT_EQ(out[block::result], c.allowed ? smcresult::success : smcresult::keyNotWritable);
        EXPECT_EQ(sim.read("F0Mn")["value"], c.allowed ? 1500.0 : 1200.0);
        // Reads stay open either way.
        EXPECT_EQ(smc.call(call(command::readKey, "F0Mx", 4))[block::result], 0);
    }
}

TEST(MachineSimDaemon, AnotherUserMayReadButNeitherWriteNorControl) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SimulatedMachineOptions options;
    options.writerUid = 0;
    SimulatedMachine sim(options);
    ::chmod(sim.directory().c_str(), 0755);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code bits: 1 read failed, 2 write not refused, 4 control not refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(64);
        int code = 0;
        try {
            SmcWireClient smc(sim.smcSocketPath());
            if (smc.call(call(command::readKey, "F0Mx", 4))[block::result] != 0) code |= 1;
            if (smc.call(call(command::writeKey, "F0Mn", 4, floatBytes(1500)))[block::result] !=
                smcresult::keyNotWritable)
                code |= 2;
        } catch (...) {
            code |= 1;
        }
        try {
            ControlClient control(sim.controlSocketPath());
            control.request(Json{{"cmd", "status"}});
            code |= 4;
        } catch (const ConnectionError&) {
        }
        // The service manager tells every user how a daemon stands, and
        // changes registrations only for its own user and root.
        const auto ask = [&](const char* op) {
            const auto line = zel::machine::exchangeLine(
                sim.serviceManagerSocketPath(), std::string(R"({"op":")") + op + R"(","name":"x.plist"})",
                std::chrono::seconds(5));
            return line ? json::parse(*line) : Json();
        };
        if (!ask("status").contains("status")) code |= 8;
        if (ask("register").value("code", 0) != 13) code |= 16;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sim.read("F0Mn")["value"], 1200.0);
}

// Any account may send writes the SMC refuses, as fast as it likes: the
// machine's log names a few of them in each window and counts the rest in
// one line when the window ends, so a flood cannot fill the disk.
TEST(MachineSimDaemon, RefusedWritesAreLoggedWithinABound) {
    const zel::testing::TempFolder root("zel-refusals-");
    const std::filesystem::path folder = root.path() / "machine";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::filesystem::path log = root.path() / "machine.log";
    zel::testing::ChildProcess machine(
        {ZEL_MACHINE_DAEMON_BINARY, "--dir", folder.string(), "--manual-time", "--ready-fd", "1"}, {}, log);
    ASSERT_EQ(machine.readLine(std::chrono::seconds(10)), "ready");

    constexpr long flood = 2000;
    SmcWireClient smc((folder / "smc.sock").string());
    for (long i = 0; i < flood; ++i)
        ASSERT_EQ(smc.call(call(command::writeKey, "F0Mn", 4, floatBytes(1500)))[block::result],
                  smcresult::keyNotWritable);

    // Every refusal is either named or counted once its window has ended.
    long named = 0, counted = 0, windows = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (named + counted < flood && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        named = counted = windows = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line.find("refused write of \"F0Mn\"") != std::string::npos) ++named;
            if (const auto more = line.find(" more refused SMC writes not logged (at most 10 are logged every 10 s)");
                more != std::string::npos) {
                counted += std::stol(line.substr(std::string("zel-machine: ").size()));
                ++windows;
            }
        }
    }
    EXPECT_EQ(named + counted, flood);
    EXPECT_GE(windows, 1);
    EXPECT_LE(named, 10 * (windows + 1));
}

// The user at the machine may register and unregister its helper, as its
// application does from the setup; approving it stays the operator's, and
// any other account is refused (code 13) whoever is at the machine. Each
// account's status answer says whether it may, as the refusal would.
TEST(MachineSimDaemon, TheUserAtTheMachineMayRegisterItsHelper) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SimulatedMachineOptions options;
    options.daemons = {{"x.plist", ZEL_STAND_IN_DAEMON}};
    SimulatedMachine sim(options);
    ::chmod(sim.directory().c_str(), 0755);
    // The reply's code as another account gets it (0: done), or 255.
    const auto as = [&](uid_t uid, const char* op) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(254);
            const auto line = zel::machine::exchangeLine(
                sim.serviceManagerSocketPath(), std::string(R"({"op":")") + op + R"(","name":"x.plist"})",
                std::chrono::seconds(5));
            ::_exit(line ? json::parse(*line).value("code", 0) : 255);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // What the status answer tells that account: 1 may change, 0 may not.
    const auto mayChange = [&](uid_t uid) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(254);
            const auto line = zel::machine::exchangeLine(sim.serviceManagerSocketPath(),
                                                         R"({"op":"status","name":"x.plist"})", std::chrono::seconds(5));
            ::_exit(line ? (json::parse(*line).value("mayChange", false) ? 1 : 0) : 255);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto status = [&] { return sim.daemons()[0]["statusText"].get<std::string>(); };
    constexpr uid_t atTheMachine = 65534, other = 65533;

    EXPECT_EQ(mayChange(atTheMachine), 0);
    EXPECT_EQ(as(atTheMachine, "register"), 13) << "not at the machine yet";
    EXPECT_EQ(status(), "not registered");
    sim.setConsoleUser(atTheMachine);
    EXPECT_EQ(mayChange(atTheMachine), 1);
    EXPECT_EQ(mayChange(other), 0);
    EXPECT_EQ(as(other, "register"), 13);
    EXPECT_EQ(as(atTheMachine, "register"), 1) << "registered, waiting for approval";
    EXPECT_EQ(status(), "requires approval");
    sim.daemon("approve", "x.plist");
    EXPECT_EQ(status(), "enabled");
    EXPECT_EQ(as(other, "unregister"), 13);
    EXPECT_EQ(status(), "enabled");
    EXPECT_EQ(as(atTheMachine, "unregister"), 0);
    EXPECT_EQ(status(), "not registered");
}

// Registering starts the daemon at once (approved beforehand) and
// unregistering stops it: a user at the machine doing both back to back
// sends the stop while the machine is still forking the daemon. However
// often, the stop is the daemon's, never the machine's own, and each
// daemon takes it.
TEST(MachineSimDaemon, RegisteringAndUnregisteringBackToBackNeverEndsTheMachine) {
    const zel::testing::TempFolder root("zel-churn-");
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::filesystem::path folder = root.path() / "machine";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::filesystem::path log = root.path() / "machine.log";
    zel::testing::ChildProcess machine({ZEL_MACHINE_DAEMON_BINARY, "--dir", folder.string(), "--manual-time",
                                        "--ready-fd", "1", "--daemon", std::string("x.plist=") + ZEL_STAND_IN_DAEMON,
                                        "--auto-approve", "--daemon-stop-timeout", "60"},
                                       {}, log);
    ASSERT_EQ(machine.readLine(std::chrono::seconds(10)), "ready");
    // An unprivileged account at the machine, where this test may be one.
    const uid_t user = ::geteuid() == 0 ? 65534 : ::geteuid();
    ASSERT_EQ(ctl(folder.string(), "console-user " + std::to_string(user)).status, 0);

    // The account at the machine sends both requests in one write at each
    // byte on `go`, so that the machine reads the unregister as soon as it
    // has forked for the register, and answers one byte on `done`: 0 when
    // both were done, else the first refusal's code, or what went wrong.
    int go[2], done[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    const pid_t account = ::fork();
    ASSERT_GE(account, 0);
    if (account == 0) {
        ::close(go[1]);
        ::close(done[0]);
        if (::geteuid() != user && (::setgid(user) != 0 || ::setuid(user) != 0)) ::_exit(1);
        const std::string both = R"({"op":"register","name":"x.plist"})" "\n"
                                 R"({"op":"unregister","name":"x.plist"})" "\n";
        const auto round = [&]() -> unsigned char {
            const int fd = connectUnixSocket((folder / "service-manager.sock").string());
            if (fd < 0) return 253;
            timeval patience{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            std::string replies;
            if (::send(fd, both.data(), both.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(both.size())) {
                char buffer[512];
                for (ssize_t n = 1; n > 0 && std::count(replies.begin(), replies.end(), '\n') < 2;) {
                    n = ::read(fd, buffer, sizeof buffer);
                    if (n > 0) replies.append(buffer, static_cast<size_t>(n));
                }
            }
            ::close(fd);
            if (std::count(replies.begin(), replies.end(), '\n') < 2) return 252;  // the machine is gone
            std::istringstream lines(replies);
            for (std::string line; std::getline(lines, line);)
                if (const int code = json::parse(line).value("code", 0); code != 0) return static_cast<unsigned char>(code);
            return 0;
        };
        for (char c = 0; ::read(go[0], &c, 1) == 1;) {
            const unsigned char outcome = round();
            if (::write(done[1], &outcome, 1) != 1) break;
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    struct Account {
        int go, done;
        pid_t pid;
        ~Account() {
            ::close(go);
            ::close(done);
            ::waitpid(pid, nullptr, 0);
        }
    } held{go[1], done[0], account};
    const auto registerAndUnregister = [&]() -> int {
        unsigned char outcome = 255;
        if (::write(held.go, "r", 1) != 1 || ::read(held.done, &outcome, 1) != 1) return -1;
        return outcome;
    };
    // Each round forks a daemon: the next starts once the last has gone.
    const auto stopped = [&] {
        try {
            ControlClient control((folder / "machine-control.sock").string());
            return control.request({{"cmd", "daemons"}}).at("daemons").at(0).at("state") == "stopped";
        } catch (const std::exception&) {
            return false;
        }
    };
    constexpr int rounds = 100;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(registerAndUnregister(), 0) << zel::testing::readFile(log);
        // Every daemon goes on its stop by itself, none killed.
        EXPECT_TRUE(zel::testing::eventually(stopped, std::chrono::seconds(60))) << zel::testing::readFile(log);
    }
    EXPECT_FALSE(machine.waitForExit(std::chrono::milliseconds(0))) << zel::testing::readFile(log);
    EXPECT_EQ(ctl(folder.string(), "status").status, 0);
    const std::string text = zel::testing::readFile(log);
    EXPECT_EQ(text.find("zel-machine: stopping ("), std::string::npos) << text;
    EXPECT_EQ(text.find("did not stop on SIGTERM"), std::string::npos) << text;
    EXPECT_EQ(text.find(") ended: signal"), std::string::npos) << text;
    size_t ended = 0;
    for (auto at = text.find(") ended: exit 0"); at != std::string::npos; at = text.find(") ended: exit 0", at + 1))
        ++ended;
    EXPECT_EQ(ended, size_t{rounds}) << text;
}

// A daemon starts holding its stop signals: one that never takes them is
// still ended at the end of the stop's grace.
TEST(MachineSimDaemon, ADaemonThatNeverTakesItsStopSignalsIsKilledAtTheEndOfTheGrace) {
    const zel::testing::TempFolder root("zel-never-stops-");
    const std::filesystem::path folder = root.path() / "machine";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::filesystem::path log = root.path() / "machine.log";
    zel::testing::ChildProcess machine({ZEL_MACHINE_DAEMON_BINARY, "--dir", folder.string(), "--manual-time",
                                        "--ready-fd", "1", "--daemon", std::string("x.plist=") + ZEL_STAND_IN_DAEMON,
                                        "--daemon-env", "STAND_IN_NEVER_STOPS=1", "--auto-approve",
                                        "--daemon-stop-timeout", "0.5"},
                                       {}, log);
    ASSERT_EQ(machine.readLine(std::chrono::seconds(10)), "ready");
    ASSERT_EQ(ctl(folder.string(), "daemon register x.plist").status, 0);
    const auto daemonLog = folder / "daemons" / "x.log";
    ASSERT_TRUE(zel::testing::eventually([&] {
        return zel::testing::readFile(daemonLog).find("never stopping") != std::string::npos;
    }, std::chrono::seconds(60)));
    ASSERT_EQ(ctl(folder.string(), "daemon unregister x.plist").status, 0);
    EXPECT_TRUE(zel::testing::eventually([&] {
        return zel::testing::readFile(log).find(") ended: signal 9") != std::string::npos;
    }, std::chrono::seconds(60))) << zel::testing::readFile(log);
    EXPECT_NE(zel::testing::readFile(log).find("x.plist did not stop on SIGTERM; killing pid"), std::string::npos)
        << zel::testing::readFile(log);
}

// The machine's sockets are what the helper believes: a folder another
// account made first (or a link it put there), or one another account may
// write, is refused in one line; a folder of the machine's own serves.
TEST(MachineSimDaemon, RefusesAFolderAnotherAccountOwnsOrMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const zel::testing::TempFolder parent("zel-folder-", "/tmp");
    // Like /tmp: any account may make names in it.
    ASSERT_EQ(::chmod(parent.path().c_str(), 01777), 0);
    const std::filesystem::path own = parent.path() / "own";
    ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
    // Makes `path` as the unprivileged account.
    auto asAnotherAccount = [](const std::function<int()>& make) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(64);
            ::_exit(make() == 0 ? 0 : 1);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
        std::string said;  // empty: it serves
    };
    const std::vector<Case> cases{
        {"MadeByAnotherAccount",
         [&](const std::string& path) { return asAnotherAccount([&] { return ::mkdir(path.c_str(), 0755); }); },
         "it is owned by uid 65534"},
        {"ALinkAnotherAccountMade",
         [&](const std::string& path) {
             return asAnotherAccount([&] { return ::symlink(own.c_str(), path.c_str()); });
         },
         "it is not a folder (a symbolic link or another file)"},
        {"WritableByOthers", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0777) == 0; },
         "it may be written by other users (mode 0777)"},
        {"WritableByItsGroup", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 && ::chmod(path.c_str(), 0770) == 0; },
         "it may be written by other users (mode 0770)"},
        {"ItsOwn", [](const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }, ""},
        {"MadeByTheMachine", [](const std::string&) { return true; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (parent.path() / c.name).string();
        ASSERT_TRUE(c.make(path));
        const std::vector<std::string> argv{ZEL_MACHINE_DAEMON_BINARY, "--dir", path, "--manual-time", "--ready-fd", "1"};
        if (c.said.empty()) {
            zel::testing::ChildProcess machine(argv, {}, parent.path() / (std::string(c.name) + ".log"));
            EXPECT_EQ(machine.readLine(std::chrono::seconds(10)), "ready");
            EXPECT_EQ(ctl(path, "status").status, 0);
            continue;
        }
        const auto run = zel::testing::runProgram(argv, zel::testing::environmentWith({}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zel-machine: refusing to serve in " + path + ": " + c.said +
                               "; use a folder only uid 0 owns and may write\n");
        EXPECT_FALSE(std::filesystem::exists(path + "/platform.sock"));
    }
}

// Whoever may rename a folder on the way to the machine's could put another
// folder in its place: every folder from the root down is checked, each in
// turn made another account's, writable by its group or by others, or a
// symbolic link. A sticky folder of root's on the way (as /tmp) is no fault:
// nobody else can rename what the machine's user owns there.
TEST(MachineSimDaemon, RefusesAPathAnotherAccountCouldChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const zel::testing::TempFolder root("zel-path-", "/tmp");
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const std::vector<std::string> names{"a", "b", "machine"};
    struct Fault {
        const char* name;
        std::function<bool(const std::string&)> make;
        std::string said;  // empty: it serves
    };
    const std::vector<Fault> faults{
        {"AnotherAccounts", [](const std::string& p) { return ::chown(p.c_str(), 65534, 65534) == 0; },
         "is owned by uid 65534"},
        {"GroupWritable", [](const std::string& p) { return ::chmod(p.c_str(), 0775) == 0; },
         "may be written by other users (mode 0775)"},
        {"OthersWritable", [](const std::string& p) { return ::chmod(p.c_str(), 0757) == 0; },
         "may be written by other users (mode 0757)"},
        {"ALink",
         [](const std::string& p) {
             return ::rename(p.c_str(), (p + ".real").c_str()) == 0 &&
                    ::symlink((p + ".real").c_str(), p.c_str()) == 0;
         },
         "is not a folder (a symbolic link or another file)"},
        {"StickyAndWritable", [](const std::string& p) { return ::chmod(p.c_str(), 01777) == 0; }, ""},
    };
    int run = 0;
    for (size_t k = 0; k < names.size(); ++k) {
        for (const auto& fault : faults) {
            const bool itself = k + 1 == names.size();
            SCOPED_TRACE(std::string(fault.name) + " at " + names[k]);
            const std::filesystem::path top = root.path() / std::to_string(run++);
            std::filesystem::path folder = top;
            ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
            std::filesystem::path faulty;
            for (size_t i = 0; i < names.size(); ++i) {
                folder /= names[i];
                ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
                if (i == k) faulty = folder;
            }
            ASSERT_TRUE(fault.make(faulty.string()));
            std::string said = fault.said;
            // Sticky or not, the machine's own folder is written by nobody else.
            if (said.empty() && itself) said = "may be written by other users (mode 1777)";
            if (!said.empty() && !itself) said = "lies in " + faulty.string() + ", which " + said;
            const std::vector<std::string> argv{ZEL_MACHINE_DAEMON_BINARY, "--dir", folder.string(), "--manual-time",
                                                "--ready-fd", "1"};
            if (said.empty()) {
                zel::testing::ChildProcess machine(argv, {}, top / "machine.log");
                EXPECT_EQ(machine.readLine(std::chrono::seconds(10)), "ready");
                EXPECT_EQ(ctl(folder.string(), "status").status, 0);
                continue;
            }
            const auto refused = zel::testing::runProgram(argv, zel::testing::environmentWith({}));
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.err, "zel-machine: refusing to serve in " + folder.string() + ": it " + said +
                                       "; use a folder only uid 0 owns and may write\n");
            EXPECT_FALSE(std::filesystem::exists(folder / "platform.sock"));
        }
    }
    // The positive control: the same path, nothing changed, serves.
    const std::filesystem::path clean = root.path() / "clean" / "a" / "b" / "machine";
    std::filesystem::create_directories(clean);
    zel::testing::ChildProcess machine(
        {ZEL_MACHINE_DAEMON_BINARY, "--dir", clean.string(), "--manual-time", "--ready-fd", "1"}, {},
        root.path() / "clean.log");
    ASSERT_EQ(machine.readLine(std::chrono::seconds(10)), "ready");
    EXPECT_EQ(ctl(clean.string(), "status").status, 0);
}

// The machine binds in the folder it checked, through its descriptor: a
// folder renamed on the way afterwards, with another put where it was, never
// receives the machine's sockets.
TEST(MachineSimDaemon, BindsInTheFolderItCheckedAfterAFolderOnTheWayMoves) {
    const zel::testing::TempFolder root("zel-moved-");
    const std::filesystem::path folder = root.path() / "a" / "machine";
    std::filesystem::create_directories(folder);
    zel::testing::ChildProcess machine(
        {ZEL_MACHINE_DAEMON_BINARY, "--dir", folder.string(), "--manual-time", "--ready-fd", "1"}, {},
        root.path() / "machine.log");
    ASSERT_EQ(machine.readLine(std::chrono::seconds(10)), "ready");
    const std::filesystem::path moved = root.path() / "moved" / "machine";
    ASSERT_EQ(::rename((root.path() / "a").c_str(), (root.path() / "moved").c_str()), 0);
    std::filesystem::create_directories(folder);

    // The SMC service goes away and comes back: its socket is made again.
    ASSERT_EQ(ctl(moved.string(), "fault smc-absent").status, 0);
    ASSERT_EQ(ctl(moved.string(), "clear smc-absent").status, 0);
    EXPECT_TRUE(std::filesystem::exists(moved / "smc.sock"));
    EXPECT_FALSE(std::filesystem::exists(folder / "smc.sock"));
}

TEST(MachineSimDaemon, TheServiceCanBeTakenAwayAndBroughtBack) {
    SimulatedMachine sim;
    SmcWireClient open(sim.smcSocketPath());
    ASSERT_EQ(open.call(call(command::readKey, "F0Mx", 4))[block::result], 0);

    sim.inject({{"kind", "smcAbsent"}});
    EXPECT_FALSE(std::filesystem::exists(sim.smcSocketPath()));
    EXPECT_THROW(SmcWireClient{sim.smcSocketPath()}, ConnectionError);
    EXPECT_THROW(open.call(call(command::readKey, "F0Mx", 4)), ConnectionError) << "open connections close too";
    EXPECT_EQ(sim.status()["smc"], "absent");

    sim.clearFaults();
    SmcWireClient again(sim.smcSocketPath());
    EXPECT_EQ(again.call(call(command::readKey, "F0Mx", 4))[block::result], 0);

    SimulatedMachineOptions absent;
    absent.smcAbsent = true;
    SimulatedMachine startedWithout(absent);
    EXPECT_THROW(SmcWireClient{startedWithout.smcSocketPath()}, ConnectionError);
    EXPECT_EQ(startedWithout.status()["smc"], "absent");
}

// An SMC that stops answering still takes calls, and tells when each write
// came in. Once it answers again it carries them out in the order they came,
// the writes of a caller that went away meanwhile included (more than it
// takes in while stalled: the rest wait in the caller's socket), as the
// system completes a call it has begun.
TEST(MachineSimDaemon, AStalledSMCCarriesOutTheCallsItHeldOnceItAnswers) {
    SimulatedMachineOptions options;
    options.writerUid = ::geteuid();
    SimulatedMachine sim(options);
    sim.inject({{"kind", "smcStalled"}});
    EXPECT_EQ(sim.status()["faults"], json::parse(R"([{"kind":"smcStalled"}])"));

    constexpr size_t held = SmcService::kCallsHeldPerSession;
    constexpr size_t sent = held + 36;
    // CLOCK_MONOTONIC, as the trace tells it.
    const auto monotonic = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    const double before = monotonic();
    const int gone = connectUnixSocket(sim.smcSocketPath());
    ASSERT_GE(gone, 0);
    for (size_t i = 0; i < sent; ++i) {
        const CallBlock write = call(command::writeKey, "F0Mn", 4, floatBytes(1500.f + static_cast<float>(i)));
        sendAll(gone, write.data(), write.size(), "write");
    }
    ::close(gone);
    // Taken in as they came, though none is answered.
    ASSERT_TRUE(zel::testing::eventually([&] { return sim.smcWrites().size() == held; })) << sim.smcWrites().dump();
    const double after = monotonic();
    for (const auto& write : sim.smcWrites()) {
        EXPECT_EQ(write.at("key"), "F0Mn");
        EXPECT_EQ(write.at("stalled"), true);
        EXPECT_GE(write.at("at").get<double>(), before);
        EXPECT_LE(write.at("at").get<double>(), after);
    }

    const int waiting = connectUnixSocket(sim.smcSocketPath());
    ASSERT_GE(waiting, 0);
    const CallBlock read = call(command::readKey, "F0Mn", 4);
    sendAll(waiting, read.data(), read.size(), "read");
    timeval patience{0, 300000};
    ::setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    CallBlock answer{};
    EXPECT_LT(::recv(waiting, answer.data(), answer.size(), 0), 0) << "answered while stalled";
    EXPECT_EQ(sim.read("F0Mn")["value"], 1200.0) << "the operator's tool still answers";

    sim.clearFaults();
    patience = {30, 0};
    ::setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ASSERT_EQ(::recv(waiting, answer.data(), answer.size(), MSG_WAITALL), static_cast<ssize_t>(answer.size()));
    ::close(waiting);
    // The writes taken in before the read were carried out before it.
    float first = 0;
    std::memcpy(&first, answer.data() + block::data, sizeof first);
    EXPECT_EQ(first, 1500.f + static_cast<float>(held - 1));
    EXPECT_TRUE(zel::testing::eventually([&] { return sim.read("F0Mn")["value"] == 1500.0 + (sent - 1); }));
    const Json writes = sim.smcWrites();
    ASSERT_EQ(writes.size(), sent);
    EXPECT_EQ(writes.back().at("stalled"), false) << "taken in after the stall";
}

TEST(MachineSimDaemon, ManualTimeMovesOnlyWhenAdvanced) {
    SimulatedMachine sim;
    sim.setLoad(1);
    const Json before = sim.status();
    EXPECT_EQ(before["time"], 0.0);
    EXPECT_EQ(sim.status()["sensors"], before["sensors"]);
    sim.advance(120);
    const Json after = sim.status();
    EXPECT_EQ(after["time"], 120.0);
    EXPECT_GT(after["sensors"][0]["temperature"].get<double>(), before["sensors"][0]["temperature"].get<double>() + 10);
    EXPECT_GT(after["fans"][0]["actual"].get<double>(), 0);
}

TEST(MachineSimDaemon, RealTimeModeStepsOnItsOwn) {
    SimulatedMachineOptions options;
    options.manualTime = false;
    options.extraArguments = {"--tick", "0.01"};
    SimulatedMachine sim(options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    double time = 0;
    while (time <= 0 && std::chrono::steady_clock::now() < deadline) {
        time = sim.status()["time"].get<double>();
        if (time <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(time, 0);
    EXPECT_EQ(sim.status()["manualTime"], false);
}

TEST(MachineSimDaemon, StopsCleanlyAndRefusesASecondInstanceInTheSameFolder) {
    SimulatedMachine sim;
    const std::string directory = sim.directory();

    const std::string second = SimulatedMachine::binaryPath() + " --manual-time --dir " + directory + " 2>/dev/null";
    EXPECT_EQ(WEXITSTATUS(std::system(second.c_str())), 1);
    EXPECT_EQ(sim.status()["ok"], true) << "the first one keeps serving";

    EXPECT_EQ(sim.stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(directory + "/smc.sock"));
    EXPECT_FALSE(std::filesystem::exists(directory + "/machine-control.sock"));
    // Its pid is no longer the machine's: nothing is sent to it, and above
    // all not to pid -1 (every process root may signal).
    EXPECT_FALSE(sim.signal(SIGCONT));
}

namespace {

// The next line the holder writes, or nothing within a bound.
std::optional<std::string> lineFrom(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (char c = 0; c != '\n';) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
        if (::read(fd, &c, 1) != 1) return std::nullopt;
        line += c;
    }
    return line;
}

}  // namespace

// A test run started from a shell job that exits leaves the run's process
// group orphaned, and the kernel hangs up (SIGHUP, then SIGCONT) every
// process of an orphaned group that holds a stopped one. A test's stopped
// machine is its test's alone: it stays stopped, and stops only when its
// owner asks. The plain stopped process beside it shows the group was
// orphaned.
TEST(MachineSimDaemon, AStoppedMachineIsNotHungUpWhenTheGroupItWasStartedInIsOrphaned) {
    zel::testing::TempFolder folder("orphaned-group-");
    const auto logPath = folder.path() / "holder.log";
    int control[2], report[2];
    ASSERT_EQ(::pipe2(control, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(logFd, 0);
    const pid_t starter = zel::testing::startProgram({ZEL_ORPHANED_GROUP_HOLDER}, zel::testing::environmentWith({}),
                                                     control[0], report[1], logFd);
    ::close(control[0]);
    ::close(report[1]);
    ::close(logFd);
    ASSERT_GT(starter, 0);
    struct Release {
        int control, report;
        ~Release() {
            ::close(control);  // the keeper continues the machine and stops it
            ::close(report);
        }
    } release{control[1], report[0]};

    const auto held = lineFrom(report[0]);
    ASSERT_TRUE(held) << zel::testing::readFile(logPath);
    int keeper = 0, machine = 0, plain = 0;
    ASSERT_EQ(std::sscanf(held->c_str(), "%d %d %d", &keeper, &machine, &plain), 3) << *held;
    // The kernel hangs the group up inside the starter's exit, before its
    // parent learns of it.
    int status = 0;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    EXPECT_NE(zel::testing::processState(plain), 'T') << "the group was not orphaned; the test shows nothing";
    EXPECT_EQ(zel::testing::processState(machine), 'T') << zel::testing::readFile(logPath);

    ASSERT_EQ(::write(control[1], "c", 1), 1);
    const auto stopped = lineFrom(report[0]);
    ASSERT_TRUE(stopped) << zel::testing::readFile(logPath);
    EXPECT_EQ(*stopped, "0\n") << "the machine's exit status";
    const std::string log = zel::testing::readFile(logPath);
    EXPECT_NE(log.find("zel-machine: stopping (signal 15 from pid " + std::to_string(keeper) + " "), std::string::npos)
        << log;
    EXPECT_EQ(log.find("from the kernel"), std::string::npos) << log;
}

TEST(MachineSimDaemon, ControlToolReadsWritesAndReports) {
    SimulatedMachine sim;
    const std::string dir = sim.directory();
    // Whoever starts the machine is at it, until the operator says otherwise.
    EXPECT_EQ(sim.command({{"cmd", "consoleUser"}})["uid"], ::getuid());
    struct Case {
        const char* arguments;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {"read F0Mx", 0, "F0Mx  flt     4  80  0098b445"},
        {"write F0Mn 1500", 0, ""},
        {"read F0Mn", 0, "1500"},
        {"write MSSD --bytes 80", 0, ""},
        {"read MSSD", 0, "-128"},
        {"write F0Ac 1", 1, "SMC result 134 (key not writable)"},
        {"read FS!", 1, "SMC result 132 (key not found)"},
        {"load 0.9", 0, ""},
        {"advance 60", 0, "time 60 s"},
        {"fans", 0, "fan 1  automatic"},
        {"fault fan-stuck 1", 0, ""},
        {"fault key F0Md 133 write,info", 0, ""},
        {"read F0Md", 1, "SMC result 133"},
        {"status", 0, "[stuck]"},
        {"clear key F0Md", 0, ""},
        {"read F0Md", 0, "F0Md  ui8 "},
        {"--json fans", 0, "\"mode\":\"automatic\""},
        {"load 7", 1, "load must lie in"},
        {"console-user 4242", 0, "uid 4242"},
        {"console-user", 0, "uid 4242"},
        {"console-user none", 0, "none"},
        {"status", 0, "console user none"},
        {"console-user root", 0, "uid 0 (root)"},
        {"console-user no-such-account-here", 2, "is no user of this system"},
        {"read", 2, "usage:"},
        {"frobnicate", 2, "unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CtlRun run = ctl(dir, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
    }
    EXPECT_EQ(sim.read("F0Mn")["value"], 1500.0);

    sim.stop();
    const CtlRun gone = ctl(dir, "status");
    EXPECT_EQ(gone.status, 3);
}

namespace {

// A platform connection read line by line, each read bounded.
struct LineConnection {
    int fd = -1;
    std::string pending;
    explicit LineConnection(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~LineConnection() {
        if (fd >= 0) ::close(fd);
    }
    void send(const std::string& line) {
        const std::string out = line + "\n";
        ASSERT_EQ(::write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    }
    // The next line, or absent when none came in time.
    std::optional<Json> next() {
        for (;;) {
            if (const auto end = pending.find('\n'); end != std::string::npos) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return json::parse(line);
            }
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
};

}  // namespace

// A connection that asked to watch the user at the machine is told each
// change as it happens, in order with its replies; one that did not ask
// stays one reply per request.
TEST(MachineSimDaemon, TellsChangesOfTheUserAtTheMachineOnlyToConnectionsThatWatch) {
    SimulatedMachine sim;
    LineConnection watcher(sim.platformSocketPath()), asker(sim.platformSocketPath());
    ASSERT_GE(watcher.fd, 0);
    ASSERT_GE(asker.fd, 0);
    watcher.send(R"({"op":"consoleUser","watch":true})");
    asker.send(R"({"op":"consoleUser"})");
    const Json first{{"ok", true}, {"uid", ::getuid()}};
    EXPECT_EQ(watcher.next(), first);
    EXPECT_EQ(asker.next(), first);

    // A short absence, then another user; setting the same user again is no change.
    sim.setConsoleUser(std::nullopt);
    sim.setConsoleUser(::getuid());
    sim.setConsoleUser(::getuid());
    sim.setConsoleUser(4242);
    const auto told = [](std::optional<uid_t> uid) {
        Json line{{"ok", true}, {"told", "consoleUser"}};
        if (uid) line["uid"] = *uid;
        return line;
    };
    EXPECT_EQ(watcher.next(), told(std::nullopt));
    EXPECT_EQ(watcher.next(), told(::getuid()));
    EXPECT_EQ(watcher.next(), told(4242));
    // Its own questions are still answered, after what it was told.
    watcher.send(R"({"op":"thermalState"})");
    EXPECT_EQ(watcher.next(), (Json{{"ok", true}, {"value", 0}}));

    asker.send(R"({"op":"thermalState"})");
    EXPECT_EQ(asker.next(), (Json{{"ok", true}, {"value", 0}}));
}

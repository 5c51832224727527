/*
 * Tests MachineSystemServices against LineServer, a small Unix-socket server on its own thread
 * whose replies each test scripts. The tests cover every value kind, the failure modes, per-call
 * path lookup, connection reuse, late replies, silence counting and close. LineServer counts
 * requests and connections, so a test can see how many connections the client opened. Its late
 * hook holds a reply until the client hangs up, which makes a time-out certain whatever the
 * machine's load. The remaining tests check providingPowerSourceType through FakeSystemServices
 * and the choice of log tool through the environment.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "Platform/Machine/MachineEndpoint.h"
#include "Platform/System/FakeSystemServices.h"
#include "Platform/System/LogTool.h"
#include "Platform/System/MachineSystemServices.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"

using namespace zel;
using namespace zel::platform;
using zel::testing::ScopedEnvironment;
using zel::testing::TempFolder;
using namespace std::chrono_literals;

namespace {

// A stand-in for the machine's platform socket: answers each request line
// with whatever `answer` returns; an absent answer leaves the client waiting.
// One request per connection, or, like the machine itself, as many as the
// client sends (`keep`).
class LineServer {
public:
    using Answer = std::function<std::optional<std::string>(const std::string& request)>;
    // Whether this request's reply waits until the client has given up on
    // it (hung up), so that it can only arrive late, whatever the load.
    using Late = std::function<bool(int requestNumber)>;

    // Binds and listens before starting the serve thread, so a client made right after
    // construction always finds the socket. The copy into sun_path leaves its last byte zero, from
    // the value-initialised address.
    explicit LineServer(Answer answer, bool keep = false, Late late = {})
        : answer_(std::move(answer)), keep_(keep), late_(std::move(late)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("cannot listen");
        thread_ = std::thread([this] { serve(); });
    }

    // Sets stopping_ before the shutdown and the join; every wait in serve checks that flag at
    // least every 50 ms, so the join returns even while a reply is being held.
    ~LineServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    const std::string& path() const { return path_; }
    int requests() const { return requests_; }
    int connections() const { return connections_; }

private:
    // Serves one client at a time: a second connection waits in the listen backlog until the
    // current client's loop ends.
    void serve() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            for (;;) {
                std::string request;
                char c;
                bool whole = false;
                // Reads one byte at a time up to the newline, so no bytes of a following request
                // are taken early.
                while (::recv(client, &c, 1, 0) == 1) {
                    if (c == '\n') {
                        whole = true;
                        break;
                    }
                    request += c;
                }
                // Without keep, a partial or empty request is still answered once; with keep,
                // end-of-stream means the client has closed, and the server moves on to accept the
                // next connection.
                if (!whole && keep_) break;  // the client hung up
                const int number = ++requests_;
                if (late_ && late_(number)) {
                    // POLLRDHUP reports that the peer has closed or shut down its writing side,
                    // i.e. the client gave up; until then, or until stopping, the reply is held
                    // back.
                    pollfd p{client, POLLRDHUP, 0};
                    while (!stopping_ && ::poll(&p, 1, 50) == 0) {
                    }
                }
                if (auto reply = answer_(request)) {
                    const std::string line = *reply;
                    // MSG_NOSIGNAL stops a send to a client that has already left from raising
                    // SIGPIPE and killing the test process; the result is ignored because a late
                    // reply is expected to fail.
                    [[maybe_unused]] ssize_t n = ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
                } else {
                    // Hold the connection open without a word until the test ends.
                    while (!stopping_) std::this_thread::sleep_for(5ms);
                    break;
                }
                if (!keep_) break;
            }
            ::close(client);
        }
    }

    Answer answer_;
    const bool keep_;
    const Late late_;
    const TempFolder directory_{"zel-platform-test-", zel::testing::socketParent};
    // Declared after directory_, so the folder is already initialised when its path is taken.
    const std::string path_ = (directory_ / "platform.sock").string();
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace

TEST(MachineSystemServices, ReadsEachKindOfValueFromTheMachinesAnswers) {
    LineServer server([](const std::string& line) -> std::optional<std::string> {
        const Json request = json::parse(line);
        const std::string op = request["op"];
        if (op == "sysctl") {
            const std::string name = request["name"], as = request["as"];
            if (name == "hw.model" && as == "bytes")
                return R"({"ok":true,"bytes":"4d6163313400"})"
                       "\n";
            if (name == "hw.physicalcpu" && as == "int32")
                return R"({"ok":true,"value":10})"
                       "\n";
            if (name == "hw.memsize" && as == "int64")
                return R"({"ok":true,"value":17179869184})"
                       "\n";
            if (name == "kern.boottime" && as == "timeValue")
                return R"({"ok":true,"seconds":1700000000,"microseconds":250})"
                       "\n";
            // A known op with an unknown name answers ok without a value, and that must read as
            // absent, not as an error.
            return R"({"ok":true})"
                   "\n";
        }
        if (op == "registry")
            return R"({"ok":true,"value":16})"
                   "\n";
        if (op == "powerSources")
            return R"({"ok":true,"sources":[{"Type":"InternalBattery"},null,3]})"
                   "\n";
        if (op == "thermalServices")
            return R"({"ok":true,"services":[{"product":"PMU tdie1","temperature":41.5},)"
                   R"({"product":null,"temperature":null},{"product":7,"temperature":"hot"}]})"
                   "\n";
        if (op == "thermalState")
            return R"({"ok":true,"value":2})"
                   "\n";
        return R"({"ok":false,"error":"unknown op"})"
               "\n";
    });
    MachineSystemServices system(server.path());

    // The hex text must decode to exactly the expected bytes, including the trailing zero byte.
    EXPECT_EQ(system.sysctlBytes("hw.model"), std::string("Mac14\0", 6));
    EXPECT_EQ(system.sysctlInt32("hw.physicalcpu"), 10);
    EXPECT_EQ(system.sysctlInt64("hw.memsize"), 17179869184);
    EXPECT_EQ(system.sysctlTimeValue("kern.boottime"), (TimeValue{1700000000, 250}));
    EXPECT_EQ(system.sysctlInt32("hw.nothing"), std::nullopt);
    EXPECT_EQ(system.sysctlBytes("hw.nothing"), std::nullopt);
    EXPECT_EQ(system.registryProperty("AGXAccelerator", "gpu-core-count"), Json(16));

    const auto sources = system.powerSources();
    ASSERT_TRUE(sources);
    ASSERT_EQ(sources->size(), 3u);
    EXPECT_EQ((*sources)[0]["Type"], "InternalBattery");
    EXPECT_TRUE((*sources)[1].is_null());
    EXPECT_TRUE((*sources)[2].is_null()) << "a description that is no object is no description";

    const auto thermal = system.thermalServices();
    ASSERT_TRUE(thermal);
    ASSERT_EQ(thermal->size(), 3u);
    EXPECT_EQ((*thermal)[0], (ThermalService{"PMU tdie1", 41.5}));
    EXPECT_EQ((*thermal)[1], (ThermalService{}));
    EXPECT_EQ((*thermal)[2], (ThermalService{})) << "values of the wrong kind read as absent";
    EXPECT_EQ(system.thermalState(), 2);
    // The battery description has no "Power Source State", so it does not count as providing the
    // power.
    EXPECT_EQ(system.providingPowerSourceType(), "AC Power");
}

TEST(MachineSystemServices, AMachineThatFailsReadsAsAbsentWithoutHanging) {
    struct Case {
        const char* what;
        LineServer::Answer answer;
    };
    // Every case must fail every typed read. Silence waits out the 200 ms time-out. A line without
    // a newline followed by a hang-up, non-JSON text, and ok:false all read as absent. The last
    // case answers ok, but with a value too wide for int32 and above 3 for the thermal state, and
    // with an object where an array is expected.
    const Case cases[] = {
        {"silence", [](const std::string&) { return std::nullopt; }},
        {"hang-up without a line", [](const std::string&) { return std::string(R"({"ok":true,"value":1})"); }},
        {"garbage", [](const std::string&) { return std::string("<html>\n"); }},
        {"a refusal",
         [](const std::string&) {
             return std::string(R"({"ok":false,"error":"no"})"
                                "\n");
         }},
        {"a number out of range",
         [](const std::string&) {
             return std::string(R"({"ok":true,"value":99999999999,"sources":{}})"
                                "\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LineServer server(c.answer);
        MachineSystemServices system(server.path(), 200ms);
        EXPECT_EQ(system.sysctlInt32("hw.physicalcpu"), std::nullopt);
        EXPECT_EQ(system.sysctlTimeValue("kern.boottime"), std::nullopt);
        EXPECT_EQ(system.powerSources(), std::nullopt);
        EXPECT_EQ(system.thermalServices(), std::nullopt);
        EXPECT_EQ(system.thermalState(), 0);
        EXPECT_EQ(system.providingPowerSourceType(), std::nullopt);
    }

    // No socket exists at this path, so the connection fails and every read is absent.
    MachineSystemServices nobody("/tmp/zel-no-such-machine/platform.sock");
    EXPECT_EQ(nobody.sysctlBytes("hw.model"), std::nullopt);
    EXPECT_EQ(nobody.registryProperty("AGXAccelerator", "gpu-core-count"), std::nullopt);
    EXPECT_EQ(nobody.thermalState(), 0);
}

TEST(MachineSystemServices, WithoutAPathEachCallAsksTheMachineTheEnvironmentNames) {
    LineServer server([](const std::string&) {
        return std::string(R"({"ok":true,"value":3})"
                           "\n");
    });
    const std::string directory = std::filesystem::path(server.path()).parent_path();
    // Starts with a folder that has no socket, then switches the environment to the server's
    // folder; the same object must follow the change without being rebuilt.
    ScopedEnvironment machineDir("ZEL_MACHINE_DIR", "/tmp/zel-no-such-machine");
    MachineSystemServices system;
    EXPECT_EQ(system.thermalState(), 0);
    machineDir.set(directory);
    EXPECT_EQ(machine::platformSocketPath(), server.path());
    EXPECT_EQ(system.thermalState(), 3);
    // The process-wide instance also has no fixed path, so it reaches this server too.
    EXPECT_EQ(SystemServices::machine()->thermalState(), 3);
}

// Asked every sample for as long as the program runs: one connection serves
// them all, and a reply that came too late is never taken for the next one's.
TEST(MachineSystemServices, OneConnectionServesEveryQuestionAndALateReplyIsNeverTheNextOnes) {
    std::atomic<int> asked{0};
    LineServer server(
        [&](const std::string&) -> std::optional<std::string> {
            const int n = ++asked;
            // Each answer carries the number of answers so far modulo 4, so a reply delivered to
            // the wrong question shows up as a wrong value.
            return R"({"ok":true,"value":)" + std::to_string(n % 4) + "}\n";
        },
        /*keep=*/true, /*late=*/[](int n) { return n == 21; });
    // The time-out is only ever reached by the 21st question, whose reply
    // the server holds until the client has hung up: a loaded machine may be
    // slow to answer the others, never too slow for this one.
    MachineSystemServices system(server.path(), 2s);
    // Twenty questions; a mismatch here means the client mixed up replies, and the count below
    // would show whether it reconnected.
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(system.thermalState(), i % 4);
    EXPECT_EQ(server.connections(), 1);

    EXPECT_EQ(system.thermalState(), 0) << "timed out: read as absent";
    // The late reply to the 21st question goes to a connection already given
    // up; the 22nd question gets its own answer on a new one.
    EXPECT_EQ(system.thermalState(), 22 % 4);
    EXPECT_EQ(server.connections(), 2);
}

TEST(MachineSystemServices, ALongReplyWithoutALineEndIsRefused) {
    // 2 << 20 is 2 MiB of text with no newline, after which the connection closes, since keep is
    // off.
    LineServer server([](const std::string&) { return std::string(2 << 20, 'x'); });
    EXPECT_EQ(machine::exchangeLine(server.path(), "{}", 2s), std::nullopt);
}

TEST(SystemServices, TheProvidingPowerSourceIsTheBatteryOnlyWhileItSaysSo) {
    struct Case {
        const char* what;
        std::optional<std::vector<Json>> sources;
        std::optional<std::string> providing;
    };
    const Json battery{{"Type", "InternalBattery"}, {"Power Source State", "Battery Power"}};
    const Json charging{{"Type", "InternalBattery"}, {"Power Source State", "AC Power"}};
    const Json ups{{"Type", "UPS"}, {"Power Source State", "Battery Power"}};
    // Only an internal battery on battery power counts; null entries are skipped, and no list at
    // all stays absent rather than falling back to AC.
    const Case cases[] = {
        {"no snapshot", std::nullopt, std::nullopt},
        {"no sources (a desktop)", std::vector<Json>{}, "AC Power"},
        {"a battery on its own power", std::vector<Json>{nullptr, battery}, "Battery Power"},
        {"a battery on the adapter", std::vector<Json>{charging}, "AC Power"},
        {"another kind of source on battery", std::vector<Json>{ups}, "AC Power"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystemServices system;
        system.setPowerSources(c.sources);
        EXPECT_EQ(system.providingPowerSourceType(), c.providing);
    }
}

TEST(LogTool, TheEnvironmentChoosesTheToolElseTheSimulatedMachinesOwn) {
    // Unsets the variable first to learn the built-in path; an empty value must count as unset and
    // give that path back.
    ScopedEnvironment tool("ZEL_LOG_TOOL", std::nullopt);
    const std::string built = logToolPath();
    EXPECT_EQ(std::filesystem::path(built).filename(), "zel-log");
    tool.set("/usr/local/bin/other-log");
    EXPECT_EQ(logToolPath(), "/usr/local/bin/other-log");
    tool.set("");
    EXPECT_EQ(logToolPath(), built);
}

// A refusal is an answer; silence is not, and a question left waiting on it
// ends at once when the owner closes the services, from another thread,
// without waiting for its turn. Nothing is asked after that.
TEST(MachineSystemServices, SilenceIsCountedAndCloseEndsTheQuestionUnderWay) {
    // A refusal is an answer: the count stays 0 even though the value is absent.
    LineServer refusing([](const std::string&) { return std::string(R"({"ok":false,"error":"no"})" "\n"); });
    MachineSystemServices answered(refusing.path(), 10s);
    EXPECT_EQ(answered.sysctlInt64("hw.memsize"), std::nullopt);
    EXPECT_EQ(answered.unansweredQuestions(), 0u);

    LineServer silent([](const std::string&) { return std::nullopt; }, /*keep=*/true);
    MachineSystemServices system(silent.path(), std::chrono::minutes(2));
    // The question runs on another thread and could wait two minutes; the loop below waits until
    // the server has seen it, so close() ends a question that is under way.
    auto question = std::async(std::launch::async, [&] { return system.sysctlInt64("hw.memsize"); });
    for (int waited = 0; silent.requests() == 0 && waited < 30000; waited += 5) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(silent.requests(), 1);
    system.close();
    // Only a hang fails this: the question's own time limit is four times as long.
    ASSERT_EQ(question.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(question.get(), std::nullopt);
    EXPECT_EQ(system.thermalState(), 0);
    // Two: the question that close() ended, and the thermal question asked after close. The server
    // still saw only one connection, so the later question never reached it.
    EXPECT_EQ(system.unansweredQuestions(), 2u);
    EXPECT_EQ(silent.connections(), 1);
}

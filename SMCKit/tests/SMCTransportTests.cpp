#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "SMCKit/SMC.h"
#include "SMCKit/testing/FakeSMC.h"
#include "SMCKit/tests/SMCErrorCapture.h"

using namespace zel;
using zel::smctest::errorOf;
namespace fs = std::filesystem;

namespace {

// How the test service treats one request.
enum class Answer { serve, closeAfterRequest, halfAnswerThenClose, silent };

int listenAt(const std::string& path, bool listening = true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    if (listening && ::listen(fd, 8) != 0) throw std::runtime_error("listen");
    return fd;
}

bool readExactly(int fd, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// An SMC service on a Unix socket that answers from a FakeSMC, one
// connection at a time, with a chosen misbehaviour per request.
class TestService {
public:
    TestService(std::string path, FakeSMC fake, std::function<Answer(int request)> policy)
        : fake_(std::move(fake)), policy_(std::move(policy)), fd_(listenAt(path)) {
        thread_ = std::thread([this] { run(); });
    }
    ~TestService() {
        ::shutdown(fd_, SHUT_RDWR);
        if (int client = client_.load(); client >= 0) ::shutdown(client, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int connections() const { return connections_; }

private:
    void run() {
        int request = 0;
        for (;;) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            client_ = client;
            ++connections_;
            SMCBlock in{};
            while (readExactly(client, in.data(), in.size())) {
                const Answer answer = policy_(request++);
                if (answer == Answer::closeAfterRequest) break;
                if (answer == Answer::silent) {
                    uint8_t ignored;
                    ::recv(client, &ignored, 1, 0);  // until the caller gives up
                    break;
                }
                SMCBlock out{};
                fake_.answer(in, out);
                const size_t length = answer == Answer::halfAnswerThenClose ? 40 : out.size();
                // A caller gone before its answer still had the calls it
                // sent before it went carried out, as the machine's does.
                ::send(client, out.data(), length, MSG_NOSIGNAL);
                if (answer == Answer::halfAnswerThenClose) break;
            }
            client_ = -1;
            ::close(client);
        }
    }

    FakeSMC fake_;
    std::function<Answer(int)> policy_;
    int fd_;
    std::atomic<int> connections_{0};
    std::atomic<int> client_{-1};
    std::thread thread_;
};

struct SocketTransportTest : ::testing::Test {
    const zel::testing::TempFolder dir{"smc", zel::testing::socketParent};
    const std::string socketPath = (dir / "smc.sock").string();
    const zel::testing::ScopedEnvironment machineDir{"ZEL_MACHINE_DIR", dir.path().string()};
    FakeSMC fake;

    void SetUp() override {
        fake.addKey("F0Ac", "flt ", {0x00, 0x00, 0xFA, 0x44}).addKey("F0Tg", "flt ", {0, 0, 0, 0});
    }
};

}  // namespace

TEST_F(SocketTransportTest, ManyCallsTravelOverOneConnectionToTheMachineSocket) {
    TestService service(socketPath, fake, [](int) { return Answer::serve; });
    SMC smc;  // finds the service through ZEL_MACHINE_DIR
    EXPECT_EQ(smc.number("F0Ac"), 2000.0);
    smc.write("F0Tg", std::vector<uint8_t>{0x00, 0x00, 0x96, 0x44});
    EXPECT_EQ(smc.number("F0Tg"), 1200.0);
    EXPECT_EQ(smc.keyType("F0Tg"), "flt ");
    EXPECT_EQ(fake.callCount(), 5u);
    EXPECT_EQ(service.connections(), 1);
}

TEST_F(SocketTransportTest, OpeningFailuresNameTheirCause) {
    // No socket file at all.
    EXPECT_EQ(errorOf([] { SMC smc; }), SMCError::serviceNotFound());
    EXPECT_EQ(errorOf([&] { SocketSMCTransport::open((dir / "missing" / "smc.sock").string()); }),
              SMCError::serviceNotFound());

    // A socket file nobody accepts on.
    int fd = listenAt(socketPath, false);
    const SMCError refused = errorOf([] { SMC smc; });
    EXPECT_EQ(refused, SMCError::openFailed(SMCStatus::notResponding));
    EXPECT_EQ(refused.description(), "IOServiceOpen failed: 0xe00002ed");
    ::close(fd);

    EXPECT_EQ(errorOf([&] { SocketSMCTransport::open("/tmp/" + std::string(200, 'x')); }),
              SMCError::openFailed(SMCStatus::badArgument));
}

TEST_F(SocketTransportTest, BrokenExchangesFailTheCallAndTheNextCallReconnects) {
    struct Case {
        Answer answer;
        int32_t status;
    };
    const Case cases[] = {
        {Answer::closeAfterRequest, SMCStatus::notOpen},
        {Answer::halfAnswerThenClose, SMCStatus::notOpen},
    };
    for (const auto& c : cases) {
        fs::remove(socketPath);
        // The first request breaks; everything after it is served.
        TestService service(socketPath, fake, [&](int request) { return request == 0 ? c.answer : Answer::serve; });
        SMC smc;
        const SMCError e = errorOf([&] { smc.read("F0Ac"); });
        EXPECT_EQ(e, SMCError::callFailed(c.status));
        EXPECT_EQ(smc.number("F0Ac"), 2000.0);
        EXPECT_EQ(service.connections(), 2);
    }
}

TEST_F(SocketTransportTest, ServiceGoneAfterOpeningFailsCallsUntilItReturns) {
    auto service = std::make_unique<TestService>(socketPath, fake, [](int) { return Answer::serve; });
    SMC smc;
    EXPECT_EQ(smc.number("F0Ac"), 2000.0);
    service.reset();
    fs::remove(socketPath);

    EXPECT_EQ(errorOf([&] { smc.read("F0Ac"); }).kind(), SMCError::Kind::callFailed);
    EXPECT_EQ(errorOf([&] { smc.read("F0Ac"); }), SMCError::callFailed(SMCStatus::noDevice));

    service = std::make_unique<TestService>(socketPath, fake, [](int) { return Answer::serve; });
    EXPECT_EQ(smc.number("F0Ac"), 2000.0);
}

TEST_F(SocketTransportTest, AServiceThatNeverAnswersTimesOut) {
    TestService service(socketPath, fake, [](int) { return Answer::silent; });
    SMC smc(SocketSMCTransport::open(socketPath, std::chrono::milliseconds(50)));
    EXPECT_EQ(errorOf([&] { smc.keyInfo(*SMCKeyCode::fromText("F0Ac")); }), SMCError::callFailed(SMCStatus::timeout));
}

// A call that timed out was sent, and an SMC that answers late still carries
// it out: nothing more is sent until its answer is in, so calls take effect
// in the order they were made, on the same connection, in step.
TEST_F(SocketTransportTest, ACallThatTimedOutIsAnsweredBeforeAnotherIsSent) {
    std::promise<void> release;
    const auto released = release.get_future().share();
    std::atomic<int> seen{0};
    TestService service(socketPath, fake, [&](int request) {
        ++seen;
        if (request == 0) released.wait();
        return Answer::serve;
    });
    SMC smc(SocketSMCTransport::open(socketPath, std::chrono::milliseconds(50)));
    EXPECT_EQ(errorOf([&] { smc.keyInfo(*SMCKeyCode::fromText("F0Ac")); }), SMCError::callFailed(SMCStatus::timeout));
    EXPECT_EQ(errorOf([&] { smc.keyInfo(*SMCKeyCode::fromText("F0Tg")); }), SMCError::callFailed(SMCStatus::timeout));
    EXPECT_EQ(seen, 1) << "a call was sent while the one before it could still be carried out";

    release.set_value();
    // Each call still has its 50 ms, the late answer read within them: on a
    // loaded machine one may run out again, and what it leaves unread is owed
    // in turn. Asked until answered, every answer must be the one asked for.
    auto answered = [&] {
        std::optional<double> value;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !value && std::chrono::steady_clock::now() < until;)
            value = smc.number("F0Ac");
        return value;
    };
    EXPECT_EQ(answered(), 2000.0);
    EXPECT_EQ(answered(), 2000.0);
    EXPECT_EQ(service.connections(), 1);
}

// The last calls before a process ends: the call waiting on an SMC that
// does not answer gives up at the deadline, however long its own limit, and
// a call made after it is sent all the same, behind it on the one
// connection, so that the SMC carries both out in order once it answers,
// though their caller has gone by then.
TEST_F(SocketTransportTest, AtTheEndCallsGoOutBehindAnUnansweredOneAndAreCarriedOut) {
    std::promise<void> asked, release;
    const auto released = release.get_future().share();
    TestService service(socketPath, fake, [&](int request) {
        if (request == 1) {
            asked.set_value();
            released.wait();
        }
        return Answer::serve;
    });
    {
        SMC smc(SocketSMCTransport::open(socketPath, std::chrono::minutes(2)));
        ASSERT_EQ(smc.keyType("F0Tg"), "flt ");  // known before the SMC stopped answering
        auto underWay = std::async(std::launch::async, [&] { return errorOf([&] { smc.read("F0Ac"); }); });
        asked.get_future().wait();
        smc.lastCallsBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        // Only a hang fails this: the call's own limit is twenty times as long.
        ASSERT_EQ(underWay.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(underWay.get(), SMCError::callFailed(SMCStatus::timeout));
        EXPECT_EQ(errorOf([&] { smc.write("F0Tg", std::vector<uint8_t>{0x00, 0x80, 0x3B, 0x45}); }),
                  SMCError::callFailed(SMCStatus::timeout));
    }
    release.set_value();
    SMC later(SocketSMCTransport::open(socketPath, std::chrono::minutes(2)));
    EXPECT_EQ(later.number("F0Tg"), 3000.0);
    EXPECT_EQ(service.connections(), 2);
}

// An owner going away ends a call that waits on an SMC that does not answer
// at once, from another thread and without the lock the call holds, and no
// call connects again after it. Both count as calls without an answer.
TEST_F(SocketTransportTest, CloseEndsTheCallUnderWayAndEveryLaterOne) {
    std::promise<void> asked;
    TestService service(socketPath, fake, [&](int request) {
        if (request == 0) asked.set_value();
        return Answer::silent;
    });
    SMC smc(SocketSMCTransport::open(socketPath, std::chrono::minutes(2)));
    auto call = std::async(std::launch::async, [&] { return errorOf([&] { smc.read("F0Ac"); }); });
    asked.get_future().wait();
    smc.close();
    // Only a hang fails this: the call's own time limit is four times as long.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(call.get(), SMCError::callFailed(SMCStatus::notOpen));
    EXPECT_EQ(errorOf([&] { smc.read("F0Ac"); }), SMCError::callFailed(SMCStatus::notOpen));
    EXPECT_EQ(smc.unansweredCalls(), 2u);
    EXPECT_EQ(service.connections(), 1);
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/IPC/ClientConnection.h"
#include "Platform/IPC/FrameCodec.h"
#include "Platform/IPC/Listener.h"
#include "Platform/IPC/tests/IpcTestSupport.h"
#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"

using namespace zel;
using namespace zel::ipc;
using namespace zel::ipc::test;
namespace fs = std::filesystem;

namespace {

// A plain socket, for clients that break the protocol.
class RawClient {
public:
    explicit RawClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(fd_); }
    int fd() const { return fd_; }
    bool connected() const { return connected_; }
    void send(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void endOutput() { ::shutdown(fd_, SHUT_WR); }
    // Reads the service's greeting, after which a client may write.
    ::testing::AssertionResult admitted() {
        uint8_t prefix[frameLengthBytes];
        if (!readAll(prefix, sizeof prefix)) return ::testing::AssertionFailure() << "no greeting";
        std::vector<uint8_t> body(bodyLength(prefix));
        if (!readAll(body.data(), body.size())) return ::testing::AssertionFailure() << "greeting cut off";
        const DecodedFrame d = decodeFrameBody(body);
        if (!d.frame || d.frame->kind != FrameKind::admitted) return ::testing::AssertionFailure() << "not a greeting";
        return ::testing::AssertionSuccess();
    }
    bool readAll(uint8_t* into, size_t size) {
        while (size > 0) {
            const ssize_t n = ::recv(fd_, into, size, 0);
            if (n <= 0) return false;
            into += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    // True once the other side has closed (within the receive time limit).
    bool closedByPeer() {
        uint8_t b;
        for (;;) {
            ssize_t n = ::recv(fd_, &b, 1, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

// A service at `path` that takes no connects (as a stopped one), its listen
// queue filled by connects that would not wait until the kernel refused one.
struct FullListenQueue {
    int service = -1;
    std::vector<int> queued;

    explicit FullListenQueue(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        service = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(service, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(service, 0), 0);
        for (;;) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                EXPECT_EQ(errno, EAGAIN);
                ::close(fd);
                break;
            }
            queued.push_back(fd);
        }
    }
    ~FullListenQueue() { close(); }
    // Ends the service: a connect still waiting for a place is refused.
    void close() {
        for (int fd : queued) ::close(fd);
        queued.clear();
        if (service >= 0) ::close(std::exchange(service, -1));
    }
};

Dictionary dict(std::string key, Value value) {
    Dictionary d;
    d.set(std::move(key), std::move(value));
    return d;
}

// An echo service on an Asio loop of its own thread. Whatever it sees is
// posted to `here`, the test thread's loop, so the test reads it without locks.
struct IpcConnectionTest : ::testing::Test {
    enum class Policy { accept, refuse, hold };

    rt::VirtualLoop here;
    const zel::testing::TempFolder dir{"ipc", zel::testing::socketParent};
    const std::string path = (dir / "services" / "echo.sock").string();

    // Seen by the server, in order; test thread only.
    std::vector<Message> serverMessages;
    std::vector<ConnectionError> serverErrors;
    std::vector<PeerCredentials> peers;

    std::atomic<Policy> policy{Policy::accept};
    rt::AsioLoop server;
    std::thread serverThread;
    std::unique_ptr<Listener> listener;       // server thread once running
    std::vector<ServerConnection> accepted;  // server thread
    std::vector<ServerConnection> held;      // server thread

    void TearDown() override {
        if (serverThread.joinable()) {
            server.post([this] {
                for (auto& c : accepted) c.cancel();
                for (auto& c : held) c.cancel();
                accepted.clear();
                held.clear();
                listener.reset();
                server.stop();
            });
            serverThread.join();
        }
    }

    void startServer(ConnectionLimits limits = {}) {
        listener = std::make_unique<Listener>(server, path, [this](ServerConnection c) { onAccept(c); }, limits);
        serverThread = std::thread([this] { server.run(); });
    }

    // On the server thread.
    void onAccept(ServerConnection c) {
        const Policy now = policy.load();
        here.post([this, peer = c.peer()] { peers.push_back(peer); });
        c.setMessageHandler([this, c](Message m) mutable {
            const Dictionary& d = m.dictionary();
            here.post([this, m] { serverMessages.push_back(m); });
            if (d.getBool("cancelMe")) return c.cancel();
            if (d.getBool("noReply")) return;
            if (d.getBool("notifyMe")) c.send(dict("note", uint64_t{1}));
            if (auto reply = m.createReply()) {
                reply->dictionary.set("echo", d);
                c.send(*reply);
            }
        });
        c.setErrorHandler([this](const ConnectionError& e) { here.post([this, e] { serverErrors.push_back(e); }); });
        switch (now) {
        case Policy::accept:
            accepted.push_back(c);
            c.resume();
            break;
        case Policy::refuse:
            c.cancel();
            break;
        case Policy::hold:
            held.push_back(c);
            break;
        }
    }

    bool waitFor(const std::function<bool()>& done) { return here.runUntil(done, std::chrono::seconds(10)); }

    std::unique_ptr<ClientConnection> client(uid_t expectedUid = ::getuid()) {
        auto c = std::make_unique<ClientConnection>(path, expectedUid, here);
        c->resume();
        return c;
    }

    std::optional<ReplyResult> request(ClientConnection& c, const Dictionary& d) {
        std::optional<ReplyResult> result;
        c.send(d, [&](ReplyResult r) { result = std::move(r); });
        if (!waitFor([&] { return result.has_value(); })) return std::nullopt;
        return result;
    }

    // The error a request that must fail ends with.
    ConnectionError requestError(ClientConnection& c, const Dictionary& d) {
        auto r = request(c, d);
        if (!r || !std::holds_alternative<ConnectionError>(*r)) {
            ADD_FAILURE() << "the request did not fail";
            return {};
        }
        return std::get<ConnectionError>(*r);
    }

    // The error events of `c`, as they come.
    std::shared_ptr<std::vector<ConnectionError>> errorsOf(ClientConnection& c) {
        auto errors = std::make_shared<std::vector<ConnectionError>>();
        c.setErrorHandler([errors](const ConnectionError& e) { errors->push_back(e); });
        return errors;
    }

    // The echo of `d` through `c`, or a failure.
    ::testing::AssertionResult echoes(ClientConnection& c, const Dictionary& d) {
        auto r = request(c, d);
        if (!r) return ::testing::AssertionFailure() << "no reply";
        if (auto* e = std::get_if<ConnectionError>(&*r)) return ::testing::AssertionFailure() << e->reason;
        const Dictionary* echo = std::get<Dictionary>(*r).getDictionary("echo");
        if (!echo || !identical(*echo, d)) return ::testing::AssertionFailure() << "echo differs";
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST_F(IpcConnectionTest, RequestsRoundTripEveryTypeAndOneWayMessagesGetNoReply) {
    startServer();
    auto c = client();
    std::vector<std::string> events;
    c->setMessageHandler([&](Message m) { events.push_back("message " + std::to_string(m.dictionary().getUInt64("note"))); });

    c->send(dict("ping", true));
    EXPECT_TRUE(echoes(*c, everyType()));

    std::optional<ReplyResult> reply;
    c->send(dict("notifyMe", true), [&](ReplyResult r) {
        events.push_back("reply");
        reply = std::move(r);
    });
    ASSERT_TRUE(waitFor([&] { return reply.has_value(); }));
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == 3; }));

    EXPECT_FALSE(serverMessages[0].expectsReply());
    EXPECT_FALSE(serverMessages[0].createReply().has_value());
    EXPECT_TRUE(serverMessages[1].expectsReply());
    EXPECT_TRUE(identical(serverMessages[1].dictionary(), everyType()));
    // The service's one-way message came before its reply, and nothing answered the plain ping.
    EXPECT_EQ(events, (std::vector<std::string>{"message 1", "reply"}));
}

TEST_F(IpcConnectionTest, MessagesArriveWholeAndInOrder) {
    startServer();
    auto c = client();
    constexpr uint64_t count = 500;
    const std::string padding(3000, 'p');  // frames straddle the reads
    for (uint64_t n = 0; n < count; ++n) {
        Dictionary d;
        d.setUInt64("n", n).setString("padding", padding);
        c->send(d);
    }
    EXPECT_TRUE(echoes(*c, dict("last", true)));
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == count + 1; }));
    for (uint64_t n = 0; n < count; ++n) {
        EXPECT_EQ(serverMessages[n].dictionary().getUInt64("n"), n);
        EXPECT_EQ(serverMessages[n].dictionary().getString("padding"), padding);
    }
}

TEST_F(IpcConnectionTest, PeerCredentialsAreTakenAtAccept) {
    startServer();
    auto c = client();
    EXPECT_TRUE(echoes(*c, dict("hello", true)));
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].pid, ::getpid());
    EXPECT_EQ(peers[0].uid, ::getuid());
    EXPECT_EQ(peers[0].gid, ::getgid());
    EXPECT_EQ(peers[0].executablePath, fs::read_symlink("/proc/self/exe").string());
}

// Any process holding the socket can write to it; each message says which
// one did, and a frame written partly by another process counts as its.
TEST_F(IpcConnectionTest, EachMessageSaysWhoWroteIt) {
    startServer();
    RawClient raw(path);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.admitted());
    const auto frame = [](const char* key) { return encodeFrame(Frame{FrameKind::message, 0, dict(key, true)}); };
    // Writes `bytes` from a child process that shares the socket; its pid.
    const auto fromChild = [&](const std::vector<uint8_t>& bytes) {
        const pid_t child = ::fork();
        if (child == 0) {
            const bool ok = ::send(raw.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return child;
    };

    raw.send(frame("mine"));
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == 1; }));
    const pid_t child = fromChild(frame("child"));
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == 2; }));
    auto split = frame("split");
    const std::vector<uint8_t> head(split.begin(), split.begin() + 6), tail(split.begin() + 6, split.end());
    raw.send(head);
    const pid_t secondChild = fromChild(tail);
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == 3; }));
    raw.send(frame("mineAgain"));
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == 4; }));

    using Origin = MessageSender::Origin;
    const MessageSender me{Origin::peer, ::getpid(), ::getuid(), ::getgid()};
    EXPECT_EQ(serverMessages[0].sender(), me);
    EXPECT_EQ(serverMessages[1].sender(), (MessageSender{Origin::otherProcess, child, ::getuid(), ::getgid()}));
    EXPECT_EQ(serverMessages[2].sender(), (MessageSender{Origin::otherProcess, secondChild, ::getuid(), ::getgid()}));
    EXPECT_EQ(serverMessages[3].sender(), me);
}

TEST_F(IpcConnectionTest, ThePeerAsItIsNowIsThereOnlyWhileItRuns) {
    startServer();
    auto c = client();
    ASSERT_TRUE(echoes(*c, dict("hello", true)));
    // A client process that connects and ends.
    const pid_t child = ::fork();
    if (child == 0) {
        RawClient raw(path);
        ::_exit(raw.connected() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(waitFor([&] { return peers.size() == 2; }));

    std::optional<std::optional<PeerCredentials>> mine, gone;
    server.post([this, &mine, &gone] {
        auto first = accepted.at(0).peerNow(), second = accepted.at(1).peerNow();
        here.post([&mine, &gone, first, second] {
            mine = first;
            gone = second;
        });
    });
    ASSERT_TRUE(waitFor([&] { return mine.has_value(); }));
    ASSERT_TRUE(mine->has_value());
    EXPECT_EQ((*mine)->executablePath, peers[0].executablePath);
    EXPECT_EQ((*mine)->executableInode, peers[0].executableInode);
    EXPECT_NE(peers[0].executableInode, 0u);
    EXPECT_FALSE(gone->has_value());
}

// A client that floods gets a few frames handled per turn; another's message
// is handled long before the flood is through.
TEST_F(IpcConnectionTest, AFloodOnOneConnectionDoesNotHoldUpAnother) {
    startServer();
    RawClient flood(path), other(path);
    ASSERT_TRUE(flood.connected() && other.connected());
    ASSERT_TRUE(flood.admitted() && other.admitted());
    constexpr int floodSize = 2000;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < floodSize; ++i) {
        const auto f = encodeFrame(Frame{FrameKind::message, 0, dict("n", uint64_t(i))});
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    // Both wait for the service at once, the flood first.
    std::promise<void> written;
    server.post([&written] { written.get_future().wait(); });
    flood.send(bytes);
    other.send(encodeFrame(Frame{FrameKind::message, 0, dict("other", true)}));
    written.set_value();
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == floodSize + 1; }));
    size_t position = 0;
    while (!serverMessages[position].dictionary().contains("other")) ++position;
    EXPECT_LT(position, 100u);
}

TEST_F(IpcConnectionTest, AListenersOwnFrameLimitBoundsWhatAClientCanMakeItHold) {
    ConnectionLimits small;
    small.frames.maxBodyBytes = 256;
    startServer(small);
    auto healthy = client();
    ASSERT_TRUE(echoes(*healthy, dict("small", true)));

    RawClient raw(path);
    ASSERT_TRUE(raw.admitted());
    // Only the announcement of a long frame arrives: refused without waiting for its body.
    raw.send(Body().u32(257).bytes);
    EXPECT_TRUE(raw.closedByPeer());
    ASSERT_TRUE(waitFor([&] { return serverErrors.size() == 1; }));
    EXPECT_EQ(serverErrors[0].reason, "malformed frame: frame too large");
    EXPECT_TRUE(echoes(*healthy, dict("still", true)));
}

TEST_F(IpcConnectionTest, NothingIsReadBeforeTheOwnerLetsTheConnectionIn) {
    startServer();

    // Refused: the client learns it, and what it sent is never delivered.
    policy = Policy::refuse;
    auto refused = client();
    auto refusedErrors = errorsOf(*refused);
    refused->send(dict("sneaky", true));
    requestError(*refused, dict("sneaky", true));
    ASSERT_TRUE(waitFor([&] { return refusedErrors->size() == 1; }));

    // Held: sent, but not read until the owner resumes it.
    policy = Policy::hold;
    auto waiting = client();
    waiting->send(dict("early", true));
    ASSERT_TRUE(waitFor([&] { return peers.size() == 2; }));

    policy = Policy::accept;
    auto other = client();
    EXPECT_TRUE(echoes(*other, dict("other", true)));
    ASSERT_EQ(serverMessages.size(), 1u);
    EXPECT_TRUE(serverMessages[0].dictionary().getBool("other"));

    // A client that writes before it is let in (it may have been another
    // program then) has its connection ended unread.
    policy = Policy::hold;
    RawClient hasty(path);
    hasty.send(encodeFrame(Frame{FrameKind::message, 0, dict("hasty", true)}));
    ASSERT_TRUE(waitFor([&] { return peers.size() == 4; }));

    server.post([this] {
        for (auto& c : held) c.resume();
    });
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == 2; }));
    EXPECT_TRUE(serverMessages[1].dictionary().getBool("early"));
    EXPECT_EQ(refusedErrors->size(), 1u);
    EXPECT_TRUE(hasty.closedByPeer());
    ASSERT_TRUE(waitFor([&] { return serverErrors.size() == 1; }));
    EXPECT_EQ(serverErrors[0].reason, "the peer wrote before it was admitted");
    EXPECT_EQ(serverMessages.size(), 2u);
}

TEST_F(IpcConnectionTest, MalformedInputClosesOnlyThatConnection) {
    startServer();
    auto healthy = client();
    ASSERT_TRUE(echoes(*healthy, dict("before", true)));

    FrameLimits loose;
    loose.maxDepth = loose.maxElements = 1 << 20;
    Value deep = Array{};
    for (int i = 0; i < 40; ++i) deep = Array{deep};
    const std::vector<uint8_t> tooDeep = encodeFrame(Frame{FrameKind::message, 0, dict("deep", deep)}, loose);
    const std::vector<uint8_t> tooMany =
        encodeFrame(Frame{FrameKind::message, 0, dict("many", Array(FrameLimits{}.maxElements, Value(true)))}, loose);
    std::vector<uint8_t> partial = encodeFrame(Frame{FrameKind::message, 0, dict("cut", true)});
    partial.resize(partial.size() - 3);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool endStream;
        ConnectionError::Kind kind;
    };
    const Case cases[] = {
        {"oversized", Body().u32(64u << 20).bytes, false, ConnectionError::Kind::invalid},
        {"too deep", tooDeep, false, ConnectionError::Kind::invalid},
        {"too many elements", tooMany, false, ConnectionError::Kind::invalid},
        {"value cut off", Body::message(1).key("s").u8(5).u32(100).u8('x').frame(), false,
         ConnectionError::Kind::invalid},
        {"unknown tag", Body::message(1).key("x").u8(42).u64(0).frame(), false, ConnectionError::Kind::invalid},
        {"stream ends inside a frame", partial, true, ConnectionError::Kind::interrupted},
    };
    for (const auto& c : cases) {
        const size_t errorsBefore = serverErrors.size();
        RawClient raw(path);
        ASSERT_TRUE(raw.connected()) << c.name;
        ASSERT_TRUE(raw.admitted()) << c.name;
        raw.send(c.bytes);
        if (c.endStream) raw.endOutput();
        EXPECT_TRUE(raw.closedByPeer()) << c.name;
        ASSERT_TRUE(waitFor([&] { return serverErrors.size() == errorsBefore + 1; })) << c.name;
        EXPECT_EQ(serverErrors.back().kind, c.kind) << c.name << ": " << serverErrors.back().reason;
        EXPECT_TRUE(echoes(*healthy, dict("after", c.name))) << c.name;
    }
    for (const auto& m : serverMessages) EXPECT_FALSE(m.dictionary().contains("cut"));
}

TEST_F(IpcConnectionTest, PeerGoingAwayIsReportedOnBothSides) {
    startServer();

    // The client goes: the service hears of it.
    auto leaving = client();
    ASSERT_TRUE(echoes(*leaving, dict("hi", true)));
    leaving.reset();
    ASSERT_TRUE(waitFor([&] { return serverErrors.size() == 1; }));
    EXPECT_EQ(serverErrors[0].kind, ConnectionError::Kind::interrupted);

    // The service drops the client: an outstanding request fails and the
    // error event comes once.
    auto dropped = client();
    auto errors = errorsOf(*dropped);
    EXPECT_EQ(requestError(*dropped, dict("cancelMe", true)).kind, ConnectionError::Kind::interrupted);
    ASSERT_TRUE(waitFor([&] { return errors->size() == 1; }));
    EXPECT_EQ(errors->at(0).kind, ConnectionError::Kind::interrupted);

    // Afterwards a request fails at once with the same error, and a one-way
    // message goes nowhere.
    dropped->send(dict("lost", true));
    EXPECT_EQ(requestError(*dropped, dict("late", true)).reason, errors->at(0).reason);
    here.runUntilIdle();
    EXPECT_EQ(errors->size(), 1u);
}

TEST_F(IpcConnectionTest, CancelledClientHearsNothingMoreButItsRepliesComplete) {
    startServer();
    auto c = client();
    auto errors = errorsOf(*c);
    ASSERT_TRUE(echoes(*c, dict("one", true)));

    std::optional<ReplyResult> result;
    c->send(dict("noReply", true), [&](ReplyResult r) { result = std::move(r); });
    c->cancel();
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(std::holds_alternative<ConnectionError>(*result));
    EXPECT_EQ(std::get<ConnectionError>(*result).kind, ConnectionError::Kind::invalid);
    here.runUntilIdle();
    EXPECT_TRUE(errors->empty());
}

TEST_F(IpcConnectionTest, ClientRefusesAServiceRunByAnotherUser) {
    startServer();
    auto c = client(::getuid() + 1);
    auto errors = errorsOf(*c);
    const ConnectionError e = requestError(*c, dict("secret", true));
    EXPECT_EQ(e.kind, ConnectionError::Kind::invalid);
    EXPECT_NE(e.reason.find("runs as uid " + std::to_string(::getuid())), std::string::npos) << e.reason;
    ASSERT_TRUE(waitFor([&] { return errors->size() == 1; }));
    EXPECT_EQ(errors->at(0).reason, e.reason);

    auto good = client();
    EXPECT_TRUE(echoes(*good, dict("fine", true)));
    ASSERT_EQ(serverMessages.size(), 1u);
    EXPECT_TRUE(serverMessages[0].dictionary().getBool("fine"));
}

TEST_F(IpcConnectionTest, NoServiceEndsTheConnectionAsInvalid) {
    auto c = client();
    auto errors = errorsOf(*c);
    EXPECT_EQ(requestError(*c, dict("ping", true)).kind, ConnectionError::Kind::invalid);
    ASSERT_TRUE(waitFor([&] { return errors->size() == 1; }));
    EXPECT_EQ(errors->at(0).kind, ConnectionError::Kind::invalid);
}

// A service flooded with connects has its listen queue full for moments at
// a time; the kernel refuses a connect that would not wait. The client waits
// for a place instead, and is served once the service takes its queue.
TEST_F(IpcConnectionTest, AConnectFindingTheListenQueueFullWaitsForAPlace) {
    const FullListenQueue full(path);
    const int service = full.service;
    const std::vector<int>& queued = full.queued;

    auto c = client();
    auto errors = errorsOf(*c);
    c->send(dict("hello", true));
    // A moment later the service takes the queue: the connects before the
    // client's, then the client's, which it greets and reads one frame from.
    std::promise<std::optional<Frame>> received;
    std::thread taker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (size_t i = 0; i < queued.size(); ++i) ::close(::accept(service, nullptr, nullptr));
        pollfd waiting{service, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) != 1) {
            received.set_value(std::nullopt);
            return;
        }
        const int fd = ::accept(service, nullptr, nullptr);
        const auto greeting = encodeFrame(Frame{FrameKind::admitted, 0, {}});
        ::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        std::vector<uint8_t> bytes(frameLengthBytes);
        std::optional<Frame> frame;
        if (::recv(fd, bytes.data(), bytes.size(), MSG_WAITALL) == static_cast<ssize_t>(bytes.size())) {
            bytes.resize(bodyLength(bytes));
            if (::recv(fd, bytes.data(), bytes.size(), MSG_WAITALL) == static_cast<ssize_t>(bytes.size()))
                frame = decodeFrameBody(bytes).frame;
        }
        received.set_value(frame);
        ::close(fd);
    });
    auto future = received.get_future();
    const bool done = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    taker.join();
    ASSERT_TRUE(done);
    const auto frame = future.get();
    ASSERT_TRUE(frame) << (errors->empty() ? std::string("no frame") : errors->front().reason);
    EXPECT_TRUE(frame->body.getBool("hello"));
}

TEST_F(IpcConnectionTest, MessageOverTheLimitIsRefusedAtSendAndTheConnectionGoesOn) {
    startServer();
    auto c = client();
    EXPECT_THROW(c->send(dict("blob", Data(FrameLimits{}.maxBodyBytes))), FrameLimitExceeded);
    EXPECT_TRUE(echoes(*c, dict("small", true)));
}

TEST_F(IpcConnectionTest, ListenerOwnsItsSocketFile) {
    // The service folder comes from the machine directory.
    {
        const zel::testing::ScopedEnvironment machineDir("ZEL_MACHINE_DIR", dir.path().string());
        EXPECT_EQ(serviceSocketPath("com.brennick.Zel.Helper"),
                  (dir / "services" / "com.brennick.Zel.Helper.sock").string());
    }
    for (const char* bad : {"", "../x", "a/b", ".hidden"}) EXPECT_THROW(serviceSocketPath(bad), std::invalid_argument) << bad;

    rt::AsioLoop idle;
    // Something else at the path is left alone.
    const std::string file = (dir / "file.sock").string();
    { std::ofstream(file) << "keep"; }
    EXPECT_THROW(Listener(idle, file, [](ServerConnection) {}), std::system_error);
    EXPECT_TRUE(fs::is_regular_file(file));

    // A socket whose listener is gone is replaced; the listener's own is removed at the end.
    const std::string stale = (dir / "stale.sock").string();
    {
        RawClient probe(stale);  // fails: nothing there yet
        EXPECT_FALSE(probe.connected());
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    {
        Listener l(idle, stale, [](ServerConnection) {});
        EXPECT_TRUE(RawClient(stale).connected());
    }
    EXPECT_FALSE(fs::exists(stale));

    // So does one that takes no connects, its queue full (a stopped
    // service): it is told at once, not made to wait for a place that never
    // comes (the service's end lets a waiting check go, as a failure).
    {
        const std::string busy = (dir / "busy.sock").string();
        FullListenQueue full(busy);
        auto refused = std::async(std::launch::async, [&] {
            try {
                Listener(idle, busy, [](ServerConnection) {});
                return std::string("served");
            } catch (const std::system_error& e) {
                return std::string(e.code() == std::errc::address_in_use ? "refused" : e.what());
            }
        });
        const bool told = refused.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        full.close();
        EXPECT_TRUE(told) << "the new listener waited on the full queue";
        EXPECT_EQ(refused.get(), "refused");
    }

    // A live listener keeps its path.
    startServer();
    EXPECT_THROW(Listener(idle, path, [](ServerConnection) {}), std::system_error);
    auto c = client();
    EXPECT_TRUE(echoes(*c, dict("still", true)));
}

// A client that sends requests faster than it reads the replies is slowed
// down: nothing more is read from it while its replies back up. Only a
// client that takes none of them for the whole unread time is cut off.
TEST_F(IpcConnectionTest, AClientIsSlowedDownWhileItsRepliesBackUpAndCutOffOnlyWhenItStopsReading) {
    ConnectionLimits limits;
    limits.backlogBytes = 16 << 10;
    // Long beside any pause a loaded machine gives the reading thread, so
    // that only the client that never reads is cut off.
    limits.unreadTimeout = std::chrono::seconds(1);
    startServer(limits);
    // Each reply echoes the request: 10 MB in all, more than anyone would
    // let pile up for a client.
    Dictionary padded;
    padded.setString("padding", std::string(1000, 'p'));
    constexpr size_t count = 10000;
    const auto request = encodeFrame(Frame{FrameKind::request, 1, padded});
    std::vector<uint8_t> requests;
    for (size_t i = 0; i < count; ++i) requests.insert(requests.end(), request.begin(), request.end());

    RawClient fast(path);
    ASSERT_TRUE(fast.admitted());
    std::thread writer([&] {
        for (size_t at = 0; at < requests.size();) {
            const ssize_t n = ::send(fast.fd(), requests.data() + at, requests.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    });
    size_t replies = 0;
    for (; replies < count; ++replies) {
        uint8_t prefix[frameLengthBytes];
        if (!fast.readAll(prefix, sizeof prefix)) break;
        std::vector<uint8_t> body(bodyLength(prefix));
        if (!fast.readAll(body.data(), body.size())) break;
    }
    writer.join();
    EXPECT_EQ(replies, count);
    here.runUntilIdle();
    EXPECT_TRUE(serverErrors.empty()) << serverErrors.front().reason;

    // The same, never reading: once its replies fill what the socket holds,
    // the service stops reading from it, then cuts it off.
    RawClient deaf(path);
    ASSERT_TRUE(deaf.admitted());
    size_t written = 0;
    const int flags = ::fcntl(deaf.fd(), F_GETFL);
    ::fcntl(deaf.fd(), F_SETFL, flags | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serverErrors.empty() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::send(deaf.fd(), requests.data() + written % request.size(),
                                 request.size() - written % request.size(), MSG_NOSIGNAL);
        if (n > 0) written += static_cast<size_t>(n);
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
        here.runUntilIdle();
    }
    ASSERT_EQ(serverErrors.size(), 1u);
    EXPECT_EQ(serverErrors[0].reason, "the peer does not read its messages");
    EXPECT_LT(serverMessages.size(), count + written / request.size()) << "the service read on regardless";
}

// A frame must be whole within the frame time of its first byte; one sent
// in parts within that time is read as any other.
TEST_F(IpcConnectionTest, AFrameNotFinishedInTimeEndsItsConnection) {
    ConnectionLimits limits;
    limits.frameTimeout = std::chrono::seconds(1);
    startServer(limits);
    const auto frame = encodeFrame(Frame{FrameKind::message, 0, dict("slow", true)});
    const std::vector<uint8_t> head(frame.begin(), frame.begin() + 7), tail(frame.begin() + 7, frame.end());

    RawClient steady(path), stalled(path);
    ASSERT_TRUE(steady.admitted() && stalled.admitted());
    stalled.send(head);
    for (int i = 0; i < 3; ++i) {
        steady.send(head);
        // Long enough for the service to read the head alone, and far
        // inside the frame time however loaded the machine is.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        steady.send(tail);
    }
    EXPECT_TRUE(stalled.closedByPeer());
    ASSERT_TRUE(waitFor([&] { return serverErrors.size() == 1; }));
    EXPECT_EQ(serverErrors[0].reason, "a frame was not finished within 1 s");
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == 3; }));
    steady.send(encodeFrame(Frame{FrameKind::message, 0, dict("more", true)}));
    ASSERT_TRUE(waitFor([&] { return serverMessages.size() == 4; }));
    EXPECT_EQ(serverErrors.size(), 1u);
}

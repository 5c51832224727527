#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <latch>
#include <chrono>
#include <mutex>
#include <thread>

#include "HelperShared/HelperProtocol.h"
#include "Platform/IPC/Listener.h"
#include "Platform/Runtime/AsioLoop.h"
#include "Platform/Runtime/SyncWait.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Polling.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelCore/Helper/HelperClient.h"

using namespace zel;
using namespace std::chrono_literals;
namespace Key = HelperProtocol::Key;

namespace {

ipc::Dictionary dict(std::initializer_list<std::pair<std::string, ipc::Value>> entries) {
    ipc::Dictionary d;
    for (const auto& [key, value] : entries) d.set(key, value);
    return d;
}

const std::string statusText = R"({"version":4,"fans":[{"id":0,"mode":1,"targetRPM":3000,"actualRPM":2990}],"leaseActive":true})";

// A stand-in for the helper on real sockets, run by this test's own user: it
// records every message and answers "ping" and "controlStatus" the way it is
// told to.
class FakeHelper {
public:
    enum class Answer { normal, silent, late, empty, badJSON, statusAsNumber };

    explicit FakeHelper(std::string path) : path_(std::move(path)) {
        listener_ = std::make_unique<ipc::Listener>(loop_, path_, [this](ipc::ServerConnection c) { accept(c); });
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~FakeHelper() { stop(); }

    // Closes every connection and the socket: the helper went away.
    void stop() {
        if (!thread_.joinable()) return;
        loop_.post([this] {
            for (auto& c : connections_) c.cancel();
            connections_.clear();
            listener_.reset();
            loop_.stop();
        });
        thread_.join();
    }
    // Cancels the connections it has, keeping the socket.
    void dropConnections() {
        loop_.post([this] {
            for (auto& c : connections_) c.cancel();
            connections_.clear();
        });
    }

    std::atomic<Answer> answer{Answer::normal};
    // What a ping answer says of the client's right to change the fans;
    // absent: nothing, as from a helper that lets every client.
    std::atomic<int> mayChangeFans{-1};
    // Likewise whether the helper knows the machine yet.
    std::atomic<int> machineKnown{-1};
    // Answers held back (Answer::late) until the test lets them go, so
    // "late" never depends on how fast the machine is.
    std::atomic<int> lateAnswers{0};
    void releaseLateAnswers() {
        loop_.post([this] {
            for (auto& [c, r] : held_) {
                c.send(r);
                ++lateAnswers;
            }
            held_.clear();
        });
    }

    std::vector<ipc::Dictionary> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    size_t connectionCount() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    // The messages from the first one holding `key` on, once it has come.
    bool waitFor(std::string_view key) const {
        return zel::testing::eventually([&] {
            for (const auto& d : received())
                if (d.contains(key)) return true;
            return false;
        });
    }

private:
    void accept(ipc::ServerConnection c) {
        {
            std::lock_guard lock(mutex_);
            ++accepted_;
        }
        c.setMessageHandler([this, c](ipc::Message m) mutable { handle(c, m); });
        c.resume();
        connections_.push_back(c);
    }
    void handle(ipc::ServerConnection& c, const ipc::Message& m) {
        {
            std::lock_guard lock(mutex_);
            received_.push_back(m.dictionary());
        }
        auto reply = m.createReply();
        if (!reply) return;
        const auto& d = m.dictionary();
        switch (answer.load()) {
        case Answer::silent:
            return;
        case Answer::empty:
            break;
        case Answer::badJSON:
            reply->dictionary.setString(std::string(Key::statusJSON), "{\"version\":4}");
            break;
        case Answer::statusAsNumber:
            reply->dictionary.setUInt64(std::string(Key::statusJSON), 4);
            break;
        case Answer::normal:
        case Answer::late:
            if (d.getBool(Key::ping)) {
                reply->dictionary.setUInt64(std::string(Key::version), HelperProtocol::helperVersion);
                reply->dictionary.setBool(std::string(Key::usesFloat), true);
                if (mayChangeFans.load() >= 0)
                    reply->dictionary.setBool(std::string(Key::mayChangeFans), mayChangeFans.load() == 1);
                if (machineKnown.load() >= 0)
                    reply->dictionary.setBool(std::string(Key::machineKnown), machineKnown.load() == 1);
            }
            if (d.getBool(Key::controlStatus)) reply->dictionary.setString(std::string(Key::statusJSON), statusText);
            break;
        }
        if (answer.load() == Answer::late) {
            held_.emplace_back(c, *reply);
            return;
        }
        c.send(*reply);
    }

    std::string path_;
    rt::AsioLoop loop_;
    std::unique_ptr<ipc::Listener> listener_;
    std::vector<ipc::ServerConnection> connections_;  // server thread
    std::vector<std::pair<ipc::ServerConnection, ipc::Reply>> held_;  // server thread
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ipc::Dictionary> received_;
    size_t accepted_ = 0;
};

// Awaits one asynchronous status request; the parameters live in the
// coroutine's frame, the results in the caller's.
rt::Task<void> awaitStatus(HelperClient& client, double timeout, std::optional<HelperControlStatus>& result,
                           int& completions) {
    result = co_await client.controlStatus(std::nullopt, timeout);
    ++completions;
}

struct HelperClientFixture : ::testing::Test {
    const zel::testing::TempFolder dir{"helperclient", zel::testing::socketParent};
    const std::string path = (dir / "services" / "helper.sock").string();
    rt::VirtualLoop main;
    CapturingLogSink logged;
    DiagnosticLog log{logged.sink()};
    std::unique_ptr<FakeHelper> helper;
    std::unique_ptr<HelperClient> client;
    int interruptions = 0;

    void TearDown() override {
        client.reset();
        helper.reset();
    }
    HelperClient& start(uid_t helperUid = ::getuid()) {
        helper = std::make_unique<FakeHelper>(path);
        return makeClient(helperUid);
    }
    HelperClient& makeClient(uid_t helperUid = ::getuid()) {
        client = std::make_unique<HelperClient>(main, HelperClient::Options{path, helperUid}, log);
        client->setOnInterrupted([this] { ++interruptions; });
        return *client;
    }
    // Runs the main loop until the interruptions reach `count`, then what is left.
    bool interruptedTimes(int count) {
        const bool reached = main.runUntil([&] { return interruptions >= count; }, 10s);
        main.runUntilIdle();
        return reached && interruptions == count;
    }
};

TEST_F(HelperClientFixture, EachRequestIsOneMessageWithTheHelpersKeysAndTypes) {
    auto& c = start();
    ASSERT_EQ(c.ping(5), HelperProtocol::helperVersion);
    EXPECT_TRUE(c.isConnected());

    c.setFanRPM(-200, 0, false);
    c.setFanRPM(3000, 9, true);
    c.setFanRPM(3000, 10, true);  // no such fan: dropped
    c.setFanRPM(3000, -1, false);
    c.setT2Mode(true, 1, true);
    c.setT2Mode(false, 2, false);
    c.setT2Mode(true, 10, false);
    c.setTestMode(false);
    c.setForcedModes({});
    c.setForcedModes({true, false});
    c.releaseRemoteLease();
    c.setDebugOutput(true);
    c.recoverAutomatic();
    ASSERT_TRUE(helper->waitFor(Key::recoverAutomatic));

    using V = ipc::Value;
    const std::vector<ipc::Dictionary> expected = {
        dict({{"ping", true}}),
        dict({{"fanMinRPM", uint64_t{0}}, {"fanNumber", uint64_t{0}}}),
        dict({{"fanTargetRPM", uint64_t{3000}}, {"fanNumber", uint64_t{9}}}),
        dict({{"t2Mode", uint64_t{1}}, {"fanNumber", uint64_t{1}}, {"useLCMode", uint64_t{1}}}),
        dict({{"t2Mode", uint64_t{0}}, {"fanNumber", uint64_t{2}}, {"useLCMode", uint64_t{0}}}),
        dict({{"useTM", false}}),
        dict({{"fanForcedModesEnabled", V(ipc::Array{})}}),
        dict({{"fanForcedModesEnabled", V(ipc::Array{V(true), V(false)})}}),
        dict({{"remoteLease", uint64_t{0}}}),
        dict({{"debugOutputEnabled", true}}),
        dict({{"recoverAutomatic", true}}),
    };
    EXPECT_EQ(helper->received(), expected);
}

TEST_F(HelperClientFixture, OneWayMessagesNeedAConnectionMadeByARequest) {
    auto& c = start();
    c.setTestMode(true);  // before any request: dropped
    EXPECT_FALSE(c.isConnected());
    ASSERT_TRUE(c.connect());
    c.setTestMode(false);
    // Answered in order after the message, so the message has arrived before
    // the disconnect (a cancel does not wait for what is still in flight).
    ASSERT_TRUE(c.ping(5).has_value());
    c.disconnect();
    c.setTestMode(true);  // after disconnect: dropped again
    ASSERT_TRUE(c.ping(5).has_value());
    const auto received = helper->received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], dict({{"useTM", false}}));
    EXPECT_EQ(received[1], dict({{"ping", true}}));
    EXPECT_EQ(received[2], dict({{"ping", true}}));
    // disconnect() is not an interruption.
    main.runUntilIdle();
    EXPECT_EQ(interruptions, 0);
}

TEST_F(HelperClientFixture, StatusRepliesDecodeOrGiveNone) {
    auto& c = start();
    HelperControlStatus expected;
    expected.version = 4;
    expected.fans = {{0, 1.0, 3000.0, 2990.0}};
    expected.leaseActive = true;
    EXPECT_EQ(c.controlStatusNow(5), expected);
    EXPECT_EQ(rt::syncWait(main, c.controlStatus(std::nullopt, 5)), expected);

    const std::pair<FakeHelper::Answer, std::optional<uint64_t>> answers[] = {
        {FakeHelper::Answer::empty, 0},  // a ping reply without "version" reads as 0
        {FakeHelper::Answer::badJSON, 4},
        {FakeHelper::Answer::statusAsNumber, 4},
    };
    for (const auto& [answer, version] : answers) {
        helper->answer = answer;
        EXPECT_EQ(c.controlStatusNow(5), std::nullopt);
        EXPECT_EQ(rt::syncWait(main, c.controlStatus(15, 5)), std::nullopt);
        helper->answer = answer == FakeHelper::Answer::empty ? answer : FakeHelper::Answer::normal;
        EXPECT_EQ(c.ping(5), version);
    }
    EXPECT_EQ(interruptions, 0);
}

// The ping's answer says whether this user may change the fans and whether
// the helper knows the machine yet; the last answered one counts, a helper
// that does not say lets it and knows the machine, and a ping left
// unanswered changes nothing.
TEST_F(HelperClientFixture, ThePingSaysWhetherThisUserMayChangeTheFansAndWhetherTheMachineIsKnown) {
    auto& c = start();
    EXPECT_EQ(c.fanAccess(), (HelperFanAccess{true, true}));
    struct Case {
        int may, known;
        HelperFanAccess access;
    };
    const Case answers[] = {{0, 1, {false, true}},  {1, -1, {true, true}},  {0, 0, {false, false}},
                            {1, 1, {true, true}},   {0, -1, {false, true}}, {-1, -1, {true, true}}};
    for (const auto& [may, known, access] : answers) {
        helper->mayChangeFans = may;
        helper->machineKnown = known;
        ASSERT_TRUE(c.ping(5));
        EXPECT_EQ(c.fanAccess(), access) << may << " " << known;
    }
    helper->mayChangeFans = 0;
    helper->machineKnown = 0;
    ASSERT_TRUE(c.ping(5));
    helper->answer = FakeHelper::Answer::silent;
    helper->mayChangeFans = 1;
    helper->machineKnown = 1;
    EXPECT_FALSE(c.ping(0.2));
    EXPECT_EQ(c.fanAccess(), (HelperFanAccess{false, false}));
}

TEST_F(HelperClientFixture, AsynchronousStatusClampsTheLease) {
    auto& c = start();
    const std::pair<std::optional<int64_t>, std::optional<uint64_t>> cases[] = {
        {40, 15}, {-3, 0}, {7, 7}, {std::nullopt, std::nullopt},
    };
    for (const auto& [lease, sent] : cases) {
        ASSERT_TRUE(rt::syncWait(main, c.controlStatus(lease, 5)).has_value());
        const auto last = helper->received().back();
        EXPECT_TRUE(last.getBool(Key::controlStatus));
        if (sent) {
            const auto* value = last.find(Key::remoteLease);
            ASSERT_TRUE(value && value->is<uint64_t>());
            EXPECT_EQ(*value->as<uint64_t>(), *sent);
        } else {
            EXPECT_FALSE(last.contains(Key::remoteLease));
        }
    }
}

TEST_F(HelperClientFixture, RequestsWithoutAnAnswerTimeOutAndLateAnswersAreIgnored) {
    auto& c = start();
    helper->answer = FakeHelper::Answer::silent;
    EXPECT_EQ(c.ping(0.05), std::nullopt);
    EXPECT_EQ(c.controlStatusNow(0.05), std::nullopt);
    EXPECT_EQ(rt::syncWait(main, c.controlStatus(5, 0.05)), std::nullopt);

    // The answer comes only after the 0.05 s time-out has passed: the
    // operation has completed with none once, and the late answer changes nothing.
    helper->answer = FakeHelper::Answer::late;
    int completions = 0;
    std::optional<HelperControlStatus> result;
    rt::spawn(main, awaitStatus(c, 0.05, result, completions));
    ASSERT_TRUE(main.runUntil([&] { return completions == 1; }, 10s));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(c.controlStatusNow(0.05), std::nullopt);
    // Once both late answers are out, a ping's answer comes after them on
    // the same connection: by then the client has seen them.
    helper->releaseLateAnswers();
    ASSERT_TRUE(zel::testing::eventually([&] { return helper->lateAnswers == 2; }));
    helper->answer = FakeHelper::Answer::normal;
    EXPECT_EQ(c.ping(5), HelperProtocol::helperVersion);
    main.runUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(c.isConnected());
}

TEST_F(HelperClientFixture, NoHelperMeansNoneAtOnceAndOneInterruptionPerConnection) {
    auto& c = makeClient();  // nothing listens
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(c.ping(60), std::nullopt);
    ASSERT_TRUE(interruptedTimes(1));
    EXPECT_FALSE(c.isConnected());
    // Each request makes a new connection, which fails again and is reported again.
    EXPECT_EQ(c.controlStatusNow(60), std::nullopt);
    ASSERT_TRUE(interruptedTimes(2));
    EXPECT_EQ(rt::syncWait(main, c.controlStatus(15, 60)), std::nullopt);
    EXPECT_TRUE(interruptedTimes(3));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);  // well before any time-out
}

TEST_F(HelperClientFixture, ASocketServedByAnotherUserIsRefused) {
    auto& c = start(::getuid() + 1);
    EXPECT_EQ(c.ping(60), std::nullopt);
    EXPECT_TRUE(interruptedTimes(1));
    EXPECT_TRUE(helper->received().empty());
}

TEST_F(HelperClientFixture, TheHelperGoingAwayIsReportedOnceAndTheNextRequestReconnects) {
    auto& c = start();
    ASSERT_TRUE(c.ping(5).has_value());
    helper->dropConnections();
    ASSERT_TRUE(interruptedTimes(1));
    EXPECT_FALSE(c.isConnected());
    c.setTestMode(true);  // dropped: nothing reconnects by itself
    ASSERT_TRUE(c.ping(5).has_value());
    EXPECT_EQ(helper->connectionCount(), 2u);
    EXPECT_EQ(helper->received().back(), dict({{"ping", true}}));
    EXPECT_EQ(interruptions, 1);

    helper->stop();
    EXPECT_TRUE(interruptedTimes(2));
    // The callback is read when the report runs: cleared, nothing is called.
    c.setOnInterrupted(nullptr);
    EXPECT_EQ(c.ping(5), std::nullopt);
    // The failed connection's report is queued on the client queue with the
    // ping's answer; once a later call has gone through that queue, the
    // report is on the main loop, and running it calls nothing.
    c.disconnect();
    main.runUntilIdle();
    EXPECT_EQ(interruptions, 2);
}

TEST_F(HelperClientFixture, DestroyingTheClientEndsItsRequests) {
    auto& c = start();
    helper->answer = FakeHelper::Answer::silent;
    ASSERT_TRUE(c.connect());
    std::optional<HelperControlStatus> result = HelperControlStatus{};
    int completions = 0;
    rt::spawn(main, awaitStatus(c, 600, result, completions));
    main.runUntilIdle();
    ASSERT_TRUE(helper->waitFor(Key::controlStatus));
    client.reset();
    ASSERT_TRUE(main.runUntil([&] { return completions == 1; }, 10s));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(interruptions, 0);
}

}  // namespace

namespace {

TEST_F(HelperClientFixture, CanBeDestroyedFromItsOwnQueue) {
    helper = std::make_unique<FakeHelper>(path);
    // The log is written on the client queue when a request is too large to
    // send: a sink that lets the last owner go there destroys the client
    // from its own queue, with more work queued behind it. The last of that
    // work is another request too large, whose line says it has run.
    std::unique_ptr<HelperClient> owned;
    std::latch queuedBehind(1);
    std::atomic<int> notSent{0};
    DiagnosticLog destroyingLog([&](const DiagnosticLog::Entry& entry) {
        if (!entry.message.starts_with("Request not sent")) return;
        if (notSent == 0) {
            queuedBehind.wait();
            owned.reset();
        }
        ++notSent;
    });
    owned = std::make_unique<HelperClient>(main, HelperClient::Options{path, ::getuid()}, destroyingLog);
    HelperClient* c = owned.get();
    ASSERT_TRUE(c->ping(5).has_value());
    c->setForcedModes(std::vector<bool>(20000, true));
    c->setTestMode(true);
    c->releaseRemoteLease();
    c->setForcedModes(std::vector<bool>(20000, false));
    queuedBehind.count_down();
    // What was queued behind runs on a queue whose owner is gone; the
    // address sanitizer watches it touch nothing freed.
    EXPECT_TRUE(zel::testing::eventually([&] { return notSent.load() == 2; }))
        << "the work queued behind the destruction never ran";
}

}  // namespace

namespace {

size_t countHolding(const std::vector<ipc::Dictionary>& messages, std::string_view key) {
    return static_cast<size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const ipc::Dictionary& d) { return d.contains(key); }));
}

// The program's last word to the helper (a lease released, the fans handed
// back) is written before the connection goes, whether it ends with
// finish() or with the client itself: ten rounds each, every one arrives.
TEST_F(HelperClientFixture, WhatWasSentLastReachesTheHelperBeforeTheConnectionEnds) {
    helper = std::make_unique<FakeHelper>(path);
    for (int round = 1; round <= 20; ++round) {
        auto& c = makeClient();
        ASSERT_TRUE(c.ping(5).has_value());
        c.setForcedModes({false, false});
        c.releaseRemoteLease();
        if (round % 2 == 0) c.finish(5);
        client.reset();
        EXPECT_TRUE(zel::testing::eventually(
            [&] { return countHolding(helper->received(), Key::remoteLease) == static_cast<size_t>(round); }))
            << "round " << round << (round % 2 == 0 ? ", finished" : ", destroyed");
    }
    EXPECT_EQ(countHolding(helper->received(), Key::fanForcedModesEnabled), 20u);
}

// A helper that takes nothing (here: a socket that accepts and never
// greets, so nothing may be written) holds neither finish() nor the
// destruction past its bound.
TEST_F(HelperClientFixture, AHelperThatTakesNothingHoldsTheEndOnlyForItsBound) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 4), 0);
    for (const bool finished : {true, false}) {
        auto& c = makeClient();
        c.connect();
        c.releaseRemoteLease();
        const auto began = std::chrono::steady_clock::now();
        if (finished) c.finish(0.2);
        client.reset();
        // Generous: only a hang fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << (finished ? "finished" : "destroyed");
    }
    ::close(listening);
}

}  // namespace

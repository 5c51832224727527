#include "ZelCore/Helper/HelperClient.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "HelperShared/HelperProtocol.h"
#include "Platform/IPC/ClientConnection.h"
#include "Platform/IPC/FrameCodec.h"
#include "Platform/IPC/Listener.h"

namespace zel {

namespace Key = HelperProtocol::Key;

namespace {

constexpr std::string_view logCategory = "helper";
constexpr int64_t highestFanNumber = 9;
constexpr int64_t longestLease = 15;

// A time-out as the waits take it: not a number or negative waits not at
// all, and a huge one waits for years rather than overflowing the clock.
rt::Duration waitFor(double seconds) {
    constexpr double longest = 100.0 * 365 * 24 * 3600;
    if (!(seconds > 0)) return rt::Duration::zero();
    return rt::fromSeconds(std::min(seconds, longest));
}

bool isFanNumber(int64_t fanNumber) { return static_cast<uint64_t>(fanNumber) <= highestFanNumber; }

std::optional<HelperControlStatus> decodeStatus(const ipc::ReplyResult& reply) {
    const auto* dictionary = std::get_if<ipc::Dictionary>(&reply);
    if (!dictionary) return std::nullopt;
    const ipc::Value* json = dictionary->find(Key::statusJSON);
    if (!json || !json->is<std::string>()) return std::nullopt;
    return HelperControlStatus::decode(*json->as<std::string>());
}

std::optional<uint64_t> decodeVersion(const ipc::ReplyResult& reply) {
    const auto* dictionary = std::get_if<ipc::Dictionary>(&reply);
    if (!dictionary) return std::nullopt;
    return dictionary->getUInt64(Key::version);
}

// A helper that does not say lets every client change the fans, and knows
// the machine.
HelperFanAccess fanAccessOf(const ipc::ReplyResult& reply) {
    const auto* dictionary = std::get_if<ipc::Dictionary>(&reply);
    const auto says = [dictionary](std::string_view key) {
        return !dictionary || !dictionary->contains(key) || dictionary->getBool(key);
    };
    return {says(Key::mayChangeFans), says(Key::machineKnown)};
}

ipc::Dictionary flag(std::string_view key, bool on) {
    ipc::Dictionary d;
    d.setBool(std::string(key), on);
    return d;
}

// One answer, handed from the client queue to a thread that waits for it.
template <class T>
class ReplyCell {
public:
    void fulfil(std::optional<T> value) {
        {
            std::lock_guard lock(mutex_);
            if (answered_) return;
            value_ = std::move(value);
            answered_ = true;
        }
        answered.notify_all();
    }
    // None when no answer came within `timeout`; a late one is ignored.
    std::optional<T> wait(double timeout) {
        std::unique_lock lock(mutex_);
        if (!answered.wait_for(lock, waitFor(timeout), [this] { return answered_; })) return std::nullopt;
        return value_;
    }

private:
    std::mutex mutex_;
    std::condition_variable answered;
    bool answered_ = false;
    std::optional<T> value_;
};

}  // namespace

struct HelperClient::State : std::enable_shared_from_this<State> {
    State(rt::Executor& mainLoop, std::string path, uid_t uid, DiagnosticLog& diagnostics)
        : main(mainLoop.handle()),
          socketPath(std::move(path)),
          helperUid(uid),
          log(diagnostics),
          queue(std::string(queueLabel)) {}

    // May run on the client queue itself, when a closure there held the last
    // reference: the connection still ends before the queue does, so its
    // last events land on a queue that exists.
    ~State() {
        connected = false;
        auto last = std::move(connection);
        if (last) last->cancel();
        last.reset();
    }

    // Client queue only.
    void connectOnQueue() {
        if (connection) return;
        auto made = std::make_shared<ipc::ClientConnection>(socketPath, helperUid, queue);
        const Uuid id = made->id();
        made->setErrorHandler([weak = weak_from_this(), id](const ipc::ConnectionError&) {
            if (auto self = weak.lock()) self->connectionFailed(id);
        });
        made->resume();
        connection = std::move(made);
        connected = true;
    }

    void connectionFailed(const Uuid& failed) {
        // An older connection that was already replaced or dropped changes nothing.
        if (!connection || connection->id() != failed) return;
        auto gone = std::move(connection);
        connected = false;
        gone->cancel();
        // Destroyed by a later block, not inside its own event.
        queue.async([gone] {});
        main.post([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void()> callback;
            {
                std::lock_guard lock(self->interruptionMutex);
                callback = self->onInterrupted;
            }
            if (callback) callback();
        });
    }

    const rt::ExecutorHandle main;
    const std::string socketPath;
    const uid_t helperUid;
    DiagnosticLog& log;
    std::mutex interruptionMutex;
    std::function<void()> onInterrupted;
    std::atomic<bool> connected{false};
    // What the last ping's answer said of this user's right to change the
    // fans (bit 0) and of the machine (bit 1), in one word so they are read
    // as they were said.
    std::atomic<uint8_t> fanAccess{3};
    std::shared_ptr<ipc::ClientConnection> connection;  // client queue only
    // Last, so it is the first to go: work still queued then runs while
    // everything else is intact.
    rt::SerialQueue queue;
};

HelperClient::HelperClient(rt::Executor& mainLoop, Options options, DiagnosticLog& log)
    : main_(mainLoop),
      state_(std::make_shared<State>(mainLoop,
                                     options.socketPath.empty()
                                         ? ipc::serviceSocketPath(HelperProtocol::machServiceName)
                                         : std::move(options.socketPath),
                                     options.helperUid, log)) {}

HelperClient::HelperClient(rt::Executor& mainLoop) : HelperClient(mainLoop, Options{}) {}

HelperClient::~HelperClient() {
    auto state = std::move(state_);
    if (state->queue.isCurrent()) {
        // Destroyed from the client queue, which cannot wait for itself: the
        // state lives on until what is queued behind has gone out, and the
        // last closure ends the connection and the queue.
        state->queue.async([state] {});
        return;
    }
    // One-way messages queued before go out first (for a short while only:
    // the program's end says goodbye with finish(), within its own bound).
    state->queue.sync([&state] {
        state->connected = false;
        if (!state->connection) return;
        state->connection->waitUntilWritten(std::chrono::duration_cast<std::chrono::milliseconds>(
            waitFor(finishOnDestruction)));
        state->connection->cancel();
    });
    // Dropping the last reference ends the connection, whose outstanding
    // replies get their error on the queue, which runs them before it ends.
}

bool HelperClient::isConnected() const { return state_->connected.load(); }

HelperFanAccess HelperClient::fanAccess() const {
    const uint8_t bits = state_->fanAccess.load();
    return {(bits & 1) != 0, (bits & 2) != 0};
}

void HelperClient::setOnInterrupted(std::function<void()> callback) {
    std::lock_guard lock(state_->interruptionMutex);
    state_->onInterrupted = std::move(callback);
}

bool HelperClient::connect() {
    state_->queue.sync([state = state_.get()] { state->connectOnQueue(); });
    return true;
}

void HelperClient::disconnect() {
    state_->queue.sync([state = state_.get()] {
        if (state->connection) state->connection->cancel();
        state->connection.reset();
        state->connected = false;
    });
}

void HelperClient::finish(double timeout) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(waitFor(timeout));
    // Behind the one-way messages already queued, which it sees sent.
    state_->queue.sync([state = state_.get(), limit] {
        if (state->connection) {
            state->connection->waitUntilWritten(limit);
            state->connection->cancel();
        }
        state->connection.reset();
        state->connected = false;
    });
    // The requests the end cut short get their answer (none) behind it;
    // once they have, it waits on the main loop's queue.
    state_->queue.sync([] {});
}

void HelperClient::sendOneWay(ipc::Dictionary message) {
    state_->queue.async([weak = std::weak_ptr<State>(state_), message = std::move(message)] {
        auto state = weak.lock();
        if (!state || !state->connection) return;
        try {
            state->connection->send(message);
        } catch (const ipc::FrameLimitExceeded& e) {
            state->log.error(logCategory, std::string("Request not sent: ") + e.what());
        }
    });
}

void HelperClient::setFanRPM(int64_t rpm, int64_t fanNumber, bool target) {
    if (!isFanNumber(fanNumber)) return;
    ipc::Dictionary message;
    message.setUInt64(std::string(target ? Key::fanTargetRPM : Key::fanMinRPM), static_cast<uint64_t>(std::max<int64_t>(rpm, 0)));
    message.setUInt64(std::string(Key::fanNumber), static_cast<uint64_t>(fanNumber));
    sendOneWay(std::move(message));
}

void HelperClient::setT2Mode(bool on, int64_t fanNumber, bool useLCMode) {
    if (!isFanNumber(fanNumber)) return;
    ipc::Dictionary message;
    message.setUInt64(std::string(Key::t2Mode), on ? 1 : 0);
    message.setUInt64(std::string(Key::fanNumber), static_cast<uint64_t>(fanNumber));
    message.setUInt64(std::string(Key::useLCMode), useLCMode ? 1 : 0);
    sendOneWay(std::move(message));
}

void HelperClient::setTestMode(bool on) { sendOneWay(flag(Key::useTM, on)); }

void HelperClient::setForcedModes(std::vector<bool> flags) {
    ipc::Array array;
    array.reserve(flags.size());
    for (bool on : flags) array.emplace_back(on);
    ipc::Dictionary message;
    message.set(std::string(Key::fanForcedModesEnabled), std::move(array));
    sendOneWay(std::move(message));
}

void HelperClient::releaseRemoteLease() {
    ipc::Dictionary message;
    message.setUInt64(std::string(Key::remoteLease), 0);
    sendOneWay(std::move(message));
}

void HelperClient::setDebugOutput(bool on) { sendOneWay(flag(Key::debugOutputEnabled, on)); }

void HelperClient::recoverAutomatic() {
    state_->log.debug(logCategory, [] { return "Requesting Automatic recovery"; });
    connect();
    sendOneWay(flag(Key::recoverAutomatic, true));
}

template <class T, class Decode>
std::optional<T> HelperClient::requestAndWait(const ipc::Dictionary& request, double timeout, Decode decode) {
    connect();
    auto connection = state_->queue.sync([state = state_.get()] { return state->connection; });
    if (!connection) return std::nullopt;
    auto cell = std::make_shared<ReplyCell<T>>();
    // Every reply handler is called, with the answer or with the error that
    // ended the connection, so a helper that is not there answers none
    // before the time-out.
    connection->send(request, [cell, decode](ipc::ReplyResult reply) { cell->fulfil(decode(reply)); });
    return cell->wait(timeout);
}

std::optional<uint64_t> HelperClient::ping(double timeout) {
    // Noted before the caller is woken, so that it reads the right that
    // came with the version it got.
    return requestAndWait<uint64_t>(flag(Key::ping, true), timeout,
                                    [weak = std::weak_ptr<State>(state_)](const ipc::ReplyResult& reply) {
                                        const auto version = decodeVersion(reply);
                                        const auto state = weak.lock();
                                        if (version && state) {
                                            const auto access = fanAccessOf(reply);
                                            state->fanAccess = static_cast<uint8_t>((access.mayChangeFans ? 1 : 0) |
                                                                                    (access.machineKnown ? 2 : 0));
                                        }
                                        return version;
                                    });
}

std::optional<HelperControlStatus> HelperClient::controlStatusNow(double timeout) {
    return requestAndWait<HelperControlStatus>(flag(Key::controlStatus, true), timeout, decodeStatus);
}

rt::Task<std::optional<HelperControlStatus>> HelperClient::controlStatus(std::optional<int64_t> leaseSeconds,
                                                                         double timeout) {
    connect();
    ipc::Dictionary request = flag(Key::controlStatus, true);
    if (leaseSeconds)
        request.setUInt64(std::string(Key::remoteLease),
                          static_cast<uint64_t>(std::clamp<int64_t>(*leaseSeconds, 0, longestLease)));
    using Completion = std::function<void(std::optional<HelperControlStatus>)>;
    // Built as a named local: temporaries with captures inside a co_await
    // expression are not destroyed reliably by every compiler.
    std::function<void(Completion)> start = [weak = std::weak_ptr<State>(state_), request,
                                             timeout](Completion complete) {
        auto state = weak.lock();
        if (!state) return complete(std::nullopt);
        state->queue.async([weak, request, timeout, complete] {
            auto state = weak.lock();
            if (!state || !state->connection) return complete(std::nullopt);
            // Whichever of the answer and the deadline comes first completes;
            // both run on this queue, so the flag needs no lock.
            auto done = std::make_shared<bool>(false);
            state->connection->send(request, [done, complete](ipc::ReplyResult reply) {
                if (std::exchange(*done, true)) return;
                complete(decodeStatus(reply));
            });
            state->queue.asyncAfter(waitFor(timeout), [done, complete] {
                if (std::exchange(*done, true)) return;
                complete(std::nullopt);
            });
        });
    };
    auto status = co_await rt::awaitCallback<std::optional<HelperControlStatus>>(main_, std::move(start));
    co_return status;
}

}  // namespace zel

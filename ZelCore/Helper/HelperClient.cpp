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

struct HelperClient::Interruption {
    std::mutex mutex;
    std::function<void()> callback;
};

HelperClient::HelperClient(rt::Executor& mainLoop, Options options, DiagnosticLog& log)
    : main_(mainLoop),
      socketPath_(options.socketPath.empty() ? ipc::serviceSocketPath(HelperProtocol::machServiceName)
                                             : std::move(options.socketPath)),
      helperUid_(options.helperUid),
      log_(log),
      interruption_(std::make_shared<Interruption>()),
      queue_(std::string(queueLabel)) {}

HelperClient::HelperClient(rt::Executor& mainLoop) : HelperClient(mainLoop, Options{}) {}

HelperClient::~HelperClient() {
    std::shared_ptr<ipc::ClientConnection> last;
    auto takeConnection = [&] {
        last = std::move(connection_);
        connected_ = false;
    };
    if (queue_.isCurrent()) takeConnection();
    else queue_.sync(takeConnection);
    if (last) last->cancel();
    // Ending the connection joins its thread, which hands every outstanding
    // reply its error on the client queue; those run now, while the client
    // is whole.
    last.reset();
    if (!queue_.isCurrent()) queue_.sync([] {});
}

void HelperClient::setOnInterrupted(std::function<void()> callback) {
    std::lock_guard lock(interruption_->mutex);
    interruption_->callback = std::move(callback);
}

bool HelperClient::connect() {
    queue_.sync([this] { connectOnQueue(); });
    return true;
}

void HelperClient::connectOnQueue() {
    if (connection_) return;
    auto connection = std::make_shared<ipc::ClientConnection>(socketPath_, helperUid_, queue_);
    const Uuid id = connection->id();
    // The connection is run by this client and ends before it, so its
    // events find the client alive.
    connection->setErrorHandler([this, id](const ipc::ConnectionError&) { connectionFailed(id); });
    connection->resume();
    connection_ = std::move(connection);
    connected_ = true;
}

void HelperClient::connectionFailed(const Uuid& failed) {
    // An older connection that was already replaced or dropped changes nothing.
    if (!connection_ || connection_->id() != failed) return;
    auto gone = std::move(connection_);
    connected_ = false;
    gone->cancel();
    // Destroyed by a later block, not inside its own event.
    queue_.async([gone] {});
    main_.post([weak = std::weak_ptr<Interruption>(interruption_)] {
        auto interruption = weak.lock();
        if (!interruption) return;
        std::function<void()> callback;
        {
            std::lock_guard lock(interruption->mutex);
            callback = interruption->callback;
        }
        if (callback) callback();
    });
}

void HelperClient::disconnect() {
    queue_.sync([this] {
        if (connection_) connection_->cancel();
        connection_.reset();
        connected_ = false;
    });
}

void HelperClient::sendOneWay(ipc::Dictionary message) {
    queue_.async([this, message = std::move(message)] {
        if (!connection_) return;
        try {
            connection_->send(message);
        } catch (const ipc::FrameLimitExceeded& e) {
            log_.error(logCategory, std::string("Request not sent: ") + e.what());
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
    log_.debug(logCategory, [] { return "Requesting Automatic recovery"; });
    connect();
    sendOneWay(flag(Key::recoverAutomatic, true));
}

template <class T, class Decode>
std::optional<T> HelperClient::requestAndWait(const ipc::Dictionary& request, double timeout, Decode decode) {
    connect();
    auto connection = queue_.sync([this] { return connection_; });
    if (!connection) return std::nullopt;
    auto cell = std::make_shared<ReplyCell<T>>();
    // Every reply handler is called, with the answer or with the error that
    // ended the connection, so a helper that is not there answers none
    // before the time-out.
    connection->send(request, [cell, decode](ipc::ReplyResult reply) { cell->fulfil(decode(reply)); });
    return cell->wait(timeout);
}

std::optional<uint64_t> HelperClient::ping(double timeout) {
    return requestAndWait<uint64_t>(flag(Key::ping, true), timeout, decodeVersion);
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
    std::function<void(Completion)> start = [this, request, timeout](Completion complete) {
        queue_.async([this, request, timeout, complete] {
            if (!connection_) return complete(std::nullopt);
            // Whichever of the answer and the deadline comes first completes;
            // both run on this queue, so the flag needs no lock.
            auto done = std::make_shared<bool>(false);
            connection_->send(request, [done, complete](ipc::ReplyResult reply) {
                if (std::exchange(*done, true)) return;
                complete(decodeStatus(reply));
            });
            queue_.asyncAfter(waitFor(timeout), [done, complete] {
                if (std::exchange(*done, true)) return;
                complete(std::nullopt);
            });
        });
    };
    auto status = co_await rt::awaitCallback<std::optional<HelperControlStatus>>(main_, std::move(start));
    co_return status;
}

}  // namespace zel

#include "MachineSim/Service/SmcService.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "MachineSim/Core/SmcProtocol.h"
#include "Platform/Log/LineBudget.h"

namespace zel::machine::sim {

// Any account may send writes the SMC refuses, as fast as it likes: their
// lines are written one by one up to a number in each window and the rest
// counted in one line once the window is over, as the helper does with the
// clients it refuses.
struct SmcService::Refusals : std::enable_shared_from_this<SmcService::Refusals> {
    Refusals(asio::io_context& context, LogLine l) : timer(context), log(std::move(l)) {}

    LineBudget budget{kRefusalsLogged, kRefusalWindowSeconds};
    asio::steady_timer timer;
    bool countPending = false;
    LogLine log;

    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void sayCount(double at) {
        if (auto line = budget.endWindow(at, "refused SMC writes")) log(*line);
    }

    void refused(const std::string& line) {
        const double at = now();
        sayCount(at);
        if (budget.take(at)) {
            log(line);
            return;
        }
        // The count is said when the window ends, even if no refusal follows.
        if (std::exchange(countPending, true)) return;
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(budget.windowEnd() - at)));
        timer.async_wait([weak = weak_from_this()](const std::error_code& ec) {
            const auto self = weak.lock();
            if (ec || !self) return;
            self->countPending = false;
            self->sayCount(std::max(now(), self->budget.windowEnd()));
        });
    }
};

// Calls that came in while the SMC does not answer, in the order they came.
struct SmcService::Stall {
    bool on = false;
    std::vector<std::shared_ptr<Session>> waiting;
};

struct SmcService::Session : std::enable_shared_from_this<SmcService::Session> {
    Session(UnixListener::Socket s, Machine& m, bool allowed, PeerCredentials p, std::shared_ptr<Refusals> r,
            std::shared_ptr<Stall> st)
        : socket(std::move(s)), machine(m), writeAllowed(allowed), peer(p), refusals(std::move(r)), stall(std::move(st)) {}

    UnixListener::Socket socket;
    Machine& machine;
    bool writeAllowed;
    PeerCredentials peer;
    std::shared_ptr<Refusals> refusals;
    std::shared_ptr<Stall> stall;
    CallBlock in{};
    CallBlock out{};

    void readNext() {
        asio::async_read(socket, asio::buffer(in), [self = shared_from_this()](const std::error_code& ec, size_t) {
            if (ec) return;  // every call sent was read, or the service stopped
            if (self->stall->on)
                self->stall->waiting.push_back(self);
            else
                self->answer();
        });
    }

    void answer() {
        out = handleCall(machine, in, writeAllowed);
        if (in[block::command] == command::writeKey && !writeAllowed) {
            refusals->refused("refused write of \"" + keyText(get32(in, block::key)) + "\" from pid " +
                              std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) + ": not an allowed writer");
        }
        // A caller gone before its answer leaves the calls it sent before
        // it went: they are carried out all the same, up to its end of the
        // stream.
        asio::async_write(socket, asio::buffer(out),
                          [self = shared_from_this()](const std::error_code&, size_t) { self->readNext(); });
    }
};

SmcService::SmcService(asio::io_context& context, Machine& machine, ListenPath path, WriterPolicy writers, LogLine log)
    : context_(context),
      machine_(machine),
      path_(std::move(path)),
      writers_(std::move(writers)),
      refusals_(std::make_shared<Refusals>(context, std::move(log))),
      stall_(std::make_shared<Stall>()) {}

SmcService::~SmcService() { stop(); }

void SmcService::start() {
    if (listener_) return;
    listener_ = std::make_unique<UnixListener>(
        context_, path_, 0666, [this](UnixListener::Socket socket, const PeerCredentials& peer) {
            std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
            // Any account may read the SMC; none may hold so many connections
            // that the machine runs out of descriptors for the others.
            const auto held = std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& weak) {
                const auto session = weak.lock();
                return session && session->peer.uid == peer.uid;
            });
            if (static_cast<size_t>(held) >= kConnectionsPerUser) return;  // closing it is the answer
            auto session = std::make_shared<Session>(std::move(socket), machine_, writers_.allows(peer), peer,
                                                         refusals_, stall_);
            sessions_.push_back(session);
            session->readNext();
        });
}

void SmcService::stop() {
    if (!listener_) return;
    listener_.reset();
    for (auto& weak : sessions_) {
        if (auto session = weak.lock()) {
            std::error_code ignored;
            session->socket.shutdown(asio::socket_base::shutdown_both, ignored);
            session->socket.close(ignored);
        }
    }
    sessions_.clear();
    stall_->waiting.clear();
}

void SmcService::setStalled(bool stalled) {
    stall_->on = stalled;
    if (stalled) return;
    for (const auto& session : std::exchange(stall_->waiting, {})) session->answer();
}

bool SmcService::stalled() const { return stall_->on; }

}  // namespace zel::machine::sim

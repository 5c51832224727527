#include "MachineSim/Service/SmcService.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "MachineSim/Core/SmcProtocol.h"
#include "Platform/Log/LineBudget.h"
#include "Platform/Runtime/Clock.h"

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

// Calls that came in while the SMC does not answer, in the order they came:
// one entry per call, naming the session that holds it.
struct SmcService::Stall {
    bool on = false;
    std::vector<std::shared_ptr<Session>> waiting;
};

// The allowed writers' writes as they came in, answered or not: when a
// stop's hand-back reached the machine is read from here.
struct SmcService::WriteTrace {
    std::deque<WriteArrival> writes;
    void add(uint32_t key, bool stalled) {
        if (writes.size() == kWritesTraced) writes.pop_front();
        writes.push_back({keyText(key), rt::Clocks::system().uptimeSeconds(), stalled});
    }
};

struct SmcService::Session : std::enable_shared_from_this<SmcService::Session> {
    Session(UnixListener::Socket s, Machine& m, bool allowed, PeerCredentials p, std::shared_ptr<Refusals> r,
            std::shared_ptr<Stall> st, std::shared_ptr<WriteTrace> t)
        : socket(std::move(s)), machine(m), writeAllowed(allowed), peer(p), refusals(std::move(r)), stall(std::move(st)),
          trace(std::move(t)) {}

    UnixListener::Socket socket;
    Machine& machine;
    bool writeAllowed;
    PeerCredentials peer;
    std::shared_ptr<Refusals> refusals;
    std::shared_ptr<Stall> stall;
    std::shared_ptr<WriteTrace> trace;
    CallBlock in{};
    // Read while the SMC does not answer, not yet carried out.
    std::deque<CallBlock> held;
    // Answers not yet written, in order.
    std::deque<CallBlock> answers;
    bool reading = false;
    bool writing = false;
    bool callerGone = false;

    // The next call is read once the last answer is written, as a caller
    // waits for each; while the SMC does not answer, the calls a caller
    // sends behind the one that waits are taken in too (up to a bound), as
    // they arrive, so the machine knows when each came.
    void readNext() {
        reading = true;
        asio::async_read(socket, asio::buffer(in), [self = shared_from_this()](const std::error_code& ec, size_t) {
            self->reading = false;
            if (ec) return;  // every call sent was read, or the service stopped
            self->arrived();
        });
    }

    void arrived() {
        if (in[block::command] == command::writeKey && writeAllowed) trace->add(get32(in, block::key), stall->on);
        if (stall->on) {
            held.push_back(in);
            stall->waiting.push_back(shared_from_this());
            if (held.size() < kCallsHeldPerSession) readNext();
            return;
        }
        carryOut(in);
    }

    void carryOut(const CallBlock& call) {
        answers.push_back(handleCall(machine, call, writeAllowed));
        if (call[block::command] == command::writeKey && !writeAllowed) {
            refusals->refused("refused write of \"" + keyText(get32(call, block::key)) + "\" from pid " +
                              std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) + ": not an allowed writer");
        }
        writeNext();
    }

    // The oldest call held in the stall, carried out as the SMC answers again.
    void carryOutHeld() {
        const CallBlock call = held.front();
        held.pop_front();
        carryOut(call);
    }

    // A caller gone before its answer leaves the calls it sent before it
    // went: they are carried out all the same, up to its end of the stream,
    // their answers dropped (the socket takes no more once a write failed).
    void writeNext() {
        if (writing) return;
        if (callerGone) answers.clear();
        if (answers.empty()) {
            if (!reading && held.empty()) readNext();
            return;
        }
        writing = true;
        asio::async_write(socket, asio::buffer(answers.front()),
                          [self = shared_from_this()](const std::error_code& ec, size_t) {
                              self->writing = false;
                              self->callerGone = self->callerGone || ec;
                              self->answers.pop_front();
                              self->writeNext();
                          });
    }
};

SmcService::SmcService(asio::io_context& context, Machine& machine, ListenPath path, WriterPolicy writers, LogLine log)
    : context_(context),
      machine_(machine),
      path_(std::move(path)),
      writers_(std::move(writers)),
      refusals_(std::make_shared<Refusals>(context, std::move(log))),
      stall_(std::make_shared<Stall>()),
      trace_(std::make_shared<WriteTrace>()) {}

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
                                                         refusals_, stall_, trace_);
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
    for (const auto& session : std::exchange(stall_->waiting, {})) session->carryOutHeld();
}

std::vector<SmcService::WriteArrival> SmcService::writes() const {
    return {trace_->writes.begin(), trace_->writes.end()};
}

bool SmcService::stalled() const { return stall_->on; }

}  // namespace zel::machine::sim

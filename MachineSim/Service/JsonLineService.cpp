/*
 * Serves a Unix socket where each connection sends request lines and gets one reply line per
 * request, in order. The listener callback admits each peer, counts its open connections per user
 * when bounds are set, and creates a LineSession. The session reads a line, answers it through the
 * shared answer function, and reads the next line only after that reply is written. A session
 * whose request `watches` approves is kept as a weak watcher; tell() queues lines to every live
 * watcher, in the same output queue as its replies. All of this state sits in one Shared object,
 * owned jointly by the listener callback and every session.
 */
#include "MachineSim/Service/JsonLineService.h"

#include <unistd.h>

#include <deque>
#include <memory>

#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

namespace zel::machine::sim {

// The interface tell() reaches sessions through. The service keeps only weak pointers to it, so a
// session that has ended simply expires from the list.
struct JsonLineService::Watcher {
    virtual ~Watcher() = default;
    virtual void tell(const std::string& line) = 0;
};

namespace {

// One connection. It stays alive through the shared_from_this captures of its pending read or
// write; the idle timer holds only a weak pointer.
template <class Shared>
struct LineSession : JsonLineService::Watcher, std::enable_shared_from_this<LineSession<Shared>> {
    LineSession(UnixListener::Socket s, std::shared_ptr<Shared> sh, PeerCredentials p)
        : socket(std::move(s)), idle(socket.get_executor()), shared(std::move(sh)), peer(p) {}
    // Undoes the count taken in the accept callback, and only when bounds are set, as that count
    // was. When the user's last connection closes, its count and its once-logged refusal flag are
    // erased, so a later run of refusals is logged again.
    ~LineSession() {
        if (!shared->bounds) return;
        if (--shared->open[peer.uid] > 0) return;
        shared->open.erase(peer.uid);
        shared->toldFull.erase(peer.uid);
    }

    UnixListener::Socket socket;
    asio::steady_timer idle;
    std::shared_ptr<Shared> shared;
    PeerCredentials peer;
    std::string input;
    // Lines to write, the reply (at most one, then the next request is
    // read) among told lines.
    struct Line {
        std::string text;
        bool reply = false;
    };
    std::deque<Line> output;
    bool writing = false;
    bool watching = false;
    // Told lines queued and not yet written; replies are not counted.
    size_t untaken = 0;

    // Only the wait for a request counts as idle: a reply the peer is slow
    // to take is its own business.
    void readNext() {
        // Closing the socket on expiry makes the pending read fail, which ends the session. A
        // cancel also arrives as an error code, so it closes nothing.
        if (shared->bounds) {
            idle.expires_after(shared->bounds->idle);
            idle.async_wait([weak = this->weak_from_this()](const std::error_code& ec) {
                if (ec) return;
                if (auto self = weak.lock()) {
                    std::error_code ignored;
                    self->socket.close(ignored);
                }
            });
        }
        // A line longer than kMaxLine fails the read with an error. `length` counts up to and
        // including the newline.
        asio::async_read_until(socket, asio::dynamic_buffer(input, JsonLineService::kMaxLine), '\n',
                               [self = this->shared_from_this()](const std::error_code& ec, size_t length) {
                                   // The timer is cancelled on success and on failure alike, so it
                                   // cannot close a socket that is already waiting on a reply.
                                   self->idle.cancel();
                                   if (ec) return;  // gone, idle, or a line past the limit
                                   self->reply(length);
                               });
    }

    void reply(size_t length) {
        // The read may have taken bytes past the newline. Example: input "a\nb" gives length 2,
        // the request "a", and the erase leaves "b" for the next read.
        const std::string_view request = std::string_view(input).substr(0, length - 1);
        std::string line = shared->answer(request, peer) + "\n";
        // A connection joins the watchers at most once, on its first request that `watches`
        // approves.
        if (!watching && shared->watches && shared->watches(request)) {
            watching = true;
            shared->watchers.push_back(std::static_pointer_cast<JsonLineService::Watcher>(this->shared_from_this()));
        }
        input.erase(0, length);
        output.push_back({std::move(line), true});
        writeNext();
    }

    void tell(const std::string& line) override {
        if (!socket.is_open()) return;
        // Example with maxUntaken 64: the 65th told line still unwritten closes the socket instead
        // of being queued.
        if (++untaken > JsonLineService::maxUntaken) {
            std::error_code ignored;
            socket.close(ignored);
            return;
        }
        output.push_back({line + "\n", false});
        writeNext();
    }

    // Only the reply lets the next request be read: a peer that takes none
    // of its replies is not read from.
    void writeNext() {
        // Only one write is outstanding at a time. The buffer points into output.front();
        // push_back on a deque keeps references to existing elements valid.
        if (writing || output.empty()) return;
        writing = true;
        asio::async_write(socket, asio::buffer(output.front().text),
                          [self = this->shared_from_this()](const std::error_code& ec, size_t) {
                              self->writing = false;
                              if (ec) return;
                              const bool wasReply = self->output.front().reply;
                              if (!wasReply) --self->untaken;
                              self->output.pop_front();
                              // Only after a reply is written is the next request read. The idle
                              // timer restarts there too.
                              if (wasReply) self->readNext();
                              self->writeNext();
                          });
    }
};

}  // namespace

// The first try block turns a parse failure or a throwing handler into an error reply. The second
// makes a reply that json::dump rejects still come back as a line.
std::string answerJsonLine(std::string_view line, const std::function<Json(const Json&)>& handle) {
    Json reply;
    try {
        reply = handle(json::parse(line));
    } catch (const std::exception& e) {
        reply = Json{{"ok", false}, {"error", e.what()}};
    }
    try {
        return json::dump(reply);
    } catch (const std::exception& e) {
        return json::dump(Json{{"ok", false}, {"error", std::string("reply cannot be written: ") + e.what()}});
    }
}

void JsonLineService::tell(const std::string& line) {
    auto& watchers = shared_->watchers;
    // Expired entries are dropped on each tell, so the list does not grow with ended sessions.
    std::erase_if(watchers, [](const std::weak_ptr<Watcher>& w) { return w.expired(); });
    // Told in turn; a watcher may go (and be erased next time) while told.
    const auto now = watchers;
    for (const auto& weak : now)
        if (const auto watcher = weak.lock()) watcher->tell(line);
}

// Compares against the simulator's effective uid.
bool JsonLineService::ownerOrRoot(const PeerCredentials& peer) { return peer.uid == 0 || peer.uid == ::geteuid(); }

JsonLineService::JsonLineService(asio::io_context& context, ListenPath path, mode_t mode, std::string what,
                                 Admit admit, Answer answer, LogLine log, std::optional<Bounds> bounds)
    : shared_(std::make_shared<Shared>(Shared{std::move(answer), bounds, {}, std::move(what), std::move(log), {}, {}, {}})),
      listener_(context, std::move(path), mode,
                [shared = shared_, admit = std::move(admit)](UnixListener::Socket socket, const PeerCredentials& peer) {
                    // With no `admit`, every peer is let in. Returning drops the socket, which
                    // closes it.
                    if (admit && !admit(peer)) {
                        shared->log("refused " + shared->what + " connection from pid " + std::to_string(peer.pid) +
                                    " uid " + std::to_string(peer.uid));
                        return;  // closing the socket is the answer
                    }
                    if (shared->bounds) {
                        // operator[] creates a zero count for a new uid. Example with perUser 16:
                        // the 17th connection held at once is closed.
                        size_t& open = shared->open[peer.uid];
                        if (open >= shared->bounds->perUser) {
                            // Once per run of refusals: a flood must not fill the log either.
                            if (!std::exchange(shared->toldFull[peer.uid], true))
                                shared->log("closing further " + shared->what + " connections of uid " +
                                            std::to_string(peer.uid) + ": it holds " + std::to_string(open));
                            return;
                        }
                        ++open;
                    }
                    // readNext captures the session, so it outlives this statement.
                    std::make_shared<LineSession<Shared>>(std::move(socket), shared, peer)->readNext();
                }) {}

}  // namespace zel::machine::sim

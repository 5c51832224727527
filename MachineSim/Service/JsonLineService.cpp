#include "MachineSim/Service/JsonLineService.h"

#include <unistd.h>

#include <memory>

#include <asio/read_until.hpp>
#include <asio/write.hpp>

namespace zel::machine::sim {

namespace {

struct LineSession : std::enable_shared_from_this<LineSession> {
    LineSession(UnixListener::Socket s, std::shared_ptr<const JsonLineService::Answer> a, PeerCredentials p)
        : socket(std::move(s)), answer(std::move(a)), peer(p) {}

    UnixListener::Socket socket;
    std::shared_ptr<const JsonLineService::Answer> answer;
    PeerCredentials peer;
    std::string input;
    std::string output;

    void readNext() {
        asio::async_read_until(socket, asio::dynamic_buffer(input, JsonLineService::kMaxLine), '\n',
                               [self = shared_from_this()](const std::error_code& ec, size_t length) {
                                   if (ec) return;  // gone, or a line past the limit
                                   self->reply(length);
                               });
    }

    void reply(size_t length) {
        output = (*answer)(std::string_view(input).substr(0, length - 1), peer) + "\n";
        input.erase(0, length);
        asio::async_write(socket, asio::buffer(output), [self = shared_from_this()](const std::error_code& ec, size_t) {
            if (!ec) self->readNext();
        });
    }
};

}  // namespace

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

bool JsonLineService::ownerOrRoot(const PeerCredentials& peer) { return peer.uid == 0 || peer.uid == ::geteuid(); }

JsonLineService::JsonLineService(asio::io_context& context, std::string path, mode_t mode, std::string what,
                                 Admit admit, Answer answer, LogLine log)
    : answer_(std::make_shared<const Answer>(std::move(answer))),
      listener_(context, std::move(path), mode,
                [this, what = std::move(what), admit = std::move(admit), log = std::move(log)](
                    UnixListener::Socket socket, const PeerCredentials& peer) {
                    if (admit && !admit(peer)) {
                        log("refused " + what + " connection from pid " + std::to_string(peer.pid) + " uid " +
                            std::to_string(peer.uid));
                        return;  // closing the socket is the answer
                    }
                    std::make_shared<LineSession>(std::move(socket), answer_, peer)->readNext();
                }) {}

}  // namespace zel::machine::sim

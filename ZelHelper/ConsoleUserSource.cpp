#include "ZelHelper/ConsoleUserSource.h"

#include <string_view>

// Asio after the standard headers: its choice of allocator depends on
// macros they define, and every file must make the same choice.
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "Platform/Foundation/Json.h"
#include "Platform/Machine/MachineEndpoint.h"

namespace zel {

namespace {

constexpr size_t maxReply = 4096;
// Asks for the user at the machine, and to be told of every change of it
// from then on on the same connection.
constexpr std::string_view question = "{\"op\":\"consoleUser\",\"watch\":true}\n";

// What a line says: whether it is an answer at all and, if so, the user it
// names or nobody; and whether the machine told it unasked. Plain fields
// rather than an optional of an optional, which GCC's optimiser takes for
// uninitialised where it is inlined.
struct Reply {
    bool answer = false;
    bool someone = false;
    uid_t uid = 0;
    bool told = false;
};

Reply parse(std::string_view line) {
    try {
        const Json reply = json::parse(line);
        const bool told = json::optional<std::string>(reply, "told") == "consoleUser";
        if (!json::optional<bool>(reply, "ok").value_or(false)) return {.told = told};
        const auto uid = json::optional<uint64_t>(reply, "uid");
        if (!uid) return {.answer = true, .told = told};
        if (*uid >= static_cast<uint64_t>(static_cast<uid_t>(-1))) return {.told = told};
        return {.answer = true, .someone = true, .uid = static_cast<uid_t>(*uid), .told = told};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

struct MachineConsoleUser::State : std::enable_shared_from_this<State> {
    State(asio::io_context& context, std::string path, Answered a, Distrusted d, std::chrono::milliseconds p)
        : socket(context), timer(context), socketPath(std::move(path)), answered(std::move(a)),
          distrusted(std::move(d)), patience(p) {}

    asio::local::stream_protocol::socket socket;
    asio::steady_timer timer;
    const std::string socketPath;
    Answered answered;
    Distrusted distrusted;
    const std::chrono::milliseconds patience;
    bool asking = false;
    bool gone = false;
    std::string input;
    // Which connection a pending read belongs to: one dropped meanwhile
    // must not end its successor.
    uint64_t connection = 0;
    // The reason last logged, so a machine that stays untrusted is named once.
    std::string distrust;

    void drop() {
        std::error_code ignored;
        socket.close(ignored);
        input.clear();
        ++connection;
        asking = false;
        timer.cancel();
    }

    void untrusted(const std::string& reason) {
        drop();
        if (reason != distrust) distrusted(reason);
        distrust = reason;
    }

    // Connects without waiting: a Unix connect completes at once or fails
    // (a full queue, nobody listening); either way the next question tries again.
    bool connect() {
        if (const auto reason = machine::machineDistrustReason(-1); !reason.empty()) return untrusted(reason), false;
        std::error_code ec;
        socket.open(asio::local::stream_protocol(), ec);
        if (!ec) socket.non_blocking(true, ec);
        if (!ec) socket.connect(asio::local::stream_protocol::endpoint(socketPath), ec);
        if (ec) {
            drop();
            return false;
        }
        if (const auto reason = machine::machineDistrustReason(socket.native_handle()); !reason.empty())
            return untrusted(reason), false;
        readLines();
        return true;
    }

    // Every line of a believed connection is read as it comes: the answer
    // to the question out, or a change the machine tells unasked.
    void readLines() {
        asio::async_read_until(socket, asio::dynamic_buffer(input, maxReply), '\n',
                               [self = shared_from_this(), on = connection](const std::error_code& ec, size_t length) {
                                   if (self->gone || on != self->connection) return;
                                   if (ec) return self->drop();
                                   const std::string line = self->input.substr(0, length - 1);
                                   self->input.erase(0, length);
                                   self->take(parse(line));
                                   if (on == self->connection) self->readLines();
                               });
    }

    void take(const Reply& reply) {
        if (reply.told) {
            // Told on the connection the question was believed on, so it is
            // believed as an answer is; one that says nothing is no answer.
            if (!reply.answer) return drop();
            distrust.clear();
            answered(reply.someone ? std::optional<uid_t>(reply.uid) : std::nullopt);
            return;
        }
        // An answer nobody asked for: the two sides no longer agree on
        // which answer is which.
        if (!asking) return drop();
        finish(reply);
    }

    void ask() {
        if (gone || asking) return;
        if (!socket.is_open() && !connect()) return;
        asking = true;
        timer.expires_after(patience);
        timer.async_wait([weak = weak_from_this(), on = connection](const std::error_code& ec) {
            auto self = weak.lock();
            if (ec || !self || self->gone || on != self->connection) return;
            // Silent for too long: whatever it answers later would be read
            // as the next question's answer.
            self->drop();
        });
        asio::async_write(socket, asio::buffer(question),
                          [self = shared_from_this(), on = connection](const std::error_code& ec, size_t) {
                              if (ec && on == self->connection && !self->gone) self->drop();
                          });
    }

    void finish(const Reply& reply) {
        asking = false;
        timer.cancel();
        if (!reply.answer) return drop();
        distrust.clear();
        answered(reply.someone ? std::optional<uid_t>(reply.uid) : std::nullopt);
    }
};

MachineConsoleUser::MachineConsoleUser(asio::io_context& context, std::string socketPath, Answered answered,
                                       Distrusted distrusted, std::chrono::milliseconds patience)
    : state_(std::make_shared<State>(context, std::move(socketPath), std::move(answered), std::move(distrusted),
                                     patience)) {}

MachineConsoleUser::~MachineConsoleUser() {
    state_->gone = true;
    state_->timer.cancel();
    state_->drop();
}

void MachineConsoleUser::ask() { state_->ask(); }

}  // namespace zel

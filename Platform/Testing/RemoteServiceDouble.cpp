/*
 * Runs the Python remote service double as a child process and talks to its back door. The
 * constructor spawns it with standard output on a pipe, reads the single JSON line it prints on
 * startup and keeps the root, CA file, port and control socket path from it. Every test helper
 * builds a JSON body and goes through call(), which sends one HTTP/1.1 request over the Unix
 * control socket and parses the reply. stop() ends the child and is called both from the
 * destructor and when the constructor fails.
 */
#include "Platform/Testing/RemoteServiceDouble.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/Testing/Files.h"
#include "Platform/Testing/Program.h"

#ifndef ZEL_REMOTE_SERVICE_PROGRAM
#error "ZEL_REMOTE_SERVICE_PROGRAM must name tools/remote-service/zel-remote-service"
#endif

namespace zel::testing {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    // Rounding up keeps a fraction of a millisecond from becoming 0, which would make poll return
    // at once. A deadline already past gives 0, so the next poll times out immediately.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One line from `fd`, or nothing when the deadline passes or the writer ends.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char c;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
}

// Closes its descriptor on leaving scope, including when an exception is thrown.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

RemoteServiceDouble::RemoteServiceDouble() : RemoteServiceDouble(Options{}) {}

RemoteServiceDouble& RemoteServiceDouble::shared() {
    // The function-local static is constructed on the first call. If its construction throws, a
    // later call tries again. The environment is set only once, after a successful start.
    static RemoteServiceDouble started;
    static const bool named = [] {
        for (const auto& [name, value] : started.environment()) ::setenv(name.c_str(), value.c_str(), 1);
        return true;
    }();
    (void)named;
    return started;
}

RemoteServiceDouble::RemoteServiceDouble(const Options& options) : folder_("zel-remote-service.", socketParent) {
    std::vector<std::string> args = {"/usr/bin/python3",
                                     ZEL_REMOTE_SERVICE_PROGRAM,
                                     "--state-dir",
                                     folder_.path().string(),
                                     "serve",
                                     "--json",
                                     "--host",
                                     options.host,
                                     "--pairing-lifetime",
                                     std::to_string(options.pairingLifetimeSeconds)};
    std::vector<std::string> env = environmentWith({{"PYTHONDONTWRITEBYTECODE", "1"}});
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw Error(0, "cannot make a pipe");
    // The read end is closed when the constructor returns or throws.
    Fd reading{out[0]};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string logPath = (folder_ / "double.log").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    auto argp = execPointers(args);
    auto envp = execPointers(env);
    // posix_spawn writes the child's pid straight into pid_.
    const int spawned = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        pid_ = -1;
        throw Error(0, std::string("cannot start the remote service double: ") + std::strerror(spawned));
    }

    const auto line = readLine(reading.fd, Clock::now() + options.startTimeout);
    try {
        // The log is included because the double's standard error goes to double.log.
        if (!line) throw Error(0, "the remote service double did not start:\n" + log());
        const Json info = json::parse(*line);
        root_ = info.at("root").get<std::string>();
        caFile_ = info.at("caFile").get<std::string>();
        host_ = info.at("host").get<std::string>();
        port_ = info.at("port").get<int>();
        brokerPath_ = info.at("brokerPath").get<std::string>();
        issuer_ = info.at("issuer").get<std::string>();
        keyID_ = info.at("keyID").get<std::string>();
        publicKeyPem_ = info.at("publicKey").get<std::string>();
        control_ = info.at("control").get<std::string>();
    } catch (const Error&) {
        // A constructor that throws never runs the destructor, so the child is stopped here before
        // the exception leaves.
        stop();
        throw;
    } catch (const std::exception& e) {
        stop();
        throw Error(0, std::string("the remote service double said something unexpected: ") + e.what());
    }
}

RemoteServiceDouble::~RemoteServiceDouble() { stop(); }

void RemoteServiceDouble::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // It stops its broker first; a double that hangs is ended the hard way
    // (its broker follows it, as it dies with its parent).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int status = 0;
    for (;;) {
        // The child is polled every 20 ms with WNOHANG. A reaped child, or an error such as
        // ECHILD, ends the loop. After 30 s it is sent SIGKILL and then waited for without a
        // limit.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) break;
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

std::vector<std::pair<std::string, std::string>> RemoteServiceDouble::environment() const {
    return {{"ZEL_SERVICE_ROOT", root_}, {"ZEL_SERVICE_CA_FILE", caFile_.string()}};
}

std::string RemoteServiceDouble::log() const { return readFile(folder_ / "double.log"); }

Json RemoteServiceDouble::call(const std::string& method, const std::string& path, const Json& body,
                               std::chrono::seconds timeout) const {
    if (pid_ <= 0) throw Error(0, "the remote service double is not running");
    // A single deadline covers the whole reply, not each read.
    const auto deadline = Clock::now() + timeout;
    Fd s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = control_.string();
    if (s.fd < 0 || socketPath.size() >= sizeof address.sun_path) throw Error(0, "cannot reach the back door");
    // The size check above leaves room for the terminating zero copied here.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw Error(0, "cannot reach the back door: " + std::string(std::strerror(errno)));

    const std::string content = body.is_null() ? "" : json::dump(body);
    // With "Connection: close", the server ends the reply by closing the socket, so the reply is
    // read until end of file.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: double\r\nConnection: close\r\n";
    if (!content.empty())
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(content.size()) + "\r\n";
    request += "\r\n" + content;
    for (size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error(0, "the back door closed the connection");
        sent += static_cast<size_t>(n);
    }

    std::string reply;
    for (;;) {
        pollfd p{s.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) throw Error(0, "the back door did not answer " + method + " " + path + " in time");
        if (ready < 0) throw Error(0, "cannot read the back door's answer");
        char chunk[8192];
        const ssize_t n = ::read(s.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error(0, "cannot read the back door's answer");
        if (n == 0) break;
        reply.append(chunk, static_cast<size_t>(n));
    }

    const size_t headEnd = reply.find("\r\n\r\n");
    if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos)
        throw Error(0, "the back door's answer is not HTTP");
    // The three digits after "HTTP/1.1 " are the status: "HTTP/1.1 408 Request Timeout" gives 408.
    const int status = std::stoi(reply.substr(9, 3));
    const std::string text = reply.substr(headEnd + 4);
    // An empty body becomes a null Json. A body that is not JSON makes json::parse throw out of
    // call.
    Json value = text.empty() ? Json() : json::parse(text);
    if (status != 200) {
        std::string message = "back door " + method + " " + path + ": status " + std::to_string(status);
        // A string "message" in the reply replaces the generic text, and the status is kept in the
        // Error.
        if (value.is_object() && value.contains("message") && value["message"].is_string())
            message = value["message"].get<std::string>();
        throw Error(status, message);
    }
    return value;
}

Json RemoteServiceDouble::claim(const std::optional<std::string>& deviceID, const std::string& accountName,
                                const std::string& accountEmail, const std::optional<Json>& confirmationPayload) const {
    Json body = {{"accountName", accountName}, {"accountEmail", accountEmail}};
    if (deviceID) body["deviceID"] = *deviceID;
    if (confirmationPayload) body["confirmationPayload"] = *confirmationPayload;
    return call("POST", "/claim", body);
}

void RemoteServiceDouble::revoke(const std::string& deviceID) const {
    call("POST", "/revoke", Json{{"deviceID", deviceID}});
}

void RemoteServiceDouble::setBrokerRunning(bool running) const {
    call("POST", "/broker", Json{{"running", running}});
}

void RemoteServiceDouble::scriptReply(const std::string& path, int status, const Json& body, int count,
                                      const Json& headers) const {
    Json script = {{"status", status}, {"body", body}, {"count", count}, {"headers", headers}};
    // Without a "path" field the script applies to any path.
    if (!path.empty()) script["path"] = path;
    call("POST", "/script", script);
}

void RemoteServiceDouble::delayReplies(const std::string& path, double seconds, int count) const {
    Json latency = {{"seconds", seconds}, {"count", count}};
    if (!path.empty()) latency["path"] = path;
    call("POST", "/latency", latency);
}

Json RemoteServiceDouble::sendCommand(const std::string& deviceID, const Json& mutation, const Json& options) const {
    // The option fields are kept, but deviceID and mutation always overwrite any the options
    // carry.
    Json body = options.is_object() ? options : Json::object();
    body["deviceID"] = deviceID;
    body["mutation"] = mutation;
    return call("POST", "/commands", body);
}

void RemoteServiceDouble::publish(const std::string& deviceID, const std::string& payload, bool retained,
                                  const std::string& topic) const {
    Json body = {{"deviceID", deviceID}, {"payload", payload}, {"retained", retained}};
    if (!topic.empty()) body["topic"] = topic;
    call("POST", "/publish", body);
}

namespace {

// The socket is given longer than the back door's own wait, so a wait that
// ends empty comes back as the back door's 408, not as a dead socket.
Json waitBody(Json body, std::chrono::seconds timeout) {
    // The wait time goes in as seconds, and the callers give the socket 30 s more than this.
    body["timeout"] = static_cast<double>(timeout.count());
    return body;
}

}  // namespace

Json RemoteServiceDouble::waitForAck(const std::string& commandID, const std::vector<std::string>& states,
                                     std::chrono::seconds timeout) const {
    Json body = {{"for", "ack"}, {"commandID", commandID}};
    if (!states.empty()) body["states"] = states;
    return call("POST", "/wait", waitBody(body, timeout), timeout + std::chrono::seconds(30));
}

Json RemoteServiceDouble::waitForSnapshot(const std::string& deviceID, int after, std::chrono::seconds timeout) const {
    return call("POST", "/wait", waitBody({{"for", "snapshot"}, {"deviceID", deviceID}, {"after", after}}, timeout),
                timeout + std::chrono::seconds(30));
}

Json RemoteServiceDouble::waitForRequest(const std::string& path, int after, std::chrono::seconds timeout) const {
    return call("POST", "/wait", waitBody({{"for", "request"}, {"path", path}, {"after", after}}, timeout),
                timeout + std::chrono::seconds(30));
}

Json RemoteServiceDouble::devices() const { return call("GET", "/devices"); }

Json RemoteServiceDouble::commands(const std::string& deviceID) const {
    // An empty deviceID asks for every command, and any other is put into the query as given.
    return call("GET", deviceID.empty() ? "/commands" : "/commands?deviceID=" + deviceID);
}

Json RemoteServiceDouble::requests() const { return call("GET", "/requests"); }

}  // namespace zel::testing

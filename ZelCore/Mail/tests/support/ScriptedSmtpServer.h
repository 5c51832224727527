#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zel::test {

// A plain-text mail server on a loopback port, answering each line the
// client sends as the test says, for dialogues a real server will not hold.
// One connection at a time; every line received is recorded.
class ScriptedSmtpServer {
public:
    struct Reply {
        std::string bytes;   // sent as they are (include the CRLFs)
        bool close = false;  // then hang up
    };
    // The reply to one line, or nothing for the usual answer: 250 to EHLO,
    // MAIL and RCPT, 354 to DATA (then the message up to "." and 250), 221
    // and a hang-up to QUIT, 500 to anything else.
    using Script = std::function<std::optional<Reply>(const std::string& line)>;

    explicit ScriptedSmtpServer(std::string greeting = "220 scripted ready\r\n", Script script = {});
    ~ScriptedSmtpServer();

    int port() const { return port_; }
    std::vector<std::string> received() const;
    int connections() const { return connections_; }
    // Bytes that arrived after the last full line of a connection.
    size_t trailingBytes() const;

private:
    void serve();
    void converse(int fd);
    void record(std::string line);

    std::string greeting_;
    Script script_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    size_t trailing_ = 0;
    std::thread thread_;
};

}  // namespace zel::test

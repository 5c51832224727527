#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Delivers one HTML e-mail through the user's mail server, over plain TCP,
// TCP upgraded with STARTTLS, or TLS from the first byte. It blocks for the
// whole dialogue, so callers run it on a worker thread (the shared blocking
// pool), never on the main loop. Deliveries share nothing and may run at the
// same time.
class SMTPClient {
public:
    // The raw values are those of the setting "emailSMTPEncryptionType".
    enum class Encryption : int64_t {
        none = 1,
        startTLS = 2,
        tls = 4,
    };

    struct Config {
        std::string host;
        int64_t port = 0;
        Encryption encryption = Encryption::none;
        std::string username;
        std::string password;
        bool useAuthentication = false;

        // 465 for TLS, 587 for STARTTLS, 25 for none.
        static int64_t defaultPort(Encryption encryption);
    };

    // Every failure; `message` is the text shown to the user. It never
    // carries the password.
    class SMTPError : public std::exception {
    public:
        explicit SMTPError(std::string text) : message(std::move(text)) {}
        const char* what() const noexcept override { return message.c_str(); }
        std::string message;
    };

    // Server certificates are checked against the system's trust store, or
    // only against the authorities in `certificateAuthorities` (a PEM file)
    // when it is given.
    explicit SMTPClient(Config config, std::optional<std::filesystem::path> certificateAuthorities = std::nullopt);

    // Validates, connects, runs the dialogue and always closes the connection.
    // `timeout` (seconds) bounds every wait: the connection, each line written
    // and each reply. Throws SMTPError.
    void send(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
              const std::string& html, double timeout) const;

    // One "@" with text on both sides, and no whitespace, line break, "<",
    // ">" or NUL.
    static bool validAddress(std::string_view address);

    // The text sent after DATA: headers, a base64 HTML body, ending in CRLF.
    static std::string message(const std::string& from, const std::vector<std::string>& to,
                               const std::string& subject, const std::string& html,
                               std::chrono::system_clock::time_point date);

    Config config;

private:
    class Session;
    void converse(Session& session, const std::string& from, const std::vector<std::string>& to,
                  const std::string& subject, const std::string& html) const;
    void authenticate(Session& session, const std::string& ehloReply) const;

    std::optional<std::filesystem::path> certificateAuthorities_;
};

// The encryption of a stored raw value: 1, 2 and 4 only.
std::optional<SMTPClient::Encryption> smtpEncryptionFromRaw(int64_t raw);
inline int64_t rawValue(SMTPClient::Encryption e) { return static_cast<int64_t>(e); }

}  // namespace zel

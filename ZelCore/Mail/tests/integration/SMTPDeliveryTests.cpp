// The SMTP client against a real mail server (aiosmtpd, run by the system's
// Python) on a loopback port, with certificates made by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"
#include "Platform/Testing/TestCertificates.h"
#include "ZelCore/Mail/SMTPClient.h"

using zel::SMTPClient;
using zel::testing::ChildProcess;
using zel::testing::TestCertificates;
using zel::testing::readFile;
using zel::testing::TempFolder;
using Encryption = SMTPClient::Encryption;

namespace {

// The test user; the server learns the password from its environment.
const std::string kUser = "alerts@example.com";
const std::string kPassword = "fixture-pw-7Hq2";

enum class Certificate { localhost, otherHost, stranger };

// Test cases build this positionally, as in {"starttls", Certificate::localhost, true, false}, so
// reordering the fields would silently change what those cases configure.
struct ServerSetup {
    // This is passed unchanged as --mode. The certificate is handed to the server only for
    // starttls and tls.
    std::string mode;  // plain, starttls, tls, silent, stall-data
    Certificate certificate = Certificate::localhost;
    bool authentication = false;
    bool offersPlain = true;
    bool echoesCredentials = false;
};

// This starts the Python server as a child process, learns its port from the first line the server
// prints, and then reads the results the server leaves in its own mail directory.
class TestMailServer {
public:
    TestMailServer(const std::filesystem::path& folder, const TestCertificates& certificates, const ServerSetup& setup)
        : mailDir_(folder / ("mail-" + std::to_string(++instances_))) {
        std::filesystem::create_directories(mailDir_);
        const auto log = mailDir_ / "server.log";
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         (std::filesystem::path(ZEL_MAIL_TEST_SERVER_DIR) / "smtp_test_server.py").string(),
                                         "--mode", setup.mode, "--mail-dir", mailDir_.string()};
        if (setup.mode == "starttls" || setup.mode == "tls") {
            // Any value other than localhost or otherHost falls through to the stranger pair.
            const auto& [cert, key] =
                setup.certificate == Certificate::localhost   ? std::pair(certificates.localhostCertificate,
                                                                          certificates.localhostKey)
                : setup.certificate == Certificate::otherHost ? std::pair(certificates.otherHostCertificate,
                                                                          certificates.otherHostKey)
                                                              : std::pair(certificates.strangerCertificate,
                                                                          certificates.strangerKey);
            argv.insert(argv.end(), {"--cert", cert.string(), "--key", key.string()});
        }
        if (setup.authentication) argv.insert(argv.end(), {"--user", kUser});
        if (!setup.offersPlain) argv.push_back("--no-plain");
        if (setup.echoesCredentials) argv.push_back("--echo-credentials");

        process_.emplace(argv, std::map<std::string, std::string>{{"ZEL_TEST_SMTP_PASSWORD", kPassword}}, log);
        // The first line the child prints is its port. If nothing arrives within 20 seconds, the
        // server log is put into the exception so the failure shows why startup failed. std::stoi
        // throws if the line is not a number.
        const auto line = process_->readLine(std::chrono::seconds(20));
        if (!line) throw std::runtime_error("mail server did not start:\n" + readFile(log));
        port_ = std::stoi(*line);
    }

    int port() const { return port_; }

    // Each .json file the server wrote is one accepted message. server.log and the connections
    // file are skipped by the extension check. Directory order is unspecified, so callers only
    // rely on the count or on a single message.
    std::vector<zel::Json> delivered() const {
        std::vector<zel::Json> out;
        for (const auto& entry : std::filesystem::directory_iterator(mailDir_))
            if (entry.path().extension() == ".json") out.push_back(zel::Json::parse(readFile(entry.path())));
        return out;
    }

    // This counts the newline-terminated lines in the server's connections file. The tests treat
    // each line as one accepted connection, so 0 means the client never connected.
    int connections() const {
        const std::string text = readFile(mailDir_ / "connections");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    static inline int instances_ = 0;
    std::filesystem::path mailDir_;
    std::optional<ChildProcess> process_;
    int port_ = 0;
};

class SMTPDelivery : public ::testing::Test {
protected:
    // The server is returned as a prvalue, so guaranteed elision builds it in place and the child
    // process is not copied or moved.
    TestMailServer server(const ServerSetup& setup) { return TestMailServer(dir_.path(), certificates_, setup); }

    // The brace list must follow the field order of SMTPClient::Config: host, port, encryption,
    // user, password, authenticate.
    static SMTPClient::Config config(int port, Encryption encryption, bool authenticate = false,
                                     std::string host = "localhost", std::string password = kPassword) {
        return {std::move(host), port, encryption, kUser, std::move(password), authenticate};
    }

    // The error text of one delivery, or "" when it went through.
    std::string sendError(const SMTPClient::Config& config, double timeout = 10,
                          const std::string& html = "<p>hot</p>", bool trustTestAuthority = true) {
        // With nullopt, the client gets no extra authority, so the test certificates cannot be
        // verified. The last case of the certificate test relies on this.
        SMTPClient client(config, trustTestAuthority ? std::optional(certificates_.authority) : std::nullopt);
        try {
            // Only SMTPError becomes text. Any other exception escapes and fails the test.
            client.send(kUser, {"ops@example.com"}, "Fan alert", html, timeout);
            return "";
        } catch (const SMTPClient::SMTPError& e) {
            return e.message;
        }
    }

    // dir_ must be declared before certificates_ because members initialise in declaration order
    // and certificates_ writes its files into dir_.path().
    TempFolder dir_{"zel-mail-test."};
    TestCertificates certificates_ = TestCertificates::make(dir_.path());
};

}  // namespace

TEST_F(SMTPDelivery, DeliversInEveryModeWithEachAuthentication) {
    struct Case {
        const char* name;
        ServerSetup server;
        Encryption encryption;
        std::string host;
    };
    // The subject holds non-ASCII characters, and the test expects it back unchanged, so any
    // header encoding the client applies must round-trip exactly.
    const std::string subject = "Lüfter-Alarm ✓ 90 °C";
    std::string html = "<html><body><h1>Température élevée</h1>";
    // Twenty paragraphs of about 45 characters each give a body of roughly a kilobyte of non-ASCII
    // HTML, which must also arrive byte for byte.
    for (int i = 0; i < 20; ++i) html += "<p>Sensor TC0P · reading " + std::to_string(i) + " °C</p>";
    html += "</body></html>";

    // Each case starts its own server, so delivered() sees exactly that case's message, and
    // SCOPED_TRACE names the case in any failure.
    for (const Case& c : {
             Case{"plain, no authentication", {"plain"}, Encryption::none, "localhost"},
             Case{"STARTTLS with AUTH PLAIN", {"starttls", Certificate::localhost, true}, Encryption::startTLS,
                  "localhost"},
             Case{"STARTTLS with AUTH LOGIN", {"starttls", Certificate::localhost, true, false},
                  Encryption::startTLS, "localhost"},
             Case{"TLS with AUTH PLAIN", {"tls", Certificate::localhost, true}, Encryption::tls, "localhost"},
             Case{"TLS with AUTH LOGIN to an address", {"tls", Certificate::localhost, true, false}, Encryption::tls,
                  "127.0.0.1"},
             Case{"TLS without authentication", {"tls"}, Encryption::tls, "localhost"},
         }) {
        SCOPED_TRACE(c.name);
        auto mail = server(c.server);
        SMTPClient client(config(mail.port(), c.encryption, c.server.authentication, c.host),
                          certificates_.authority);
        ASSERT_NO_THROW(client.send(kUser, {"ops@example.com", "oncall@example.com"}, subject, html, 10));

        const auto delivered = mail.delivered();
        ASSERT_EQ(delivered.size(), 1u);
        const auto& m = delivered[0];
        EXPECT_EQ(m["mail_from"], kUser);
        EXPECT_EQ(m["rcpt_tos"], zel::Json::array({"ops@example.com", "oncall@example.com"}));
        // The server reports tls as true for both STARTTLS and implicit TLS, so only
        // Encryption::none expects false.
        EXPECT_EQ(m["tls"], c.encryption != Encryption::none);
        // When authentication is off, the server records null rather than an empty string.
        EXPECT_EQ(m["authenticated_as"], c.server.authentication ? zel::Json(kUser) : zel::Json());
        // Both the exact header names and their order are checked, so adding or reordering a
        // header fails this test.
        EXPECT_EQ(m["headers"], zel::Json::array({"From", "To", "Subject", "Date", "MIME-Version", "Content-Type",
                                                  "Content-Transfer-Encoding"}));
        EXPECT_EQ(m["subject"], subject);
        EXPECT_EQ(m["content_type"], "text/html");
        EXPECT_EQ(m["html"], html);
    }
}

TEST_F(SMTPDelivery, WrongPasswordIsRefusedByTheServer) {
    auto mail = server({"starttls", Certificate::localhost, true});
    EXPECT_EQ(sendError(config(mail.port(), Encryption::startTLS, true, "localhost", "not-the-password")),
              "Mail server error: 535 5.7.8 Authentication credentials invalid");
    EXPECT_TRUE(mail.delivered().empty());
}

// Here the server would accept authentication over plain text, but the client must refuse on its
// own.
TEST_F(SMTPDelivery, PasswordIsNeverSentWithoutEncryption) {
    auto mail = server({"plain", Certificate::localhost, true});
    EXPECT_EQ(sendError(config(mail.port(), Encryption::none, true)),
              "Choose STARTTLS or TLS before sending a password.");
    // A count of zero shows the refusal happens before the client opens any connection, not after
    // the exchange starts.
    EXPECT_EQ(mail.connections(), 0);
}

TEST_F(SMTPDelivery, CertificatesThatDoNotProveTheServerAreRefused) {
    struct Case {
        const char* name;
        ServerSetup server;
        Encryption encryption;
        std::string host;
        bool trustTestAuthority;
        std::string reason;
    };
    for (const Case& c : {
             Case{"TLS, certificate for another host", {"tls", Certificate::otherHost}, Encryption::tls, "localhost",
                  true, "hostname mismatch"},
             Case{"STARTTLS, certificate for another host", {"starttls", Certificate::otherHost},
                  Encryption::startTLS, "localhost", true, "hostname mismatch"},
             Case{"TLS, certificate without the address", {"tls", Certificate::otherHost}, Encryption::tls,
                  "127.0.0.1", true, "IP address mismatch"},
             Case{"TLS, unknown authority", {"tls", Certificate::stranger}, Encryption::tls, "localhost", true,
                  "unable to get local issuer certificate"},
             Case{"STARTTLS, unknown authority", {"starttls", Certificate::stranger}, Encryption::startTLS,
                  "localhost", true, "unable to get local issuer certificate"},
             Case{"test authority is not in the system store", {"tls"}, Encryption::tls, "localhost", false,
                  "unable to get local issuer certificate"},
         }) {
        SCOPED_TRACE(c.name);
        auto mail = server(c.server);
        // Authentication is off in every case, so the only thing that fails is certificate
        // verification. The reason text is appended to a fixed prefix.
        EXPECT_EQ(sendError(config(mail.port(), c.encryption, false, c.host), 10, "<p>hot</p>", c.trustTestAuthority),
                  "The certificate of the mail server was not accepted: " + c.reason);
        EXPECT_TRUE(mail.delivered().empty());
    }
}

TEST_F(SMTPDelivery, EncryptionIsNeverDroppedSilently) {
    {
        SCOPED_TRACE("TLS to a server that speaks plain text");
        auto mail = server({"plain"});
        // The TLS handshake against a plain-text server fails. Only the prefix is checked because
        // the handshake error text that follows can vary.
        EXPECT_TRUE(sendError(config(mail.port(), Encryption::tls)).starts_with(
            "The secure connection to the mail server failed"));
        EXPECT_TRUE(mail.delivered().empty());
    }
    {
        SCOPED_TRACE("STARTTLS to a server that does not offer it");
        auto mail = server({"plain"});
        // When STARTTLS is not offered, the client must stop with the server's 454 reply instead
        // of continuing unencrypted.
        EXPECT_TRUE(sendError(config(mail.port(), Encryption::startTLS)).starts_with("Mail server error: 454"));
        EXPECT_TRUE(mail.delivered().empty());
    }
}

TEST_F(SMTPDelivery, ServerThatStopsAnsweringTimesOut) {
    // In silent mode the server accepts connections but never answers.
    auto mail = server({"silent"});
    EXPECT_EQ(sendError(config(mail.port(), Encryption::none), 0.5), "Timed out waiting for the mail server");
    EXPECT_EQ(sendError(config(mail.port(), Encryption::tls), 0.5), "Timed out waiting for the mail server");
    // Both attempts reached the server, including the TLS one that waited in its handshake, so the
    // server counts exactly two connections.
    EXPECT_EQ(mail.connections(), 2);
}

TEST_F(SMTPDelivery, ServerThatStopsReadingTimesOutTheWrite) {
    auto mail = server({"stall-data"});
    // 16 << 20 is 16,777,216 bytes. In stall-data mode the server stops reading, so the client's
    // send blocks and must hit the 1-second timeout.
    const std::string large(16 << 20, 'x');  // more than the socket buffers hold
    EXPECT_EQ(sendError(config(mail.port(), Encryption::none), 1, large), "Timed out sending to the mail server");
}

TEST_F(SMTPDelivery, CredentialsEchoedByTheServerNeverReachTheErrorText) {
    // With offersPlain false the server advertises only AUTH LOGIN, so the loop covers both ways
    // the credentials are sent.
    for (bool offersPlain : {true, false}) {
        SCOPED_TRACE(offersPlain ? "AUTH PLAIN" : "AUTH LOGIN");
        auto mail = server({"starttls", Certificate::localhost, true, offersPlain, true});
        const std::string error = sendError(config(mail.port(), Encryption::startTLS, true));
        EXPECT_TRUE(error.starts_with("Mail server error: 535 5.7.8 refused ")) << error;
        EXPECT_NE(error.find("[hidden]"), std::string::npos);
        // Not the password, the encoded forms, nor any piece of them that
        // says something: "fixture" (the start) and "pw-7Hq2" (the end).
        for (const char* secret : {kPassword.c_str(), "Zmf0lGArLF9rjw59WAVb", "AGYiVBH5p5ZrcUDtdAhvKqApoIBzsSs7dRMcMDB3GJcLmES=",
                                   "fixture", "w-7Hq2", "AGFsZXJ0c0BleGFt"})
            EXPECT_EQ(error.find(secret), std::string::npos) << "leaked: " << secret << " in " << error;
        // Every echoed piece must be replaced by the [hidden] marker while the surrounding words
        // remain.
        EXPECT_NE(error.find(" again [hidden], starts [hidden], ends [hidden], token [hidden]..."), std::string::npos)
            << error;
    }
}

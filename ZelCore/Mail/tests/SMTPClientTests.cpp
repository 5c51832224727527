/*
 * Tests SMTPClient end to end against ScriptedSmtpServer, a local server that sends a fixed
 * greeting and lets a Script choose replies for received lines. The helpers build a plain
 * unauthenticated config, run one delivery and turn SMTPError into its message, and strip message
 * lines from the recorded commands. The tests cover encryption values and ports, validation before
 * connecting, dialogue order, how replies map to errors, line framing, UTF-8 repair, the STARTTLS
 * guard, connect errors and the generated message text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Testing/ScopedEnvironment.h"
#include "ZelCore/Mail/SMTPClient.h"
#include "ZelCore/Mail/tests/support/ScriptedSmtpServer.h"

using zel::SMTPClient;
using zel::test::ScriptedSmtpServer;
using zel::testing::ScopedEnvironment;
using Encryption = SMTPClient::Encryption;
using Reply = ScriptedSmtpServer::Reply;

namespace {

// The message that the bad address, host and port cases expect.
const std::string kInvalid = "Provide valid email addresses, server and port.";

// Loopback host, no encryption, empty credentials and authentication off.
SMTPClient::Config plainConfig(int port) { return {"127.0.0.1", port, Encryption::none, "", "", false}; }

// The error text of a delivery, or "" when it succeeded.
std::string sendError(const SMTPClient& client, std::vector<std::string> to = {"ops@example.com"},
                      std::string from = "alerts@example.com") {
    try {
        // Only SMTPError is caught, so any other exception fails the test. An expected error of ""
        // means the delivery must succeed.
        client.send(from, to, "Fan alert", "<p>hot</p>", 10);
        return "";
    } catch (const SMTPClient::SMTPError& e) {
        return e.message;
    }
}

// Scripted server that answers one command (by its first word) with `reply`.
ScriptedSmtpServer::Script answering(std::string verb, Reply reply) {
    // Matches by prefix, so "RCPT" answers every RCPT TO line; other lines get nullopt.
    return [verb, reply](const std::string& line) -> std::optional<Reply> {
        if (line.starts_with(verb)) return reply;
        return std::nullopt;
    };
}

// Commands the client sent, without the message lines between DATA and ".".
std::vector<std::string> commands(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool inData = false;
    for (const auto& line : lines) {
        // After DATA, lines are skipped until the lone "." that ends the message, which is kept
        // and resets inData. Example: DATA, From: x, ., QUIT becomes DATA, ., QUIT.
        if (inData && line != ".") continue;
        out.push_back(line);
        inData = line == "DATA";
    }
    return out;
}

}  // namespace

TEST(SMTPEncryption, RawValuesAndDefaultPorts) {
    // The raw values are 1, 2 and 4; the others tried, including 3 between them and a negative
    // value, map to no setting.
    EXPECT_EQ(zel::smtpEncryptionFromRaw(1), Encryption::none);
    EXPECT_EQ(zel::smtpEncryptionFromRaw(2), Encryption::startTLS);
    EXPECT_EQ(zel::smtpEncryptionFromRaw(4), Encryption::tls);
    for (int64_t raw : {0, 3, 5, -1, 8})
        EXPECT_FALSE(zel::smtpEncryptionFromRaw(raw)) << raw;
    EXPECT_EQ(zel::rawValue(Encryption::tls), 4);
    EXPECT_EQ(SMTPClient::Config::defaultPort(Encryption::none), 25);
    EXPECT_EQ(SMTPClient::Config::defaultPort(Encryption::startTLS), 587);
    EXPECT_EQ(SMTPClient::Config::defaultPort(Encryption::tls), 465);
}

TEST(SMTPAddress, Validity) {
    struct Case {
        const char* address;
        bool valid;
    };
    for (const Case& c : {
             // These cases pin down the rules: one @ with text on both sides, non-ASCII allowed,
             // and no whitespace of any kind (Unicode spaces and line separators included), angle
             // brackets, CR/LF or invalid UTF-8.
             Case{"a@b", true},
             Case{"ops+fans@mail.example.com", true},
             Case{"jürgen@exämple.de", true},
             Case{"a@b@c", false},
             Case{"@example.com", false},
             Case{"ops@", false},
             Case{"@", false},
             Case{"no-at-sign", false},
             Case{"", false},
             Case{"a b@example.com", false},
             Case{"a@example.com\r\nRCPT TO:<x@y>", false},
             Case{"a\t@b", false},
             Case{"a\v@b", false},
             Case{"a\f@b", false},
             Case{"<a@b", false},
             Case{"a@b>", false},
             Case{"a@b\u0085", false},
             Case{"a@b\u2028", false},
             Case{"a@b\u2029", false},
             Case{"a\u00a0@b", false},
             Case{"a@\u3000b", false},
             Case{"a@b\xff", false},
         }) {
        EXPECT_EQ(SMTPClient::validAddress(c.address), c.valid) << c.address;
    }
    // The explicit length keeps the NUL byte inside the string, and it must still invalidate the
    // address.
    EXPECT_FALSE(SMTPClient::validAddress(std::string("a@b\0c", 5)));
}

TEST(SMTPClientValidation, BadSettingsAreRefusedBeforeConnecting) {
    ScriptedSmtpServer server;
    struct Case {
        const char* name;
        SMTPClient::Config config;
        std::vector<std::string> to;
        std::string from;
        std::string error;
    };
    // Each case starts from the same plain config and changes one thing, and the server only
    // counts connections.
    const auto config = plainConfig(server.port());
    auto withHost = [&](std::string host) {
        auto c = config;
        c.host = std::move(host);
        return c;
    };
    auto withPort = [&](int64_t port) {
        auto c = config;
        c.port = port;
        return c;
    };
    auto authenticating = [&](std::string password) {
        auto c = config;
        c.useAuthentication = true;
        c.username = "ops";
        c.password = std::move(password);
        return c;
    };
    // Every case must fail before connecting. (1 << 32) | 25 has 25 in its low 32 bits, so the
    // port check must use the full 64-bit value. Authentication without TLS is refused even with
    // an empty password.
    for (const Case& c : {
             Case{"bad sender", config, {"ops@example.com"}, "alerts", kInvalid},
             Case{"no recipient", config, {}, "alerts@example.com", kInvalid},
             Case{"one bad recipient", config, {"ops@example.com", "x@y@z"}, "alerts@example.com", kInvalid},
             Case{"host with space", withHost("127.0.0.1 "), {"ops@example.com"}, "alerts@example.com", kInvalid},
             Case{"host with line break", withHost("mail\nexample"), {"ops@example.com"}, "a@b", kInvalid},
             Case{"host with NUL", withHost(std::string("127.0.0.1\0x", 11)), {"ops@example.com"}, "a@b", kInvalid},
             Case{"port 0", withPort(0), {"ops@example.com"}, "alerts@example.com", kInvalid},
             Case{"port 65536", withPort(65536), {"ops@example.com"}, "alerts@example.com", kInvalid},
             Case{"port past 32 bits", withPort(int64_t{1} << 32 | 25), {"ops@example.com"}, "a@b", kInvalid},
             Case{"password without TLS", authenticating("secret"), {"ops@example.com"}, "a@b",
                  "Choose STARTTLS or TLS before sending a password."},
             Case{"empty password without TLS", authenticating(""), {"ops@example.com"}, "a@b",
                  "Choose STARTTLS or TLS before sending a password."},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sendError(SMTPClient(c.config), c.to, c.from), c.error);
    }
    // No case may have reached the network.
    EXPECT_EQ(server.connections(), 0);
}

TEST(SMTPClientValidation, EdgePortsPassValidation) {
    for (int port : {1, 65535}) {
        // Nothing listens on these ports, so the delivery fails, but with a connection error
        // rather than kInvalid.
        const std::string error = sendError(SMTPClient(plainConfig(port)));
        EXPECT_NE(error, kInvalid) << port;
        EXPECT_NE(error, "") << port;  // nothing listens there
    }
}

TEST(SMTPClientDialogue, DeliversWithoutAuthenticationInTheExpectedOrder) {
    // A two-line greeting and a four-line EHLO reply check that multi-line replies are read to
    // their last line before the next command is sent.
    ScriptedSmtpServer server("220-first line\r\n220 second line\r\n",
                              answering("EHLO", {"250-mail.test\r\n250-SIZE 1000\r\n250-AUTH PLAIN\r\n250 HELP\r\n"}));
    SMTPClient client(plainConfig(server.port()));
    client.send("alerts@example.com", {"ops@example.com", "oncall@example.com"}, "Fan alert", "<p>hot</p>", 10);

    // No AUTH is sent when authentication is off, even though the server offers AUTH PLAIN.
    EXPECT_EQ(commands(server.received()), (std::vector<std::string>{
                                               "EHLO localhost",
                                               "MAIL FROM:<alerts@example.com>",
                                               "RCPT TO:<ops@example.com>",
                                               "RCPT TO:<oncall@example.com>",
                                               "DATA",
                                               ".",
                                               "QUIT",
                                           }));
    const auto lines = server.received();
    // Indices 0 to 4 are the commands up to DATA, so index 5 is the first header line, and both
    // recipients share one To header.
    EXPECT_EQ(lines[5], "From: alerts@example.com");
    EXPECT_EQ(lines[6], "To: ops@example.com, oncall@example.com");
}

TEST(SMTPClientDialogue, RepliesDecideTheOutcome) {
    struct Case {
        const char* name;
        std::string greeting;
        ScriptedSmtpServer::Script script;
        std::string error;
    };
    // hundred is 99 continuation lines plus a final line, 100 in all, which is accepted.
    // hundredOne puts 101 continuation lines before its final line and must be refused.
    std::string hundredOne;
    for (int i = 0; i < 101; ++i) hundredOne += "250-line " + std::to_string(i) + "\r\n";
    hundredOne += "250 last\r\n";
    std::string hundred;
    for (int i = 0; i < 99; ++i) hundred += "250-line\r\n";
    hundred += "250 last\r\n";

    // Errors carry the reply after "Mail server error: ", with the lines of a multi-line reply
    // joined by LF. A 251 accepts a recipient, a failed EHLO is final, and trouble at QUIT never
    // turns a delivered message into an error.
    for (const Case& c : {
             Case{"greeting of exactly three characters", "220\r\n", {}, ""},
             Case{"recipient refused", "220 ok\r\n", answering("RCPT", {"550 5.1.1 no such user\r\n"}),
                  "Mail server error: 550 5.1.1 no such user"},
             Case{"recipient forwarded", "220 ok\r\n", answering("RCPT", {"251 2.1.5 will forward\r\n"}), ""},
             Case{"multi-line refusal keeps every line", "220 ok\r\n",
                  answering("MAIL", {"451-try\r\n451 later\r\n"}), "Mail server error: 451-try\n451 later"},
             Case{"code that is not a number", "220 ok\r\n", answering("DATA", {"3x4 go\r\n"}),
                  "Mail server error: 3x4 go"},
             Case{"greeting that is not 220", "554 go away\r\n", {}, "Mail server error: 554 go away"},
             Case{"EHLO refused, no HELO fallback", "220 ok\r\n", answering("EHLO", {"502 5.5.1 no\r\n"}),
                  "Mail server error: 502 5.5.1 no"},
             Case{"100 reply lines are fine", "220 ok\r\n", answering("EHLO", {hundred}), ""},
             Case{"101 reply lines are too many", "220 ok\r\n", answering("EHLO", {hundredOne}),
                  "Mail server response is too large"},
             Case{"a megabyte without a line end", "220 ok\r\n", answering("EHLO", {std::string(1 << 20, 'a')}),
                  "Mail server response is too large"},
             Case{"server hangs up mid-dialogue", "220 ok\r\n", answering("MAIL", {"", true}),
                  "The mail server closed the connection"},
             Case{"server hangs up instead of answering QUIT", "220 ok\r\n", answering("QUIT", {"", true}), ""},
             Case{"QUIT refused", "220 ok\r\n", answering("QUIT", {"500 what\r\n", true}), ""},
         }) {
        SCOPED_TRACE(c.name);
        ScriptedSmtpServer server(c.greeting, c.script);
        EXPECT_EQ(sendError(SMTPClient(plainConfig(server.port()))), c.error);
    }
}

TEST(SMTPClientDialogue, LineFeedAloneDoesNotEndALine) {
    // The bare LF stays inside the first line, so the greeting is one reply starting with 220 and
    // the session goes on.
    ScriptedSmtpServer server("220 one\n220 still the same line\r\n");
    EXPECT_EQ(sendError(SMTPClient(plainConfig(server.port()))), "");
}

TEST(SMTPClientDialogue, ReplyTextWithInvalidUtf8IsRepaired) {
    ScriptedSmtpServer server("220 ok\r\n", answering("MAIL", {"550 bad \xff byte\r\n"}));
    // The stray byte is replaced in the error text, not dropped or escaped.
    EXPECT_EQ(sendError(SMTPClient(plainConfig(server.port()))), "Mail server error: 550 bad \uFFFD byte");
}

// Bytes that follow the server's "220" to STARTTLS were sent in the clear
// and may have been injected: the client stops before the handshake.
TEST(SMTPClientDialogue, BytesAfterStartTLSReplyFailTheSession) {
    ScriptedSmtpServer server("220 ok\r\n", [](const std::string& line) -> std::optional<Reply> {
        if (line.starts_with("EHLO")) return Reply{"250-mail.test\r\n250 STARTTLS\r\n"};
        // The STARTTLS reply carries two extra lines in the same write, which the client sees as
        // bytes after the 220.
        if (line == "STARTTLS") return Reply{"220 2.0.0 go ahead\r\n250-injected\r\n250 AUTH PLAIN\r\n"};
        return std::nullopt;
    });
    auto config = plainConfig(server.port());
    config.encryption = Encryption::startTLS;
    EXPECT_EQ(sendError(SMTPClient(config)), "The connection could not enable TLS.");
    EXPECT_EQ(server.received(), (std::vector<std::string>{"EHLO localhost", "STARTTLS"}));
    // No further bytes arrived after STARTTLS, so no handshake or later command was sent.
    EXPECT_EQ(server.trailingBytes(), 0u);
}

TEST(SMTPClientConnection, RefusedConnectionReportsTheSystemError) {
    int port;
    {
        ScriptedSmtpServer closed;  // a port that was free a moment ago
        port = closed.port();
    }
    // The text is the system's description of the connect failure.
    EXPECT_EQ(sendError(SMTPClient(plainConfig(port))), "Connection refused");
}

TEST(SMTPMessage, HeadersAndBody) {
    const ScopedEnvironment zone("TZ", "UTC-2");  // POSIX spelling of two hours east of UTC
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1709647389));  // 2024-03-05 14:03:09Z
    const std::string html(100, 'x');
    // The Date header is local time under TZ with its offset, and the subject is base64-encoded
    // UTF-8.
    const std::string text = SMTPClient::message("a@b", {"c@d", "e@f"}, "Lüfter ✓", html, date);

    // 100 bytes of HTML make 136 base64 characters, split into a line of 76 and a line of 60, each
    // ended by CRLF.
    const std::string body = "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
                             "\r\n"
                             "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==";
    // Headers come in a fixed order, then a blank line, then the body, and the text has no "."
    // that would end DATA.
    EXPECT_EQ(text,
              "From: a@b\r\n"
              "To: c@d, e@f\r\n"
              "Subject: =?UTF-8?B?TMO8ZnRlciDinJM=?=\r\n"
              "Date: Tue, 05 Mar 2024 16:03:09 +0200\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/html; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n" +
                  body + "\r\n");
}

TEST(SMTPMessage, PlainSubjectIsEncodedTooAndWesternZonesAreNegative) {
    // In POSIX terms UTC+8 is eight hours west, so the same instant prints eight hours earlier
    // with a -0800 offset.
    const ScopedEnvironment zone("TZ", "UTC+8");
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1709647389));
    // An ASCII subject is still encoded. An empty body encodes to an empty line, so the text ends
    // with the blank line and then that line's CRLF.
    const std::string text = SMTPClient::message("a@b", {"c@d"}, "Hi", "", date);
    EXPECT_NE(text.find("\r\nSubject: =?UTF-8?B?SGk=?=\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nDate: Tue, 05 Mar 2024 06:03:09 -0800\r\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("base64\r\n\r\n\r\n"));
}

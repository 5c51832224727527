/*
 * Delivers one message. send validates every input, opens a Session and runs converse, which walks
 * the SMTP dialogue in a fixed order: greeting, EHLO, optional STARTTLS with a second EHLO,
 * authentication, envelope, then DATA. authenticate chooses AUTH PLAIN when the capabilities
 * mention it and AUTH LOGIN otherwise, building credential lines in SecretText buffers. Any
 * SMTPError raised while authentication is configured passes through CredentialMask before it
 * leaves send. QUIT is attempted only after the message was accepted, and its failures are
 * swallowed.
 */
#include "ZelCore/Mail/SMTPClient.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Utf8.h"
#include "ZelCore/Mail/Base64.h"
#include "ZelCore/Mail/CredentialMask.h"
#include "ZelCore/Mail/SMTPSession.h"

namespace zel {
namespace {

const char* const kInvalidSettings = "Provide valid email addresses, server and port.";

// "EEE, dd MMM yyyy HH:mm:ss Z" with English names, in the local time zone.
std::string formatDate(std::chrono::system_clock::time_point date) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    ::tzset();  // pick up a changed TZ; localtime_r alone does not
    std::tm local{};
    ::localtime_r(&t, &local);
    // tm_gmtoff is seconds east of UTC; for example -19800 gives magnitude 19800, printed as -0530
    // (19800 / 3600 = 5 hours, 1800 / 60 = 30 minutes).
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday],
                  local.tm_mday, months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offset < 0 ? '-' : '+', magnitude / 3600, (magnitude % 3600) / 60);
    return text;
}

// A host is rejected only when it is not valid UTF-8 or contains a whitespace or NUL scalar;
// nothing else about its form is checked here.
bool validHost(std::string_view host) {
    auto scalars = utf8::decode(host);
    if (!scalars) return false;
    for (char32_t c : *scalars)
        if (utf8::isWhitespace(c) || c == 0) return false;
    return true;
}

using smtp_detail::SecretText;

// Appends the AUTH PLAIN argument: NUL, user name, NUL, password, in base64.
void appendPlainCredentials(std::string& out, const std::string& username, const std::string& password) {
    // The plain credentials exist only in this local token; appendBase64 writes their encoding
    // straight into out, so no separate encoded string is made.
    SecretText token;
    token.value.reserve(username.size() + password.size() + 2);
    token.value += '\0';
    token.value += username;
    token.value += '\0';
    token.value += password;
    appendBase64(out, token.value);
}

}  // namespace

// Every encryption other than tls and startTLS falls through to 25.
int64_t SMTPClient::Config::defaultPort(Encryption encryption) {
    switch (encryption) {
        case Encryption::tls:
            return 465;
        case Encryption::startTLS:
            return 587;
        case Encryption::none:
            break;
    }
    return 25;
}

// Maps a stored integer back to an Encryption; 0 or 3, for instance, give nullopt instead of a
// cast to a value with no enumerator.
std::optional<SMTPClient::Encryption> smtpEncryptionFromRaw(int64_t raw) {
    switch (raw) {
        case 1:
            return SMTPClient::Encryption::none;
        case 2:
            return SMTPClient::Encryption::startTLS;
        case 4:
            return SMTPClient::Encryption::tls;
        default:
            return std::nullopt;
    }
}

SMTPClient::SMTPClient(Config c, std::optional<std::filesystem::path> certificateAuthorities)
    : config(std::move(c)), certificateAuthorities_(std::move(certificateAuthorities)) {}

// Requires exactly one '@' with a character on each side: "a@b" passes, while "@b", "a@" and
// "a@b@c" fail; then rejects invalid UTF-8 and any whitespace, angle bracket or NUL.
bool SMTPClient::validAddress(std::string_view address) {
    const size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    if (address.find('@', at + 1) != std::string_view::npos) return false;
    auto scalars = utf8::decode(address);
    if (!scalars) return false;
    for (char32_t c : *scalars)
        if (utf8::isWhitespace(c) || c == U'<' || c == U'>' || c == 0) return false;
    return true;
}

std::string SMTPClient::message(const std::string& from, const std::vector<std::string>& to,
                                const std::string& subject, const std::string& html,
                                std::chrono::system_clock::time_point date) {
    // The body is the base64 of the HTML cut into lines of at most 76 characters; a 200-character
    // encoding gives lines of 76, 76 and 48.
    const std::string body = base64(html);
    std::vector<std::string> bodyLines;
    for (size_t i = 0; i < body.size(); i += 76) bodyLines.push_back(body.substr(i, 76));
    // The empty element after the headers yields the blank line before the body, and the trailing
    // empty element makes the joined text end in CRLF. The subject goes out as a base64 encoded
    // word so that non-ASCII text survives. Because the body is base64 and every other line starts
    // with a header name, no line starts with a dot.
    const std::vector<std::string> lines = {
        "From: " + from,
        "To: " + text::join(to, ", "),
        "Subject: =?UTF-8?B?" + base64(subject) + "?=",
        "Date: " + formatDate(date),
        "MIME-Version: 1.0",
        "Content-Type: text/html; charset=UTF-8",
        "Content-Transfer-Encoding: base64",
        "",
        text::join(bodyLines, "\r\n"),
        "",
    };
    return text::join(lines, "\r\n");
}

void SMTPClient::send(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
                      const std::string& html, double timeout) const {
    // All validation runs before any connection is opened, and every bad address, host or port
    // gives the same message.
    if (!validAddress(from) || to.empty()) throw SMTPError(kInvalidSettings);
    for (const auto& recipient : to)
        if (!validAddress(recipient)) throw SMTPError(kInvalidSettings);
    if (!validHost(config.host) || config.port < 1 || config.port > 65535) throw SMTPError(kInvalidSettings);
    // No credentials ever cross the network unencrypted.
    if (config.useAuthentication && config.encryption == Encryption::none)
        throw SMTPError("Choose STARTTLS or TLS before sending a password.");

    // Constructing the Session connects and, for tls, completes the handshake; its destructor
    // closes the connection on every way out of send.
    Session session(config.host, config.port, config.encryption == Encryption::tls, timeout,
                    certificateAuthorities_);
    try {
        converse(session, from, to, subject, html);
    } catch (const SMTPError& error) {
        // Without authentication the password never left this process.
        if (!config.useAuthentication) throw;
        // The mask is built from the configured user name and password, so echoes of the password
        // or of either base64 token in the server's text come out as [hidden].
        throw SMTPError(CredentialMask(config.username, config.password).apply(error.message));
    }
    // The message is accepted by now; a server that hangs up instead of
    // answering QUIT changes nothing.
    try {
        session.write("QUIT");
        session.expect(221);
    } catch (const SMTPError&) {
    }
}

void SMTPClient::converse(Session& session, const std::string& from, const std::vector<std::string>& to,
                          const std::string& subject, const std::string& html) const {
    // Each step waits for its own reply code; any other code throws with the server's text and
    // ends the dialogue there.
    session.expect(220);
    session.write("EHLO localhost");
    std::string capabilities = session.expect(250);
    if (config.encryption == Encryption::startTLS) {
        session.write("STARTTLS");
        session.expect(220);
        // The upgrade happens on the same socket, and it is refused if unread bytes from before
        // the upgrade are still buffered.
        session.startTLS();
        // What the server said before TLS counts for nothing.
        session.write("EHLO localhost");
        capabilities = session.expect(250);
    }
    // The capabilities used here are those of the latest EHLO, which under STARTTLS is the
    // encrypted one.
    if (config.useAuthentication) authenticate(session, capabilities);

    session.write("MAIL FROM:<" + from + ">");
    session.expect(250);
    for (const auto& recipient : to) {
        session.write("RCPT TO:<" + recipient + ">");
        // 251 is accepted as well as 250 for each recipient.
        session.expect(250, {251});
    }
    session.write("DATA");
    session.expect(354);
    // message() already ends in CRLF, so write adds nothing and the lone "." sent next forms the
    // end-of-data line.
    session.write(message(from, to, subject, html, std::chrono::system_clock::now()));
    session.write(".");
    session.expect(250);
}

void SMTPClient::authenticate(Session& session, const std::string& capabilities) const {
    // Matching ignores case by upper-casing ASCII letters only, and it is a plain substring test
    // over the whole EHLO reply.
    std::string upper = capabilities;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper.find("PLAIN") != std::string::npos) {
        SecretText line("AUTH PLAIN ");
        appendPlainCredentials(line.value, config.username, config.password);
        session.write(line.value);
        session.expect(235);
        return;
    }
    // Otherwise AUTH LOGIN: the user name and then the password are each sent base64-encoded, each
    // after a 334 prompt.
    session.write("AUTH LOGIN");
    session.expect(334);
    session.write(base64(config.username));
    session.expect(334);
    SecretText password;
    appendBase64(password.value, config.password);
    session.write(password.value);
    session.expect(235);
}

}  // namespace zel

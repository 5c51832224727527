// Alert e-mail through the real SMTP client to a real mail server (aiosmtpd)
// over STARTTLS, with an authority made by the test: what arrives is read
// back by the server's own MIME parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Foundation/Json.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Files.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"
#include "Platform/Testing/TestCertificates.h"
#include "Platform/Testing/ChildProcess.h"

using namespace zel;

namespace {

// The same account is the SMTP login, the expected sender and the settings' e-mail user name.
const std::string kUser = "alerts@example.com";
const std::string kPassword = "fixture-pw-Alerts-9";

class AlertMail : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(mailDir);
        // The server gets the mail directory, the localhost certificate and key and the user on
        // its command line; the password reaches it only through the environment.
        server.emplace(std::vector<std::string>{"/usr/bin/python3", ZEL_SMTP_TEST_SERVER, "--mode", "starttls",
                                                "--mail-dir", mailDir.string(), "--cert",
                                                certificates.localhostCertificate.string(), "--key",
                                                certificates.localhostKey.string(), "--user", kUser},
                       std::map<std::string, std::string>{{"ZEL_TEST_SMTP_PASSWORD", kPassword}},
                       mailDir / "server.log");
        // The first line the server prints is the port it listens on; without it within 20 seconds
        // the test fails and prints the server log.
        const auto line = server->readLine(std::chrono::seconds(20));
        ASSERT_TRUE(line) << zel::testing::readFile(mailDir / "server.log");
        port = std::stoi(*line);

        settings.set(true, settingsKey::useEmailNotifications);
        settings.set(kUser, settingsKey::emailUsername);
        settings.set("localhost", settingsKey::emailOutgoingServer);
        settings.set(std::to_string(port), settingsKey::emailSMTPPort);
        settings.set(2, settingsKey::emailSMTPEncryptionType);
        // Leading spaces and spaces around the comma are left in; the first test expects exactly
        // two trimmed recipients.
        settings.set(" ops@example.com , oncall@example.com", settingsKey::emailSendTo);

        NotificationManager::Environment e;
        e.mainLoop = &loop;
        e.settings = &settings;
        e.password = [] { return Keychain::ReadResult{secrets::KeychainStatus::success, kPassword, {}}; };
        // The host name holds angle brackets so that the first test can check that it is escaped
        // in the HTML.
        e.machineFacts = [] { return NotificationManager::MachineFacts{"Mac mini (2023)", "bench<1>", "Debian 12"}; };
        // The test authority is the only one passed in, so the client has to accept the localhost
        // certificate it signed.
        e.mailCertificateAuthorities = certificates.authority;
        e.log = &log;
        manager.emplace(std::move(e));
    }

    // Each .json file the server wrote counts as one delivered mail; the log file and other files
    // are skipped.
    std::vector<Json> delivered() const {
        std::vector<Json> out;
        for (const auto& entry : std::filesystem::directory_iterator(mailDir))
            if (entry.path().extension() == ".json") out.push_back(Json::parse(zel::testing::readFile(entry.path())));
        return out;
    }

    // Members are built in declaration order: mailDir and certificates need the folder, and the
    // manager is built last in SetUp.
    zel::testing::TempFolder folder{"zel-alert-mail."};
    std::filesystem::path mailDir = folder / "mail";
    zel::testing::TestCertificates certificates = zel::testing::TestCertificates::make(folder.path());
    std::optional<zel::testing::ChildProcess> server;
    int port = 0;
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    AppSettings settings{defaults};
    rt::VirtualLoop loop;
    CapturingLogSink logSink;
    DiagnosticLog log{logSink.sink()};
    std::optional<NotificationManager> manager;
};

}  // namespace

TEST_F(AlertMail, AnAlertArrivesOverSTARTTLSWithItsTextsEscaped) {
    // The reason holds every character the HTML body must escape: angle brackets, an ampersand and
    // double quotes.
    manager->badShutdown("<b>thermal</b> & \"power\"");
    ASSERT_TRUE(loop.runUntil([&] { return !delivered().empty(); }, std::chrono::seconds(60)))
        << zel::testing::readFile(mailDir / "server.log");
    const auto mails = delivered();
    ASSERT_EQ(mails.size(), 1u);
    const Json& m = mails[0];
    EXPECT_EQ(m["tls"], true);
    EXPECT_EQ(m["authenticated_as"], kUser);
    EXPECT_EQ(m["mail_from"], kUser);
    EXPECT_EQ(m["rcpt_tos"], Json::array({"ops@example.com", "oncall@example.com"}));
    EXPECT_EQ(m["subject"], "Veltrix - Unexpected Shutdown");
    EXPECT_EQ(m["content_type"], "text/html");
    const std::string html = m["html"].get<std::string>();
    EXPECT_NE(html.find("<p>Unexpected shutdown occurred because of: <b>&lt;b&gt;thermal&lt;/b&gt; &amp; "
                        "&quot;power&quot;</b>.</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("Host Name: <b>bench&lt;1&gt;</b>"), std::string::npos) << html;
    // A successful send leaves the diagnostic log empty.
    EXPECT_TRUE(logSink.entries().empty());
}

// A second manager in the same environment, but its password callback returns a password the
// server does not accept.
TEST_F(AlertMail, ATestSendReportsARefusedLogInWithoutThePassword) {
    settings.set(std::to_string(port), settingsKey::emailSMTPPort);
    NotificationManager::Environment e;
    e.mainLoop = &loop;
    e.settings = &settings;
    e.password = [] { return Keychain::ReadResult{secrets::KeychainStatus::success, "wrong-password-x", {}}; };
    e.mailCertificateAuthorities = certificates.authority;
    e.log = &log;
    NotificationManager wrongPassword(std::move(e));
    // Notifications are switched off after the manager is built; the direct email() call below
    // still reports its failure through the callback.
    settings.set(false, settingsKey::useEmailNotifications);

    // The outer optional shows that the callback ran, the inner one holds the error it reported.
    std::optional<std::optional<SMTPClient::SMTPError>> result;
    wrongPassword.email("Test", "<p>test</p>", [&](std::optional<SMTPClient::SMTPError> error) { result = error; });
    ASSERT_TRUE(loop.runUntil([&] { return result.has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(result->has_value());
    // The wrong password must appear neither in the returned message nor in any log entry.
    EXPECT_EQ((*result)->message.find("wrong-password-x"), std::string::npos);
    EXPECT_TRUE(logSink.containsPart(DiagnosticLog::Level::error, "Unable to send notification email: "));
    for (const auto& entry : logSink.entries()) EXPECT_EQ(entry.message.find("wrong-password-x"), std::string::npos);
    // A refused log-in delivers nothing, so the mail directory holds no JSON file.
    EXPECT_TRUE(delivered().empty());
}

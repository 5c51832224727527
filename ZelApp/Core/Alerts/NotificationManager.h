#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Runtime/Executor.h"
#include "ZelApp/Core/Alerts/NotificationCenter.h"
#include "ZelCore/Mail/Keychain.h"
#include "ZelCore/Mail/SMTPClient.h"
#include "ZelCore/Settings/AppSettings.h"
#include "ZelCore/Settings/TempUnit.h"

namespace zel {

struct MailConfig {
    SMTPClient client;
    std::string from;
    std::vector<std::string> to;
};

// One alert e-mail on its way: its own copies of everything it needs.
struct MailDelivery {
    MailConfig config;
    std::string subject;
    std::string document;
    double timeout = 30;
};

// The application's one alert sender: each alert becomes a desktop
// notification and an HTML e-mail, each gated by its own settings, under a
// small memory that limits repeats. The memory is updated before anything is
// delivered, so an alert whose deliveries are off or fail still uses up its
// allowance. Used on the main loop only; the SMTP dialogue runs on the
// shared blocking pool and its completion comes back to the main loop.
class NotificationManager {
public:
    enum class Category {
        highestCPUTemperature,
        specificTemperature,
        badShutdown,
        batteryHealth,
        fanRules,
        softwareUpdate,
    };
    static constexpr Category allCategories[] = {Category::highestCPUTemperature, Category::specificTemperature,
                                                  Category::badShutdown,           Category::batteryHealth,
                                                  Category::fanRules,              Category::softwareUpdate};
    static std::string_view rawValue(Category category);

    static constexpr std::string_view updateNotificationIdentifier = "com.brennick.Zel.update-available";
    static constexpr std::string_view incompleteSettingsMessage =
        "Email settings are incomplete. Provide the username, password (or allow an empty one), outgoing mail "
        "server and send-to address.";

    // The facts every alert e-mail ends with.
    struct MachineFacts {
        std::string modelName;
        std::string hostName;
        std::string osVersion;
    };

    struct Environment {
        rt::Executor* mainLoop = nullptr;
        AppSettings* settings = nullptr;
        // Whether this copy runs from an installed layout; outside one the
        // notification centre is never touched.
        bool installedLayout = false;
        std::shared_ptr<NotificationCenter> center;
        // The SMTP password (the secret item "emailPassword"); none reads as
        // "". Read off the main loop, on `background`, with each e-mail.
        std::function<Keychain::ReadResult()> password;
        // Calls its argument (on any thread) each time the password's store
        // answers again after it could not be read, until the token goes. An
        // e-mail whose password could not be read waits for that, no longer
        // than the e-mail itself may take, and reads it again.
        std::function<std::shared_ptr<void>(std::function<void()>)> whenPasswordStoreReturns;
        // Read for every e-mail.
        std::function<MachineFacts()> machineFacts;
        // Where the SMTP dialogue runs (the shared blocking pool by default).
        std::function<void(std::function<void()>)> background;
        // The dialogue itself (SMTPClient::send with a 30 s time-out by
        // default); throws SMTPClient::SMTPError.
        std::function<void(const MailDelivery&)> deliver;
        // Plays a named system sound; a name it does not know plays nothing.
        std::function<void(const std::string&)> playSound;
        // Trust only these authorities for the mail server (tests).
        std::optional<std::filesystem::path> mailCertificateAuthorities;
        DiagnosticLog* log = nullptr;
    };

    // The production environment over the main loop and the shared settings:
    // the secret store, this machine's facts and the blocking pool.
    static Environment standardEnvironment(rt::Executor& mainLoop, bool installedLayout,
                                           std::shared_ptr<NotificationCenter> center);

    explicit NotificationManager(Environment environment);
    NotificationManager(const NotificationManager&) = delete;
    NotificationManager& operator=(const NotificationManager&) = delete;

    // The process's one manager; start-up creates it with configureShared
    // before anything alerts. shared() before that throws std::logic_error.
    static NotificationManager& configureShared(Environment environment);
    static NotificationManager& shared();
    // Whether start-up has configured it.
    static bool hasShared();

    // --- Alerts ---
    void fanBoost(bool on, int64_t percent, const std::optional<std::string>& fanName);
    void overlimitHighestCPU(double celsius, const TempFormatter& formatter);
    void badShutdown(const std::string& cause);
    void badBattery(const std::string& description);

    // --- The update notification ---
    void updateAvailable(const std::string& version);
    void withdrawUpdateAvailable();

    void requestAuthorizationIfNeeded();

    void post(const std::string& title, const std::string& body, Category category);
    // With a completion this is a test send: it goes out even when alert
    // e-mail is off, and the completion (on the main loop, or at once when
    // the user name, server or recipients are missing) gets the error or
    // nothing. A password that is needed and missing is found only with the
    // delivery, off the main loop, and said through the main loop.
    using MailCompletion = std::function<void(std::optional<SMTPClient::SMTPError>)>;
    void email(const std::string& subject, const std::string& html, MailCompletion completion = {});

    // What the settings say about sending, read on the main loop. The
    // password is not part of it: the secret store may be slow or silent, so
    // it is read with the delivery, off the main loop, and completed() adds it.
    struct MailSettings {
        // Everything but the password.
        SMTPClient::Config server;
        bool allowEmptyPassword = false;
        std::string from;
        std::vector<std::string> to;
        std::optional<std::filesystem::path> certificateAuthorities;
        // The whole configuration; none when signing in needs a password and
        // `password` is empty (unless an empty one is allowed).
        std::optional<MailConfig> completed(std::string password) const;
    };
    // None when the user name, the server or every recipient is missing.
    std::optional<MailSettings> mailSettings() const;
    // The whole mailed document around an HTML fragment; the machine's facts
    // are escaped, the fragment is taken as it is.
    // The machine's facts come from the machine, so this runs with the
    // delivery, off the main loop.
    static std::string wrap(const std::string& fragment, const MachineFacts& facts);
    // The password for one e-mail, off the main loop: a store that could not
    // be read is waited for (up to the e-mail's time-out) and read again once
    // it answers; "" when there is none.
    static std::string readPassword(
        const std::function<Keychain::ReadResult()>& password,
        const std::function<std::shared_ptr<void>(std::function<void()>)>& whenPasswordStoreReturns);

    // --- Pieces of the rules above, exposed for their tests ---
    // Split at ",", trimmed of spaces and tabs, empty pieces dropped.
    static std::vector<std::string> recipients(std::string_view sendTo);
    // An optional sign and decimal digits, nothing else; absent otherwise.
    static std::optional<int64_t> portNumber(std::string_view text);

    // --- Repeat memory (the alert checks after each sample use it too) ---
    std::map<std::string, rt::WallTime, std::less<>> lastAlert;
    bool didShowShutdownAlert = false;
    bool didShowBatteryAlert = false;
    bool hasFans = true;
    // The advice that ends every temperature alert; it depends on hasFans.
    std::string temperatureAdvice() const;
    // Receives "title: body" for every posted alert, before any setting is read.
    std::function<void(const std::string&)> logHandler;

    rt::WallTime now() const { return env_.mainLoop->clocks().wall(); }

private:
    void alert(const std::string& title, const std::string& body, Category category, const std::string& subject,
               const std::string& fragment);

    Environment env_;
};

// Text made safe to place inside HTML: & < > " ' become entities.
std::string htmlEscaped(std::string_view text);

}  // namespace zel

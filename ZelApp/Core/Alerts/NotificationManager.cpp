/*
 * Turns the application's alerts into desktop notifications and HTML e-mails. Each alert method
 * first checks and updates the repeat memory (lastAlert and the two once-per-run flags). It then
 * uses alert() to hand the plain text to post() and an escaped HTML fragment to email(). post()
 * and updateAvailable() reach the notification centre only from an installed layout with local
 * notifications on. email() reads the mail settings on the calling thread, then moves copies of
 * the environment's callbacks into a background job; that job reads the password, wraps the
 * fragment with the machine's facts, delivers, and posts the completion back to the main loop.
 */
#include "ZelApp/Core/Alerts/NotificationManager.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "Platform/Foundation/Uuid.h"
#include "Platform/Runtime/BlockingPool.h"
#include "RemoteControl/AppBrand.h"
#include "ZelCore/Hardware/HardwareInfo.h"
#include "ZelCore/Mail/Keychain.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {
namespace key = settingsKey;

namespace {

// Only the highest-CPU alert uses this window; fan boosts are limited per episode, and shutdown
// and battery alerts once per run.
constexpr auto repeatInterval = std::chrono::seconds(600);
// Each boosted fan gets its own lastAlert key, this prefix plus the fan name, and an unnamed fan
// uses the bare prefix. The end of all boosts clears every key with this prefix and leaves others,
// such as the CPU key, alone.
constexpr std::string_view boostKeyPrefix = "AutoBoostEnabled-";
constexpr std::string_view cpuHighestKey = "CPUHighest";
// Serves both as the time-out handed to each delivery and as the longest wait for a password store
// that could not be read, so the password wait is bounded by the same 30 seconds as the send.
constexpr double mailTimeoutSeconds = 30;

std::string brandSubject(std::string_view what) { return std::string(AppBrand::name) + " - " + std::string(what); }

// Chosen by hasFans, so a machine without fans is never advised to adjust fan settings.
std::string adviceSentence(bool hasFans) {
    return hasFans ? "To reduce the Mac's temperature, consider quitting high CPU usage applications or adjusting "
                     "the fan settings."
                   : "To lower the Mac's temperature, consider quitting applications that are consuming "
                     "significant CPU resources.";
}

std::string hostName() {
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even if
    // gethostname truncates it; an empty name also falls back.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
    return "localhost";
}

// The distribution's human-readable name, else the kernel's.
std::string osVersion() {
    // Only the first PRETTY_NAME line with a non-empty value counts; a missing file yields no
    // lines and drops through to uname.
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // Skips the 12 characters of the PRETTY_NAME= prefix.
        std::string value = line.substr(12);
        // Quotes are stripped only when the same quote both opens and closes the value, so "Foo"
        // becomes Foo while an unbalanced quote is kept as text.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    utsname u{};
    // Fallback: the kernel's name and release from uname, joined by a space.
    if (uname(&u) == 0) return std::string(u.sysname) + " " + u.release;
    return "Unknown";
}

// A function-local static pointer, so configureShared, shared and hasShared all see one slot
// without depending on static initialisation order.
NotificationManager*& sharedInstance() {
    static NotificationManager* instance = nullptr;
    return instance;
}

}  // namespace

// Escapes byte by byte; every other byte, UTF-8 sequences included, is copied unchanged, so the
// result is never shorter than the input, which the reserve relies on.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string_view NotificationManager::rawValue(Category category) {
    switch (category) {
        case Category::highestCPUTemperature: return "HighestCPUTemperature";
        case Category::specificTemperature: return "SpecificTemperature";
        case Category::badShutdown: return "BadShutdown";
        case Category::batteryHealth: return "BatteryHealth";
        case Category::fanRules: return "FanRules";
        case Category::softwareUpdate: return "SoftwareUpdate";
    }
    return "";
}

// No deliver or playSound is set here: the constructor supplies the SMTPClient send for deliver,
// and without playSound post() queues no sound.
NotificationManager::Environment NotificationManager::standardEnvironment(rt::Executor& mainLoop,
                                                                          bool installedLayout,
                                                                          std::shared_ptr<NotificationCenter> center) {
    Environment e;
    e.mainLoop = &mainLoop;
    e.settings = &AppSettings::shared();
    e.installedLayout = installedLayout;
    e.center = std::move(center);
    e.password = [] { return Keychain::read("emailPassword"); };
    // The store's token is returned as is; readPassword holds it only for the one read it guards.
    e.whenPasswordStoreReturns = [](std::function<void()> back) {
        return secrets::GenericPasswordStore::secretService().whenBack(std::move(back));
    };
    e.machineFacts = [] {
        return MachineFacts{HardwareInfo::current().readableModelName(), hostName(), osVersion()};
    };
    e.background = [](std::function<void()> work) { rt::BlockingPool::shared().post(std::move(work)); };
    e.log = &DiagnosticLog::shared();
    return e;
}

// Fills each missing optional callback with a default so later code calls them without null
// checks; only the main loop and settings are required. A missing password reader answers
// item-not-found, which the mail path reads as an empty password.
NotificationManager::NotificationManager(Environment environment) : env_(std::move(environment)) {
    if (!env_.mainLoop || !env_.settings) throw std::invalid_argument("the notification manager needs a main loop and settings");
    if (!env_.log) env_.log = &DiagnosticLog::shared();
    if (!env_.background)
        env_.background = [](std::function<void()> work) { rt::BlockingPool::shared().post(std::move(work)); };
    if (!env_.password) env_.password = [] { return Keychain::ReadResult{secrets::KeychainStatus::itemNotFound, {}, {}}; };
    if (!env_.deliver)
        env_.deliver = [](const MailDelivery& d) {
            d.config.client.send(d.config.from, d.config.to, d.subject, d.document, d.timeout);
        };
    if (!env_.machineFacts) env_.machineFacts = [] { return MachineFacts{"Unknown", hostName(), osVersion()}; };
}

NotificationManager& NotificationManager::configureShared(Environment environment) {
    auto& instance = sharedInstance();
    // A second call throws rather than replacing the instance, so references already returned by
    // shared() stay valid.
    if (instance) throw std::logic_error("the notification manager is configured once");
    // Kept for the life of the process, like every other shared service.
    instance = new NotificationManager(std::move(environment));
    return *instance;
}

std::string NotificationManager::temperatureAdvice() const { return adviceSentence(hasFans); }

bool NotificationManager::hasShared() { return sharedInstance() != nullptr; }

NotificationManager& NotificationManager::shared() {
    if (!sharedInstance()) throw std::logic_error("the notification manager is not configured yet");
    return *sharedInstance();
}

// --- Alerts ---

void NotificationManager::alert(const std::string& title, const std::string& body, Category category,
                                const std::string& subject, const std::string& fragment) {
    post(title, body, category);
    email(subject, fragment);
}

// A boost start is remembered per fan until that fan's end arrives, and a second start for the
// same name returns before anything is posted. Ends are never suppressed, even for a fan that
// never started, and an end without a name clears the memory for every fan.
void NotificationManager::fanBoost(bool on, int64_t percent, const std::optional<std::string>& fanName) {
    std::string body;
    if (on) {
        const std::string key = std::string(boostKeyPrefix) + fanName.value_or("");
        if (lastAlert.contains(key)) return;
        lastAlert[key] = now();
        body = fanName.value_or("Fan") + " is being boosted to " + std::to_string(percent) + "%.";
    } else if (fanName) {
        lastAlert.erase(std::string(boostKeyPrefix) + *fanName);
        body = *fanName + " speed is being returned to normal.";
    } else {
        std::erase_if(lastAlert, [](const auto& entry) { return entry.first.starts_with(boostKeyPrefix); });
        body = "Fan speeds are being returned to normal.";
    }
    // The notification gets the raw body; only the e-mail fragment is escaped, because fan names
    // end up in the HTML.
    alert("Fan Rules", body, Category::fanRules, brandSubject("Fan Rules"), "<p>" + htmlEscaped(body) + "</p>");
}

void NotificationManager::overlimitHighestCPU(double celsius, const TempFormatter& formatter) {
    const auto at = now();
    // Suppressed while less than 600 s have passed: after an alert at t=0 a call at t=599 s
    // returns here, the one at t=600 s goes out and restarts the window.
    if (auto it = lastAlert.find(cpuHighestKey); it != lastAlert.end() && at - it->second < repeatInterval) return;
    // Stored before delivery, so an alert that reaches neither centre nor mail still uses up its
    // ten minutes.
    lastAlert[std::string(cpuHighestKey)] = at;
    const std::string t = formatter.string(celsius);
    alert("Highest CPU Temp is " + t, adviceSentence(hasFans), Category::highestCPUTemperature,
          brandSubject("CPU Temperature Alert"), "<p><b>Highest CPU</b> temperature is <b>" + htmlEscaped(t) + "</b></p>");
}

void NotificationManager::badShutdown(const std::string& cause) {
    // The flag is set before alert(), so a first call that delivered nothing still blocks every
    // later cause for this manager's life.
    if (didShowShutdownAlert) return;
    didShowShutdownAlert = true;
    alert("Unexpected Shutdown", "Shutdown occurred because of: " + cause + ".", Category::badShutdown,
          brandSubject("Unexpected Shutdown"),
          "<p>Unexpected shutdown occurred because of: <b>" + htmlEscaped(cause) + "</b>.</p>");
}

void NotificationManager::badBattery(const std::string& description) {
    if (didShowBatteryAlert) return;
    didShowBatteryAlert = true;
    alert("Battery Health", description, Category::batteryHealth, brandSubject("Battery Health"),
          "<p>Battery health is <b>" + htmlEscaped(description) + "</b>.</p>");
}

// --- Notifications ---

void NotificationManager::post(const std::string& title, const std::string& body, Category category) {
    // Runs before any gate, so the handler receives every alert even with notifications off or
    // outside an installed layout.
    if (logHandler) logHandler(title + ": " + body);
    auto& settings = *env_.settings;
    // The sound and the notification both need local notifications on and an installed layout;
    // mail is gated separately in email().
    if (!settings.boolValue(key::useLocalNotifications) || !env_.installedLayout) return;
    if (settings.boolValue(key::playSoundForNotifications)) {
        if (auto sound = settings.string(key::soundForNotifications); sound && !sound->empty() && env_.playSound) {
            // Queued to the main loop instead of played here; the lambda copies the callback and
            // the name, so it holds nothing of the manager.
            env_.mainLoop->post([play = env_.playSound, name = *sound] { play(name); });
        }
    }
    if (!env_.center) return;
    // A fresh random identifier per post means alerts never replace each other in the centre,
    // unlike the update notification.
    env_.center->add({Uuid::random().upper(), title, body, std::string(rawValue(category))});
}

void NotificationManager::updateAvailable(const std::string& version) {
    // No log handler call and no e-mail: the update notice only goes to the centre.
    if (!env_.settings->boolValue(key::useLocalNotifications) || !env_.installedLayout || !env_.center) return;
    env_.center->add({std::string(updateNotificationIdentifier),
                      std::string(AppBrand::name) + " " + version + " is available",
                      "Click to review the update. It installs only when you choose.",
                      std::string(rawValue(Category::softwareUpdate))});
}

void NotificationManager::withdrawUpdateAvailable() {
    // Ignores the local-notifications setting, so a notice posted before the user turned them off
    // can still be removed.
    if (!env_.installedLayout || !env_.center) return;
    env_.center->removeDelivered(std::string(updateNotificationIdentifier));
    env_.center->removePending(std::string(updateNotificationIdentifier));
}

void NotificationManager::requestAuthorizationIfNeeded() {
    if (!env_.installedLayout || !env_.center || !env_.settings->boolValue(key::useLocalNotifications)) return;
    env_.center->requestAuthorization();
}

// --- E-mail ---

namespace {

// Set once from any thread; waited for, with a limit, on another.
class Arrival {
public:
    // The flag is set under the lock and the notification sent after releasing it; because
    // waitFor's predicate reads the flag, an arrival before the wait even starts is still seen.
    void arrive() {
        {
            std::lock_guard lock(mutex_);
            arrived_ = true;
        }
        changed_.notify_all();
    }
    // False only when the limit passes with no arrival; the predicate also absorbs spurious
    // wake-ups.
    bool waitFor(std::chrono::duration<double> limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return arrived_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
};

}  // namespace

std::string NotificationManager::readPassword(
    const std::function<Keychain::ReadResult()>& password,
    const std::function<std::shared_ptr<void>(std::function<void()>)>& whenPasswordStoreReturns) {
    // Followed before the first read, so a return just after it is not missed.
    auto back = std::make_shared<Arrival>();
    std::shared_ptr<void> following;
    // The token in `following` lives until this function returns, keeping the subscription through
    // the wait; with no callback there is neither subscription nor wait.
    if (whenPasswordStoreReturns) following = whenPasswordStoreReturns([back] { back->arrive(); });
    auto read = password();
    // Only a store that could not be read is waited for: no item, or a
    // keyring left locked, is the answer.
    if (read.status == secrets::KeychainStatus::failed && whenPasswordStoreReturns &&
        back->waitFor(std::chrono::duration<double>(mailTimeoutSeconds)))
        read = password();
    // The last read decides; an absent value, as with item-not-found or a wait that timed out,
    // becomes "", which completed() then judges.
    return read.value.value_or("");
}

void NotificationManager::email(const std::string& subject, const std::string& html, MailCompletion completion) {
    // With alert mail disabled, only a test send, one with a completion, goes on.
    if (!env_.settings->boolValue(key::useEmailNotifications) && !completion) return;
    auto settings = mailSettings();
    if (!settings) {
        // This completion runs synchronously on the caller's thread, not through the main loop.
        if (completion) completion(SMTPClient::SMTPError(std::string(incompleteSettingsMessage)));
        return;
    }
    // The job captures copies of each environment callback and pointer rather than `this`, so it
    // carries everything it uses.
    env_.background([settings = std::move(*settings), subject, html, deliver = env_.deliver,
                     password = env_.password, whenBack = env_.whenPasswordStoreReturns,
                     completion = std::move(completion), mainLoop = env_.mainLoop, log = env_.log,
                     facts = env_.machineFacts]() mutable {
        std::optional<SMTPClient::SMTPError> failure;
        // The secret store is asked here, never on the main loop: one that
        // does not answer holds only this delivery.
        if (auto config = settings.completed(readPassword(password, whenBack))) {
            try {
                // The machine facts are gathered here as well, on the background thread, once per
                // delivery.
                deliver(MailDelivery{std::move(*config), subject, wrap(html, facts()), mailTimeoutSeconds});
            } catch (const SMTPClient::SMTPError& e) {
                failure = e;
            } catch (const std::exception& e) {
                failure = SMTPClient::SMTPError(e.what());
            }
            // Only a failed send is logged; a missing password ends in the incomplete-settings
            // error with no log line.
            if (failure) log->error("alerts", "Unable to send notification email: " + failure->message);
        } else {
            failure = SMTPClient::SMTPError(std::string(incompleteSettingsMessage));
        }
        // Posted even without a completion; the lambda checks it, so a success arrives as nullopt
        // and a failure as the error, always on the main loop.
        mainLoop->post([completion = std::move(completion), failure = std::move(failure)] {
            if (completion) completion(failure);
        });
    });
}

// Handles one comma-separated piece per pass; `start <= size` gives the piece after a trailing
// comma, and an empty input, a pass of their own. A piece of only spaces or tabs has no first
// non-blank and is dropped, so " a ,, \t ,b" yields a and b.
std::vector<std::string> NotificationManager::recipients(std::string_view sendTo) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= sendTo.size()) {
        size_t comma = sendTo.find(',', start);
        if (comma == std::string_view::npos) comma = sendTo.size();
        std::string_view piece = sendTo.substr(start, comma - start);
        const auto first = piece.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            const auto last = piece.find_last_not_of(" \t");
            out.emplace_back(piece.substr(first, last - first + 1));
        }
        start = comma + 1;
    }
    return out;
}

// The character check runs before from_chars, so spaces, hex prefixes and decimal points are
// rejected outright. Parsing the magnitude unsigned lets a minus sign reach INT64_MIN:
// "-9223372036854775808" gives 2^63, one more than INT64_MAX.
std::optional<int64_t> NotificationManager::portNumber(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // from_chars reports result_out_of_range past uint64, as with twenty nines.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr uint64_t maxPositive = static_cast<uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > maxPositive + 1) return std::nullopt;
        // 2^63 cannot be negated as an int64_t, so it maps straight to INT64_MIN.
        return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > maxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

std::optional<NotificationManager::MailSettings> NotificationManager::mailSettings() const {
    auto& settings = *env_.settings;
    const std::string username = settings.string(key::emailUsername).value_or("");
    const std::string server = settings.string(key::emailOutgoingServer).value_or("");
    auto to = recipients(settings.string(key::emailSendTo).value_or(""));
    // Only these three are required here; the password is judged later, by completed().
    if (username.empty() || server.empty() || to.empty()) return std::nullopt;

    const int64_t rawEncryption = settings.intValue(key::emailSMTPEncryptionType);
    // Stored value 1 means none, 4 means TLS, and anything else, an unset value included, falls
    // back to STARTTLS.
    const auto encryption = rawEncryption == 1   ? SMTPClient::Encryption::none
                            : rawEncryption == 4 ? SMTPClient::Encryption::tls
                                                 : SMTPClient::Encryption::startTLS;
    std::optional<int64_t> port;
    // An absent or unparsable port leaves the encryption's default (587, 465 or 25 as the tests
    // expect); any value that parses, zero or negative included, is passed on unchanged.
    if (auto text = settings.string(key::emailSMTPPort)) port = portNumber(*text);
    std::string from = username.find('@') != std::string::npos ? username : to.front();
    // The password slot stays empty here; completed() fills it off the main loop.
    return MailSettings{{server, port.value_or(SMTPClient::Config::defaultPort(encryption)), encryption, username,
                         std::string(), settings.boolValue(key::emailUseAuthentication)},
                        settings.boolValue(key::emailAllowEmptyPassword),
                        std::move(from),
                        std::move(to),
                        env_.mailCertificateAuthorities};
}

std::optional<MailConfig> NotificationManager::MailSettings::completed(std::string password) const {
    // Refused only when authentication is on, the password is empty and empty ones are not
    // allowed; without authentication an empty password passes.
    if (server.useAuthentication && password.empty() && !allowEmptyPassword) return std::nullopt;
    SMTPClient::Config config = server;
    config.password = std::move(password);
    return MailConfig{SMTPClient(std::move(config), certificateAuthorities), from, to};
}

std::string NotificationManager::wrap(const std::string& fragment, const MachineFacts& facts) {
    // The fragment is inserted raw because its callers escape their own text; only the facts are
    // escaped here.
    return "<html><head></head><body>" + fragment + "<p>Model: <b>" + htmlEscaped(facts.modelName) +
           "</b></br>Host Name: <b>" + htmlEscaped(facts.hostName) + "</b></br>OS Version: <b>" +
           htmlEscaped(facts.osVersion) + "</b></p></body></html>";
}

// --- Presenter ---

NotificationPresenter& NotificationPresenter::shared() {
    static NotificationPresenter presenter;
    return presenter;
}

void NotificationPresenter::didReceive(const std::string& categoryIdentifier, bool defaultAction,
                                       const std::function<void()>& completion) const {
    // Needs a click, the update category and both callbacks set; otherwise nothing is queued, but
    // the completion below still runs.
    if (defaultAction && categoryIdentifier == NotificationManager::rawValue(NotificationManager::Category::softwareUpdate) &&
        postToMain && checkForUpdates) {
        postToMain(checkForUpdates);
    }
    if (completion) completion();
}

}  // namespace zel

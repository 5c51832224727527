#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Keychain/GenericPasswordStore.h"
#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Views/Settings/Model/SettingsTabsModel.h"

// What the settings tabs need of the application beyond the stored
// settings, one small seam per tab: the program passes the store-backed
// ones below, tests and the gallery pass their own. No Qt.
namespace zel {

class Store;
class NotificationManager;
class CSVLogger;

// What the desktop does for the tabs: file reveal, opening a file with its
// application, folder picking and named sounds. The program's is made of Qt
// calls; tests record.
class DesktopActions {
public:
    virtual ~DesktopActions() = default;
    // Shows the file's folder in the file manager with the file selected
    // where the file manager can do so.
    virtual void reveal(const std::filesystem::path& file) = 0;
    virtual void open(const std::filesystem::path& file) = 0;
    // A modal folder chooser; none when cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder() = 0;
    // A name no sound has plays nothing.
    virtual void playSound(const std::string& name) = 0;
};

class FanControlHost {
public:
    virtual ~FanControlHost() = default;
    virtual HelperInstaller::State helperState() const = 0;
    virtual bool hasFans() const = 0;
    // The machine has said which fans it has: until then no fans is no answer.
    virtual bool fansKnown() const { return true; }
    // The machine stopped answering after it did: the readings are paused.
    virtual bool readingsPaused() const { return false; }
    // A helper status check or removal is running.
    virtual bool helperOperationRunning() const = 0;
    // Asks for the first-run setup and brings the dashboard, which shows it.
    virtual void setUpFanControl() = 0;
    // The removal asks for confirmation itself.
    virtual void removeHelper() = 0;
    virtual void applyOverrideSettings() = 0;
    virtual void copyText(const std::string& text) = 0;
};

class StoreFanControlHost final : public FanControlHost {
public:
    StoreFanControlHost(Store& store, std::function<void()> openDashboard,
                        std::function<void(const std::string&)> copyText)
        : store_(store), openDashboard_(std::move(openDashboard)), copyText_(std::move(copyText)) {}
    HelperInstaller::State helperState() const override;
    bool hasFans() const override;
    bool fansKnown() const override;
    bool readingsPaused() const override;
    bool helperOperationRunning() const override;
    void setUpFanControl() override;
    void removeHelper() override;
    void applyOverrideSettings() override;
    void copyText(const std::string& text) override {
        if (copyText_) copyText_(text);
    }

private:
    Store& store_;
    std::function<void()> openDashboard_;
    std::function<void(const std::string&)> copyText_;
};

class AlertsHost {
public:
    using TestCompletion = std::function<void(std::optional<std::string> error)>;
    virtual ~AlertsHost() = default;
    virtual bool hasFans() const = 0;
    virtual bool hasInternalBattery() const = 0;
    virtual NotificationPermission notificationPermission() const = 0;
    virtual void requestAuthorizationIfNeeded() = 0;
    // The completion runs on the main loop, or before this returns when the
    // settings lack a user name, server or recipient.
    virtual void sendTestEmail(const std::string& subject, const std::string& html, TestCompletion completion) = 0;
    // The SMTP password in the secret store; none when there is none or the
    // store cannot be read. May wait on the store: never on the main thread.
    virtual std::optional<std::string> password() const = 0;
    // An empty text deletes the item. False when the store refused.
    virtual bool setPassword(const std::string& password) = 0;
    // Calls `retry` (on any thread) each time the password's store, after it
    // did not answer or was not there, answers again; until the token goes.
    virtual std::shared_ptr<void> whenPasswordStoreReturns(std::function<void()> retry) {
        (void)retry;
        return nullptr;
    }
    virtual std::vector<std::string> soundNames() const = 0;
    virtual void playSound(const std::string& name) = 0;
};

class StoreAlertsHost final : public AlertsHost {
public:
    // `secrets`: the Secret Service when null. `permission`: how the desktop
    // answers today (allowed when not given).
    StoreAlertsHost(Store& store, NotificationManager& notifications, DesktopActions& desktop,
                    std::function<NotificationPermission()> permission = {},
                    secrets::GenericPasswordStore* secrets = nullptr);
    bool hasFans() const override;
    bool hasInternalBattery() const override;
    NotificationPermission notificationPermission() const override;
    void requestAuthorizationIfNeeded() override;
    void sendTestEmail(const std::string& subject, const std::string& html, TestCompletion completion) override;
    std::optional<std::string> password() const override;
    bool setPassword(const std::string& password) override;
    std::shared_ptr<void> whenPasswordStoreReturns(std::function<void()> retry) override;
    std::vector<std::string> soundNames() const override;
    void playSound(const std::string& name) override;

private:
    Store& store_;
    NotificationManager& notifications_;
    DesktopActions& desktop_;
    std::function<NotificationPermission()> permission_;
    secrets::GenericPasswordStore* secrets_;
};

class LoggingHost {
public:
    virtual ~LoggingHost() = default;
    // The current logger's file (in use, or the one it would use now); none
    // without a running application or a logger.
    virtual std::optional<std::filesystem::path> currentFile() = 0;
    // Rebuilds the logger from the stored settings.
    virtual void setupLogging() = 0;
    virtual void reveal() = 0;
    // Only a file that exists is opened.
    virtual void open() = 0;
    virtual std::optional<std::filesystem::path> chooseFolder() = 0;
};

// The store's current logger, while the application delegate runs (it
// rebuilds the logger); without one there is no file and nothing to do.
class StoreLoggingHost final : public LoggingHost {
public:
    StoreLoggingHost(Store& store, DesktopActions& desktop) : store_(store), desktop_(desktop) {}
    std::optional<std::filesystem::path> currentFile() override;
    void setupLogging() override;
    void reveal() override;
    void open() override;
    std::optional<std::filesystem::path> chooseFolder() override { return desktop_.chooseFolder(); }

private:
    std::shared_ptr<CSVLogger> logger() const;
    Store& store_;
    DesktopActions& desktop_;
};

}  // namespace zel

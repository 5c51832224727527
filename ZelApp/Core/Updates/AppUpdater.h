#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "Platform/Bundle/MainBundle.h"
#include "Platform/Runtime/Executor.h"
#include "ZelApp/Core/Updates/Updater.h"

namespace zel {

// The announcement state of updates found by scheduled checks.
struct UpdateReminder {
    struct Found {
        std::string version;
        bool shownByUpdater = false;
        bool critical = false;
    };
    struct Attended {};
    struct Finished {};
    using Event = std::variant<Found, Attended, Finished>;

    struct Notify {
        std::string version;
        bool operator==(const Notify&) const = default;
    };
    struct NotifyUrgently {
        std::string version;
        bool operator==(const NotifyUrgently&) const = default;
    };
    struct Withdraw {
        bool operator==(const Withdraw&) const = default;
    };
    struct NoChange {
        bool operator==(const NoChange&) const = default;
    };
    using Effect = std::variant<Notify, NotifyUrgently, Withdraw, NoChange>;

    std::optional<std::string> pendingVersion;

    Effect handle(const Event& event);
};

// The delegate of the updater's standard user interface: scheduled updates
// are left to the application to announce unless it has the user's focus.
class GentleUpdateReminders final : public update::UserDriverDelegate {
public:
    std::function<void(const UpdateReminder::Event&)> onEvent;

    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    bool shouldHandleShowingScheduledUpdate(const update::AppcastItem&, bool immediateFocus) override {
        return immediateFocus;
    }
    void willHandleShowingUpdate(bool handleShowing, const update::AppcastItem& item) override {
        send(UpdateReminder::Found{item.displayVersion, handleShowing, item.critical});
    }
    void didReceiveUserAttention(const update::AppcastItem&) override { send(UpdateReminder::Attended{}); }
    void willFinishUpdateSession() override { send(UpdateReminder::Finished{}); }

private:
    void send(const UpdateReminder::Event& event) {
        if (onEvent) onEvent(event);
    }
};

// What the application wrapper needs of the updater (its "standard updater
// controller": the updater and its windows).
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual void startUpdater() = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual void checkForUpdates() = 0;
    // Called on the main loop after either state changed.
    virtual void onStateChange(std::function<void()> observer) = 0;
};

// The standard controller over our updater.
class StandardUpdaterController final : public UpdaterController {
public:
    StandardUpdaterController(std::unique_ptr<update::UserInterface> ui, std::unique_ptr<update::Updater> updater)
        : ui_(std::move(ui)), updater_(std::move(updater)) {}
    void startUpdater() override { updater_->start(); }
    bool canCheckForUpdates() const override { return updater_->canCheckForUpdates(); }
    bool automaticallyChecksForUpdates() const override { return updater_->automaticallyChecksForUpdates(); }
    void setAutomaticallyChecksForUpdates(bool on) override { updater_->setAutomaticallyChecksForUpdates(on); }
    void checkForUpdates() override { updater_->checkForUpdates(); }
    void onStateChange(std::function<void()> observer) override { updater_->onStateChange(std::move(observer)); }
    update::Updater& updater() { return *updater_; }

private:
    std::unique_ptr<update::UserInterface> ui_;
    std::unique_ptr<update::Updater> updater_;
};

// The application's one wrapper of the updater: whether updates can be
// offered at all, the two mirrored states for the views, the start at
// launch, and the announcement of updates found by scheduled checks. Used
// on the main loop.
class AppUpdater {
public:
    // The information-list entries that configure updates.
    static constexpr std::string_view feedURLKey = "ZelFeedURL";
    static constexpr std::string_view publicKeyKey = "ZelPublicEDKey";
    // The feed an installed copy must name.
    static std::string builtInFeedURL();

    struct Environment {
        rt::Executor* mainLoop = nullptr;
        MainBundle bundle;
        std::string builtInFeed = builtInFeedURL();
        // Makes the standard controller with `delegate` as the delegate of
        // its windows; it must not start the updater.
        std::function<std::unique_ptr<UpdaterController>(update::UserDriverDelegate* delegate)> makeController;
        // Brings the application to the front.
        std::function<void()> activate;
        std::function<void(const std::string& version)> notifyUpdateAvailable;
        std::function<void()> withdrawUpdateNotification;
    };

    explicit AppUpdater(Environment environment);
    AppUpdater(const AppUpdater&) = delete;
    AppUpdater& operator=(const AppUpdater&) = delete;

    static AppUpdater& configureShared(Environment environment);
    static AppUpdater& shared();
    // Whether start-up has configured it (isConfigured() is whether updates can be offered).
    static bool hasShared();

    void start();
    void checkForUpdates();
    void setAutomaticallyChecksForUpdates(bool on);
    std::string versionDescription() const;

    // Published state; observers run on the main loop after any change.
    bool canCheckForUpdates = false;
    bool automaticallyChecksForUpdates = false;
    std::optional<std::string> pendingUpdateVersion;
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    bool isConfigured() const { return isConfigured_; }
    bool started() const { return started_; }
    std::function<void()> bringUpdateForward;
    GentleUpdateReminders& reminders() { return *reminders_; }
    const UpdateReminder& reminder() const { return reminder_; }

private:
    void remind(const UpdateReminder::Event& event);
    void mirror();
    void published();

    Environment env_;
    std::unique_ptr<GentleUpdateReminders> reminders_ = std::make_unique<GentleUpdateReminders>();
    UpdateReminder reminder_;
    std::unique_ptr<UpdaterController> controller_;
    bool started_ = false;
    bool isConfigured_ = false;
    std::vector<std::function<void()>> observers_;
    std::shared_ptr<AppUpdater*> self_ = std::make_shared<AppUpdater*>(this);
};

}  // namespace zel

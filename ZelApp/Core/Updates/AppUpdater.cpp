/*
 * Wraps an updater controller for the application: it decides once, at construction, whether
 * updates may be offered, copies the controller's two states into public fields, and turns the
 * delegate's reminder events into notifications. Controller changes and the first read arrive as
 * posts to the main loop, while reminder events call remind directly. Both reach the object
 * through a weak pointer to self_, so callbacks queued after it is destroyed do nothing.
 * UpdateReminder::handle is the pure decision step that remind applies and then acts on.
 */
#include "ZelApp/Core/Updates/AppUpdater.h"

#include <stdexcept>

#include "RemoteControl/AppBrand.h"

namespace zel {
namespace {

// Holds the one shared instance; configureShared sets it and nothing resets it.
AppUpdater*& sharedInstance() {
    static AppUpdater* instance = nullptr;
    return instance;
}

}  // namespace

// Example: a Found for "2.1" that the updater does not show gives Notify and pends "2.1"; the same
// Found again gives NoChange; Finished then gives Withdraw and clears it; a second Finished gives
// NoChange.
UpdateReminder::Effect UpdateReminder::handle(const Event& event) {
    if (!std::holds_alternative<Found>(event)) {
        if (!pendingVersion) return NoChange{};
        pendingVersion.reset();
        return Withdraw{};
    }
    const auto& found = std::get<Found>(event);
    // An update that the updater shows itself leaves the pending version as it was.
    if (found.shownByUpdater) return NoChange{};
    if (pendingVersion == found.version) return NoChange{};
    pendingVersion = found.version;
    if (found.critical) return NotifyUrgently{found.version};
    return Notify{found.version};
}

std::string AppUpdater::builtInFeedURL() { return AppBrand::website() + "/updates/appcast.xml"; }

AppUpdater::AppUpdater(Environment environment) : env_(std::move(environment)) {
    if (!env_.mainLoop || !env_.makeController) throw std::invalid_argument("the updater needs a main loop and a controller");
    // Goes through shared(), so it acts on the configured shared instance and throws if none
    // exists yet.
    bringUpdateForward = [] { AppUpdater::shared().checkForUpdates(); };
    const auto feed = env_.bundle.infoString(feedURLKey);
    // Updates are offered only from an installed layout whose feed entry equals the built-in feed
    // and which has a public key; otherwise start, checkForUpdates and
    // setAutomaticallyChecksForUpdates do nothing.
    isConfigured_ = env_.bundle.isInstalledLayout() && feed && *feed == env_.builtInFeed &&
                    env_.bundle.infoString(publicKeyKey).has_value();
    // The controller is made even when updates are not offered. reminders_ and self_ are
    // member-initialized before this body runs, so the delegate pointer and the weak handles are
    // valid here.
    controller_ = env_.makeController(reminders_.get());
    controller_->onStateChange([this, weak = std::weak_ptr<AppUpdater*>(self_)] {
        env_.mainLoop->post([weak] {
            if (auto self = weak.lock(); self && *self) (*self)->mirror();
        });
    });
    // The current values arrive on a later pass of the main loop, as every change does.
    env_.mainLoop->post([weak = std::weak_ptr<AppUpdater*>(self_)] {
        if (auto self = weak.lock(); self && *self) (*self)->mirror();
    });
    reminders_->onEvent = [weak = std::weak_ptr<AppUpdater*>(self_)](const UpdateReminder::Event& event) {
        if (auto self = weak.lock(); self && *self) (*self)->remind(event);
    };
}

AppUpdater& AppUpdater::configureShared(Environment environment) {
    auto& instance = sharedInstance();
    if (instance) throw std::logic_error("the updater is configured once");
    instance = new AppUpdater(std::move(environment));
    return *instance;
}

bool AppUpdater::hasShared() { return sharedInstance() != nullptr; }

AppUpdater& AppUpdater::shared() {
    if (!sharedInstance()) throw std::logic_error("the updater is not configured yet");
    return *sharedInstance();
}

void AppUpdater::start() {
    if (!isConfigured_ || started_) return;
    started_ = true;
    controller_->startUpdater();
}

void AppUpdater::checkForUpdates() {
    // The application is brought forward before the check, so the updater's windows open in front.
    if (!isConfigured_ || !controller_->canCheckForUpdates()) return;
    if (env_.activate) env_.activate();
    controller_->checkForUpdates();
}

void AppUpdater::setAutomaticallyChecksForUpdates(bool on) {
    if (!isConfigured_) return;
    controller_->setAutomaticallyChecksForUpdates(on);
}

std::string AppUpdater::versionDescription() const {
    const std::string shortVersion = env_.bundle.infoString("CFBundleShortVersionString").value_or("Development");
    if (const auto build = env_.bundle.infoString("CFBundleVersion")) return "Version " + shortVersion + " (" + *build + ")";
    return "Version " + shortVersion;
}

void AppUpdater::mirror() {
    const bool can = controller_->canCheckForUpdates();
    const bool automatic = controller_->automaticallyChecksForUpdates();
    // Observers run only when one of the two values actually changed.
    if (can == canCheckForUpdates && automatic == automaticallyChecksForUpdates) return;
    canCheckForUpdates = can;
    automaticallyChecksForUpdates = automatic;
    published();
}

void AppUpdater::published() {
    for (const auto& observer : observers_) observer();
}

void AppUpdater::remind(const UpdateReminder::Event& event) {
    const auto effect = reminder_.handle(event);
    // The pending version is copied and published on every event, including NoChange.
    pendingUpdateVersion = reminder_.pendingVersion;
    published();
    if (auto notify = std::get_if<UpdateReminder::Notify>(&effect)) {
        if (env_.notifyUpdateAvailable) env_.notifyUpdateAvailable(notify->version);
    } else if (auto urgent = std::get_if<UpdateReminder::NotifyUrgently>(&effect)) {
        if (env_.notifyUpdateAvailable) env_.notifyUpdateAvailable(urgent->version);
        // An urgent update also starts an interactive check through bringUpdateForward.
        if (bringUpdateForward) bringUpdateForward();
    } else if (std::holds_alternative<UpdateReminder::Withdraw>(effect)) {
        if (env_.withdrawUpdateNotification) env_.withdrawUpdateNotification();
    }
}

}  // namespace zel

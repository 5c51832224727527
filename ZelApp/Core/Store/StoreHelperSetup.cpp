// Removing the helper at the user's request: the fans go back to the system
// first, the service manager calls run on the helper queue, and the result
// is told in an alert.
#include <unistd.h>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Store/Store.h"

namespace zel {

namespace {

// Where the application is installed, as the removal texts name it.
std::string applicationPath() {
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

}  // namespace

void Store::removeHelper() {
    if (helperOperation_ == HelperOperation::removal) return;
    const int answer =
        alerts_ ? alerts_->runAlert("Remove the fan helper?",
                                    "Fans return to system control, the background helper is removed and " +
                                        std::string(AppBrand::name) +
                                        " stops opening at login. Temperature monitoring keeps working, and you can "
                                        "set up fan control again later.",
                                    {"Remove Helper", "Cancel"})
                : -1;
    if (answer != 0) return;
    if (helperOperation_ == HelperOperation::removal) return;
    // A removal replaces a running check, whose completion is then ignored.
    const uint64_t token = ++helperOperationToken_;
    helperOperation_ = HelperOperation::removal;
    notify(Property::helperOperations);

    returnFansToSystem(true);
    model_->helperState = HelperInstaller::State::failed(std::string(HelperInstaller::removingText));
    bumpRevision();

    AppHelper* helper = &model_->helper();
    rt::Executor* main = &model_->mainLoop();
    auto makeService = seams_.daemonService;
    std::weak_ptr<bool> weak = alive_;
    helperQueue_->async([=, this] {
        HelperInstaller::RemovalResult result;
        auto state = HelperInstaller::State::notRegistered();
        if (auto service = makeService ? makeService() : nullptr) {
            result = HelperInstaller::uninstall(*helper, *service, HelperInstaller::handoverTimeout);
            if (auto fresh = makeService()) state = HelperInstaller::currentState(*helper, *fresh);
        } else {
            result.error = "The service manager is not available.";
        }
        main->post([weak, this, token, state, result] {
            if (weak.lock()) helperRemovalFinished(token, state, result);
        });
    });
}

void Store::helperRemovalFinished(uint64_t token, HelperInstaller::State state, HelperInstaller::RemovalResult result) {
    if (helperOperation_ == HelperOperation::none || token != helperOperationToken_) return;
    helperOperation_ = HelperOperation::none;
    notify(Property::helperOperations);
    // A helper kept for its hand-back leaves everything else as it was too:
    // the user tries the removal again.
    const bool loginItemDisabled = !result.kept() && LoginItem::set(false);
    model_->settings().set(PlistValue(LoginItem::isEnabled()), settingsKey::launchOnLogin);
    model_->helperState = state;
    if (helperUpgradePending_) {
        helperUpgradePending_ = false;
        notify(Property::helperUpgradePending);
    }
    bumpRevision();
    showRemovalResult({result.handBack, result.error, loginItemDisabled});
}

void Store::showRemovalResult(const HelperRemoval::Outcome& outcome) {
    if (!alerts_) return;
    const std::string path = applicationPath();
    const HostAppName names(path, AppBrand::name, AppBrand::formerName);
    const auto message = HelperRemoval::message(outcome, names);
    std::vector<std::string> buttons{"Done"};
    if (!outcome.error && !HelperInstaller::keptFor(outcome.handBack)) buttons.push_back("Show App in File Manager");
    alerts_->activateApplication();
    if (alerts_->runAlert(message.title, message.detail, buttons) == 1) alerts_->revealInFileBrowser(path);
}

}  // namespace zel

/*
 * Turns the store's state into the first-run setup sheet and the fan access notice as plain values
 * that a view draws. The SetupItem factories build rows, the SetupText functions give each step
 * its frame, and the step content functions pick rows from facts in a fixed order of checks.
 * SetupModel holds the shown step, the statuses it has read and the last error, and rebuilds the
 * whole page on each page() call. It sends the user's actions to the store or to SetupServices,
 * and guards late answers with a weak pointer to alive_. The notice functions read a
 * FanAccessFacts snapshot from the store and derive which rows to show.
 */
#include "ZelApp/Views/Setup/Model/SetupModel.h"

#include <algorithm>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

SetupItem SetupItem::label(std::string title, std::string symbol, SetupTone tone) {
    SetupItem item;
    item.kind = Kind::label;
    item.text = std::move(title);
    item.symbol = std::move(symbol);
    item.tone = tone;
    return item;
}

SetupItem SetupItem::command(std::string text) {
    SetupItem item;
    item.kind = Kind::command;
    item.text = std::move(text);
    return item;
}

SetupItem SetupItem::paragraph(std::string text, SetupFont font, SetupTone tone) {
    SetupItem item;
    item.kind = Kind::text;
    item.text = std::move(text);
    item.font = font;
    item.tone = tone;
    return item;
}

SetupItem SetupItem::row(std::vector<SetupButton> buttons) {
    SetupItem item;
    item.kind = Kind::buttons;
    item.buttons = std::move(buttons);
    return item;
}

SetupItem SetupItem::progress(std::string title) {
    SetupItem item;
    item.kind = Kind::progress;
    item.text = std::move(title);
    item.font = SetupFont::caption;
    item.tone = SetupTone::secondary;
    return item;
}

SetupItem SetupItem::toggle(std::string title, bool on) {
    SetupItem item;
    item.kind = Kind::toggle;
    item.text = std::move(title);
    item.on = on;
    return item;
}

// ------------------------------------------------------------------ texts

namespace {

// Steps outside the range read as the nearest valid one: with stepCount 3, step 5 gives 2 and step
// -1 gives 0. Every SetupText lookup goes through this, so a step past the last always shows the
// last step's texts.
int lastStepOf(int step) { return std::clamp(step, 0, SetupText::stepCount - 1); }

}  // namespace

std::string SetupText::title(int step) {
    switch (lastStepOf(step)) {
        case 0: return "Make your Mac comfortable";
        case 1: return "Know when it gets hot";
        default: return "Ready when you are";
    }
}

std::string SetupText::symbol(int step) {
    switch (lastStepOf(step)) {
        case 0: return "fanblades.fill";
        case 1: return "bell.badge.fill";
        default: return "sunrise.fill";
    }
}

// Only the first step's text depends on onlyWatches; the other steps ignore it.
std::string SetupText::description(int step, bool onlyWatches) {
    switch (lastStepOf(step)) {
        case 0:
            if (onlyWatches)
                return "See temperatures and fan speeds right away. Fan control stays with the user at this Mac.";
            return "See temperatures right away. To change fan speeds, allow a small background helper. The system manages "
                   "your fans until you choose another mode.";
        case 1:
            return "Optional notifications tell you when a temperature crosses your limit or your Mac needs attention, "
                   "even when the dashboard is closed.";
        default:
            return "Start " + std::string(AppBrand::name) +
                   " when you sign in, so temperatures are always a glance away in your tray. You can also open it "
                   "yourself whenever you need it.";
    }
}

std::string SetupText::notificationSettingsMissing(const HostAppName& names) {
    return "Couldn’t open notification settings on this desktop. Allow notifications for " +
           names.systemSettingsName() + " in your desktop’s settings.";
}

// The checks run in order and the first one that matches returns, so a case placed earlier hides
// every later one. For example, a running helper older than currentVersion gets the update offer
// before the other-account checks are reached.
std::vector<SetupItem> fanStepContent(const FanStepFacts& facts, const HostAppName&) {
    using I = SetupItem;
    using B = SetupButtonStyle;
    const auto monitoringOnly = [] {
        return I::paragraph("Continue to use monitoring without fan control.", SetupFont::caption,
                            SetupTone::secondary);
    };
    // This check comes before hasFans because hasFans means nothing until the machine has
    // answered.
    if (!facts.fansKnown || facts.helper.waitsForMachine()) {
        // Not a fanless Mac, one that has not answered yet (this program or
        // the helper): the step shows the fans once it does, and may be left
        // meanwhile. Nothing is promised of monitoring, which waits for the
        // machine too.
        return {I::label(std::string(AppModel::readingsPausedText), "pause.circle"),
                I::paragraph(std::string(AppModel::readingsResumeText), SetupFont::body, SetupTone::secondary)};
    }
    if (!facts.hasFans) {
        return {I::label("This Mac has no controllable fans.", "info.circle"),
                I::paragraph("You can still monitor temperatures and hardware health.", SetupFont::body,
                             SetupTone::secondary)};
    }
    const auto& helper = facts.helper;
    // The helper runs but is older than the version this program carries. The button is disabled
    // while a check runs, and a progress line follows it.
    if (helper.isRunning() && helper.version() < HelperInstaller::currentVersion) {
        std::vector<SetupItem> items{
            I::label("A fan helper update is available", "arrow.down.circle"),
            I::paragraph("Local fan control still works. Update the helper for verified remote commands and automatic "
                         "recovery.",
                         SetupFont::callout, SetupTone::secondary),
            I::row({{"Update Fan Helper", B::bordered, !facts.busy, false, SetupAction::updateHelper}})};
        if (facts.busy) items.push_back(I::progress("Updating fan helper…"));
        return items;
    }
    if (helper.anotherAccountAtTheMac()) {
        // Ready, but for the user at the machine: this account is not told
        // it may change what the helper will refuse it.
        return {I::label(std::string(HelperInstaller::readyForTheUserAtTheMacTitle), "info.circle"),
                I::paragraph(std::string(HelperInstaller::watchOnlyText), SetupFont::body, SetupTone::secondary)};
    }
    if (helper.registeredOnlyByOthers()) {
        // Another account is at the machine (or nobody is): what this one
        // can do, not a button the service manager would refuse.
        return {I::label(std::string(HelperInstaller::registerRefusedText), "info.circle"),
                I::paragraph(std::string(HelperInstaller::watchOnlyText), SetupFont::body, SetupTone::secondary)};
    }
    // Reached only when the helper is current and this account is the one at the machine.
    if (helper.isRunning()) {
        return {I::label("Fan control is ready", "checkmark.circle.fill", SetupTone::green),
                I::paragraph("The background helper is already approved.", SetupFont::body, SetupTone::secondary)};
    }
    // What remains is a helper that is not running and that this account may register.
    std::vector<SetupItem> items{
        I::label("Needed only for changing fan speeds", "lock.shield"),
        I::paragraph("The helper needs administrator access to the fan hardware. Temperature monitoring does not need "
                     "this permission.",
                     SetupFont::callout, SetupTone::secondary)};
    if (helper.kind() == HelperInstaller::State::Kind::requiresApproval) {
        // The machine's control tool approves it: the command is shown and
        // copied, as there is no settings page to open for it here.
        items.push_back(I::paragraph("1. Approve the helper with the machine’s control tool:", SetupFont::callout,
                                     SetupTone::primary));
        items.push_back(I::command(HelperInstaller::approvalCommand()));
        items.push_back(
            I::paragraph("2. Return here to check the connection.", SetupFont::callout, SetupTone::primary));
        // Copy Command stays enabled while a check runs, since it only copies text; Check Again is
        // disabled until that check ends.
        items.push_back(I::row({{"Copy Command", B::glass, true, false, SetupAction::copyApprovalCommand},
                                {"Check Again", B::standard, !facts.busy, false, SetupAction::checkAgain}}));
    } else {
        items.push_back(I::row({{"Enable Fan Control", B::glass, !facts.busy, false, SetupAction::enableFanControl}}));
    }
    if (facts.busy) items.push_back(I::progress("Checking fan helper…"));
    // A failure's text comes after any progress line, in orange, so the last attempt's cause stays
    // in view.
    if (helper.kind() == HelperInstaller::State::Kind::failed)
        items.push_back(I::paragraph(helper.text(), SetupFont::caption, SetupTone::orange));
    items.push_back(monitoringOnly());
    return items;
}

std::vector<SetupItem> notificationStepContent(NotificationAuthorizationStatus status, bool requesting,
                                               bool sendAlerts, const HostAppName&) {
    using I = SetupItem;
    using S = NotificationAuthorizationStatus;
    // Authorized and provisional read the same. notDetermined and ephemeral fall to the default,
    // which offers the request; its button is disabled while a request is in flight.
    switch (status) {
        case S::authorized:
        case S::provisional:
            return {I::label("Notifications are allowed", "checkmark.circle.fill", SetupTone::green),
                    I::toggle("Send temperature and hardware alerts", sendAlerts)};
        case S::denied:
            return {I::label("Notifications are off", "bell.slash"),
                    I::paragraph("To enable them later, open the desktop’s notification settings.",
                                 SetupFont::callout, SetupTone::secondary),
                    I::row({{"Open Notification Settings", SetupButtonStyle::glass, true, false,
                             SetupAction::openNotificationSettings}})};
        default:
            return {I::label("Get a heads-up without watching the dashboard", "thermometer.high"),
                    I::paragraph("Alerts appear as the desktop’s notifications. Choose Enable Notifications to "
                                 "receive them.",
                                 SetupFont::callout, SetupTone::secondary),
                    I::row({{"Enable Notifications", SetupButtonStyle::glass, !requesting, false,
                             SetupAction::enableNotifications}})};
    }
}

std::vector<SetupItem> loginStepContent(LoginItemStatus status, const HostAppName& names) {
    using I = SetupItem;
    // Only enabled gets the "is on" label. notRegistered and notFound share the optional label and
    // the Enable button.
    const bool enabled = status == LoginItemStatus::enabled;
    std::vector<SetupItem> items{enabled ? I::label("Launch at login is on", "checkmark.circle.fill")
                                         : I::label("Launch at login is optional", "menubar.rectangle")};
    if (status == LoginItemStatus::requiresApproval) {
        items.push_back(I::paragraph("Allow " + names.systemSettingsName() +
                                         " to open at login in the desktop’s startup applications.",
                                     SetupFont::callout, SetupTone::secondary));
        items.push_back(I::row({{"Open Startup Folder", SetupButtonStyle::bordered, true, true,
                                 SetupAction::openLoginItemSettings}}));
    } else {
        items.push_back(I::row({{enabled ? "Turn Off Launch at Login" : "Enable Launch at Login",
                                 SetupButtonStyle::bordered, true, true, SetupAction::toggleLoginItem}}));
    }
    items.push_back(I::paragraph(
        "The app appears in the tray. Open its temperature reading there to see the dashboard and settings.",
        SetupFont::callout, SetupTone::secondary));
    return items;
}

// The counter and capsules use the raw step, while the texts clamp it. For example, step 1 gives
// "2 of 3" with 2 capsules filled, and step 2 gives "3 of 3" with "Open Dashboard" as the primary
// title. Back is shown from the second step on.
SetupPage setupPage(int step, std::vector<SetupItem> content, std::optional<std::string> error,
                    const HostAppName& names, bool onlyWatches) {
    SetupPage page;
    page.step = step;
    page.header = "Set up " + names.product;
    page.counter = std::to_string(step + 1) + " of " + std::to_string(SetupText::stepCount);
    page.filledCapsules = std::clamp(step + 1, 0, SetupText::stepCount);
    page.symbol = SetupText::symbol(step);
    page.title = SetupText::title(step);
    page.description = SetupText::description(step, onlyWatches);
    page.content = std::move(content);
    page.error = std::move(error);
    page.showsBack = step >= 1;
    page.primaryTitle = step == SetupText::stepCount - 1 ? "Open Dashboard" : "Continue";
    return page;
}

// ------------------------------------------------------------------ model

SetupModel::SetupModel(Store& store, SetupServices& services)
    : store_(store),
      services_(services),
      names_(services.applicationPath(), AppBrand::name, AppBrand::formerName),
      loginStatus_(services.loginItemStatus()) {}

// Cancelling the timer and the store subscription stops both from calling into a model that is
// gone.
SetupModel::~SetupModel() {
    *alive_ = false;
    approvalCheck_.cancel();
    storeChanges_.cancel();
}

// store_ is reached through a const_cast because model() is called on it from this const method.
// The step 0 facts are, in field order: hasFans, helperState, busy (a helper check is running) and
// fansKnown (the machine is known).
SetupPage SetupModel::page() const {
    auto& model = const_cast<Store&>(store_).model();
    std::vector<SetupItem> content;
    switch (step_) {
        case 0:
            content = fanStepContent(
                {model.controller().hasFans(), model.helperState, store_.helperCheckRunning(), model.machineKnown()},
                names_);
            break;
        case 1:
            content = notificationStepContent(notificationStatus_, requestingNotifications_,
                                              model.settings().boolValue(settingsKey::useLocalNotifications), names_);
            break;
        // Covers step 2 and any larger step, matching the clamped texts.
        default:
            content = loginStepContent(loginStatus_, names_);
            break;
    }
    return setupPage(step_, std::move(content), error_, names_, model.helperState.onlyWatches());
}

// The approval timer runs only on step 0, so each step change re-evaluates it; an error belongs to
// the step it was raised on.
void SetupModel::back() {
    if (step_ == 0) return;
    --step_;
    error_.reset();
    watchForApproval();
}

// On the last step (or past it) the primary button finishes instead of advancing.
void SetupModel::primary() {
    if (step_ >= SetupText::stepCount - 1) {
        finish();
        return;
    }
    ++step_;
    error_.reset();
    watchForApproval();
}

// The weak pointer is copied before setShowSetup because that call may destroy this model. If the
// pointer has expired, no member, dismiss included, is touched.
void SetupModel::finish() {
    store_.model().settings().set(PlistValue(true), settingsKey::setupCompleted);
    // Clearing the request takes the mode picked before the setup, whose
    // question runs a loop of its own: the sheet, and this model with it,
    // may be gone when it returns.
    const std::weak_ptr<bool> alive = alive_;
    store_.setShowSetup(false);
    if (alive.expired()) return;
    if (dismiss) dismiss();
}

// Update and Enable both ask the store with true, while Check Again asks with false.
void SetupModel::perform(SetupAction action) {
    switch (action) {
        case SetupAction::updateHelper:
        case SetupAction::enableFanControl:
            store_.refreshHelper(true);
            break;
        case SetupAction::checkAgain:
            store_.refreshHelper(false);
            break;
        case SetupAction::openLoginItemSettings:
            services_.openLoginItemSettings();
            break;
        case SetupAction::copyApprovalCommand:
            services_.copyText(HelperInstaller::approvalCommand());
            break;
        case SetupAction::enableNotifications:
            enableNotifications();
            break;
        // On failure the error stays on the sheet until the next step change or until another
        // error replaces it.
        case SetupAction::openNotificationSettings:
            // Said on the sheet: a click that opens nothing must not look
            // like a button that does nothing.
            if (!services_.openNotificationSettings()) error_ = SetupText::notificationSettingsMissing(names_);
            break;
        case SetupAction::toggleLoginItem:
            toggleLoginItem();
            break;
    }
}

// The setting is written first so the model's update sees the new value.
void SetupModel::setSendAlerts(bool on) {
    store_.model().settings().set(PlistValue(on), settingsKey::useLocalNotifications);
    store_.model().update();
}

// The store subscription is made only once, however often the sheet appears. Each later revision
// re-evaluates the approval timer, so helper changes start or stop it.
void SetupModel::appeared() {
    if (!shown_) {
        shown_ = true;
        storeChanges_ = store_.observe([this](Store::Property property) {
            if (property == Store::Property::revision) watchForApproval();
        });
    }
    watchForApproval();
    std::weak_ptr<bool> weak = alive_;
    // The helper check waits for the notification status, and is skipped if the model has gone by
    // then.
    refreshNotifications([this, weak] {
        if (weak.lock()) store_.refreshHelper(false);
    });
}

// The login status is read synchronously and notifies only on a change; the notification refresh
// notifies by itself when its answer differs.
void SetupModel::refreshStatus() {
    store_.refreshHelper(false);
    const auto status = services_.loginItemStatus();
    if (status != loginStatus_) {
        loginStatus_ = status;
        notifyChanged();
    }
    refreshNotifications();
}

// The timer exists only while the sheet has been shown, the step is 0 and the helper requires
// approval. Any other state cancels it.
void SetupModel::watchForApproval() {
    const bool waiting = shown_ && step_ == 0 &&
                         store_.model().helperState.kind() == HelperInstaller::State::Kind::requiresApproval;
    if (!waiting) {
        approvalCheck_.cancel();
        return;
    }
    // A running timer is left alone so repeated calls do not restart its interval.
    if (approvalCheck_.active()) return;
    // The timer is ours: it cannot fire after the model has gone.
    approvalCheck_ = store_.model().mainLoop().repeating(rt::fromSeconds(approvalCheckInterval),
                                                         rt::fromSeconds(approvalCheckInterval / 10),
                                                         [this] { store_.refreshHelperIfApproved(); });
}

// The status is always stored, but changed fires only when it differs. then runs even when nothing
// changed, and nothing runs if the model has gone.
void SetupModel::refreshNotifications(std::function<void()> then) {
    std::weak_ptr<bool> weak = alive_;
    services_.notificationStatus([this, weak, then = std::move(then)](NotificationAuthorizationStatus status) {
        if (!weak.lock()) return;
        const bool differs = status != notificationStatus_;
        notificationStatus_ = status;
        if (differs) notifyChanged();
        if (then) then();
    });
}

void SetupModel::enableNotifications() {
    // Repeated requests are ignored while one is in flight. The flag also disables the Enable
    // button.
    if (requestingNotifications_) return;
    requestingNotifications_ = true;
    notifyChanged();
    std::weak_ptr<bool> weak = alive_;
    services_.requestNotificationAuthorization([this, weak](NotificationAuthorizationAnswer answer) {
        if (!weak.lock()) return;
        // A granted answer, true or false, becomes the alerts setting. A failed request leaves the
        // setting as it was and shows its error.
        if (answer.granted) {
            store_.model().settings().set(PlistValue(*answer.granted), settingsKey::useLocalNotifications);
        } else {
            error_ = answer.error;
        }
        notifyChanged();
        // The flag is cleared only after the status has been read again, so the button stays
        // disabled until the page can show the new status.
        refreshNotifications([this, weak] {
            if (!weak.lock()) return;
            requestingNotifications_ = false;
            notifyChanged();
        });
    });
}

void SetupModel::toggleLoginItem() {
    // Any status other than enabled (including requiresApproval or notFound) leads to an attempt
    // to enable.
    const bool enable = loginStatus_ != LoginItemStatus::enabled;
    if (!services_.setLoginItem(enable)) {
        error_ = std::string(SetupText::loginItemFailed);
        return;
    }
    // The status is read back rather than assumed, and the launchOnLogin setting mirrors what the
    // service reports, not what was asked for.
    loginStatus_ = services_.loginItemStatus();
    store_.model().settings().set(PlistValue(loginStatus_ == LoginItemStatus::enabled), settingsKey::launchOnLogin);
}

void SetupModel::notifyChanged() {
    if (changed) changed();
}

// ------------------------------------------------------------------ notice

std::vector<FanAccessItem> fanAccessNoticeItems(const FanAccessFacts& facts) {
    std::vector<FanAccessItem> items;
    // Rows are appended in a fixed order (recovery, fan limits, monitoring), so the notice keeps
    // that order whichever rows apply.
    if (facts.configurationRecoveryNeeded) items.push_back(FanAccessItem::configurationRecovery);
    if (facts.fanLimitsUnavailable) items.push_back(FanAccessItem::fanLimits);
    // Needs fans and either no running helper or one that runs for another account. For example, a
    // running helper with helperForAnotherAccount false adds no card.
    if ((!facts.helperRunning || facts.helperForAnotherAccount) && facts.hasFans)
        items.push_back(FanAccessItem::monitoringOnly);
    return items;
}

std::string_view monitoringOnlyDetail(const FanAccessFacts& facts) {
    // Another account at the machine takes precedence over the register-refused text; otherwise
    // the default detail is used.
    if (facts.helperForAnotherAccount) return HelperInstaller::watchOnlyText;
    return facts.helperOnlyByOthers ? HelperInstaller::registerRefusedText : FanAccessNoticeText::monitoringDetail;
}

bool monitoringOnlyOffersSetUp(const FanAccessFacts& facts) {
    // Set Up is offered only when neither other-account case holds, because in those cases this
    // account could not complete the setup.
    return !facts.helperOnlyByOthers && !facts.helperForAnotherAccount;
}

FanAccessFacts fanAccessFacts(Store& store) {
    auto& model = store.model();
    FanAccessFacts facts;
    facts.configurationRecoveryNeeded = model.settings().configurationRecoveryNeeded();
    // Fan limits count as unavailable when any fan's bounds could not be read.
    facts.fanLimitsUnavailable = !model.controller().unavailableFanBounds().empty();
    facts.helperRunning = model.helperState.isRunning();
    facts.hasFans = model.controller().hasFans();
    facts.helperOnlyByOthers = model.helperState.registeredOnlyByOthers();
    facts.helperForAnotherAccount = model.helperState.anotherAccountAtTheMac();
    return facts;
}

void openSetupFromNotice(Store& store, const std::function<void()>& activate,
                         const std::function<void()>& openDashboard) {
    // The setup request is set first, so the dashboard that opens or comes forward already shows
    // it.
    store.setShowSetup(true);
    if (activate) activate();
    if (openDashboard) openDashboard();
}

}  // namespace zel

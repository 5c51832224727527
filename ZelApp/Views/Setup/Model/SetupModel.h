#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Executor.h"
#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Core/Store/StoreValues.h"

namespace zel {

class Store;

// What the desktop says of the application's permission to notify.
enum class NotificationAuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

// The application's own start at login, as the login-item service reports it.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The answer to a permission request: granted or not, or why it failed.
struct NotificationAuthorizationAnswer {
    std::optional<bool> granted;  // none: the request failed
    std::string error;            // the failure's description
};

// The desktop services the setup talks to itself: notification permission,
// the login item and the system's settings. Answers come back on the main
// loop, later or at once; main loop only.
class SetupServices {
public:
    virtual ~SetupServices() = default;
    virtual void notificationStatus(std::function<void(NotificationAuthorizationStatus)> done) = 0;
    virtual void requestNotificationAuthorization(std::function<void(NotificationAuthorizationAnswer)> done) = 0;
    virtual LoginItemStatus loginItemStatus() = 0;
    // False when the login item could not be changed (the cause is logged).
    virtual bool setLoginItem(bool enabled) = 0;
    // Where the desktop keeps the programs it opens at login.
    virtual void openLoginItemSettings() = 0;
    // Onto the clipboard, for the user to paste where it is needed.
    virtual void copyText(const std::string& text) = 0;
    // False when this desktop has no settings program to open.
    virtual bool openNotificationSettings() = 0;
    // Where the application runs from, for the name the texts use.
    virtual std::string applicationPath() = 0;
};

// --- What the sheet shows, as plain values ---

enum class SetupTone { primary, secondary, green, orange, accent };
enum class SetupFont { body, callout, caption };
enum class SetupButtonStyle { glass, bordered, standard };
enum class SetupAction {
    updateHelper,
    enableFanControl,
    openLoginItemSettings,
    copyApprovalCommand,
    checkAgain,
    enableNotifications,
    openNotificationSettings,
    toggleLoginItem,
};

struct SetupButton {
    std::string title;
    SetupButtonStyle style = SetupButtonStyle::standard;
    bool enabled = true;
    bool large = false;
    SetupAction action = SetupAction::checkAgain;
    bool operator==(const SetupButton&) const = default;
};

// One row of a step's content, top to bottom.
struct SetupItem {
    enum class Kind { label, text, buttons, progress, toggle, command };
    Kind kind = Kind::text;
    std::string text;        // a label's title, a text, a progress line's title, a toggle's title
    std::string symbol;      // a label's symbol
    SetupTone tone = SetupTone::primary;  // a label's symbol, a text's colour
    SetupFont font = SetupFont::body;
    std::vector<SetupButton> buttons;     // one row of buttons
    bool on = false;                      // a toggle's value
    bool operator==(const SetupItem&) const = default;

    static SetupItem label(std::string title, std::string symbol, SetupTone tone = SetupTone::primary);
    static SetupItem paragraph(std::string text, SetupFont font, SetupTone tone);
    static SetupItem row(std::vector<SetupButton> buttons);
    static SetupItem progress(std::string title);
    static SetupItem toggle(std::string title, bool on);
    // A command to run elsewhere, shown as such (one unbroken line).
    static SetupItem command(std::string text);
};

struct SetupPage {
    int step = 0;
    std::string header;        // "Set up " and the product; drawn in capitals
    std::string counter;       // "1 of 3"
    int filledCapsules = 1;    // of three
    std::string symbol;
    std::string title;
    std::string description;
    std::vector<SetupItem> content;
    std::optional<std::string> error;
    bool showsBack = false;
    std::string primaryTitle;  // "Continue" or "Open Dashboard"
    bool operator==(const SetupPage&) const = default;
};

namespace SetupText {
inline constexpr int stepCount = 3;
std::string title(int step);
std::string symbol(int step);
// Steps past the last read as the last. `onlyWatches`: this account is not
// the one at the machine, and the first step promises it no fan control.
std::string description(int step, bool onlyWatches = false);
inline constexpr std::string_view loginItemFailed =
    "Couldn’t change launch at login. Please try again in Settings.";
// When no notification settings could be opened.
std::string notificationSettingsMissing(const HostAppName& names);
// On a sheet the setup waits for (the window shows one sheet at a time).
inline constexpr std::string_view waitingForSheet =
    "Setup & Permissions opens when you save or cancel this editor.";
}  // namespace SetupText

struct FanStepFacts {
    bool hasFans = true;
    HelperInstaller::State helper = HelperInstaller::State::notRegistered();
    bool busy = false;  // a helper check or removal runs
    // False while the machine has not said which fans it has.
    bool fansKnown = true;
};
std::vector<SetupItem> fanStepContent(const FanStepFacts& facts, const HostAppName& names);
std::vector<SetupItem> notificationStepContent(NotificationAuthorizationStatus status, bool requesting,
                                               bool sendAlerts, const HostAppName& names);
std::vector<SetupItem> loginStepContent(LoginItemStatus status, const HostAppName& names);
// The frame around a step's content.
SetupPage setupPage(int step, std::vector<SetupItem> content, std::optional<std::string> error,
                    const HostAppName& names, bool onlyWatches = false);

// The first-run setup's state over the store: the shown step, the statuses
// it read and the last failure; the sheet draws `page()` and forwards the
// user's actions here. Main loop only.
class SetupModel {
public:
    // While the fan step waits for the approval, which is given outside the
    // application (the system's settings, the control tool), the helper's
    // registration is read this often, so the step moves on as soon as it is
    // given rather than at the next periodic check.
    static constexpr double approvalCheckInterval = 1;  // seconds

    SetupModel(Store& store, SetupServices& services);
    ~SetupModel();
    SetupModel(const SetupModel&) = delete;
    SetupModel& operator=(const SetupModel&) = delete;

    SetupPage page() const;
    int step() const { return step_; }
    NotificationAuthorizationStatus notificationStatus() const { return notificationStatus_; }
    LoginItemStatus loginStatus() const { return loginStatus_; }
    bool requestingNotifications() const { return requestingNotifications_; }
    const std::optional<std::string>& error() const { return error_; }
    const HostAppName& names() const { return names_; }

    // The footer.
    void back();
    void primary();
    // Stores the completion, clears the store's request and dismisses.
    void finish();
    void perform(SetupAction action);
    // The notifications toggle.
    void setSendAlerts(bool on);

    // The sheet came up: the notification status, then a helper check.
    void appeared();
    // The application became active again (back from the system's settings).
    void refreshStatus();
    // `then` runs once the status is in.
    void refreshNotifications(std::function<void()> then = {});

    // The sheet's own dismissal.
    std::function<void()> dismiss;
    // A state the view shows changed outside a user action (an answer came).
    std::function<void()> changed;

private:
    void enableNotifications();
    void toggleLoginItem();
    void notifyChanged();
    void watchForApproval();

    Store& store_;
    SetupServices& services_;
    HostAppName names_;
    int step_ = 0;
    NotificationAuthorizationStatus notificationStatus_ = NotificationAuthorizationStatus::notDetermined;
    bool requestingNotifications_ = false;
    LoginItemStatus loginStatus_;
    std::optional<std::string> error_;
    bool shown_ = false;
    StoreSubscription storeChanges_;
    rt::RepeatingTimer approvalCheck_;
    // Answers that arrive after the sheet has gone find nothing to change.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// --- The fan access notice ---

enum class FanAccessItem { configurationRecovery, fanLimits, monitoringOnly };

struct FanAccessFacts {
    bool configurationRecoveryNeeded = false;
    bool fanLimitsUnavailable = false;
    bool helperRunning = false;  // whatever its version
    bool hasFans = true;
    // No helper, and this account may not register one (another account
    // is at the machine): told who can, offered no setup.
    bool helperOnlyByOthers = false;
    // The helper runs for the user at the machine, and this account is not
    // that user: told it can watch, offered no setup.
    bool helperForAnotherAccount = false;
    bool operator==(const FanAccessFacts&) const = default;
};

namespace FanAccessNoticeText {
inline constexpr std::string_view recovery =
    "Some saved configurations could not be read. Recoverable entries are kept, and the original data has been "
    "backed up.";
inline constexpr std::string_view fanLimits =
    "Fan limits are unavailable. Control for the affected fans stays with the system until valid limits can be read.";
inline constexpr std::string_view monitoringTitle = "Monitoring only";
inline constexpr std::string_view monitoringDetail =
    "The system controls your fans. Enable fan control to use Max, Manual, or Rules.";
inline constexpr std::string_view setUp = "Set Up…";
}  // namespace FanAccessNoticeText

// The items shown, always in this order; none when no condition holds.
std::vector<FanAccessItem> fanAccessNoticeItems(const FanAccessFacts& facts);
// What the "Monitoring only" card says under its title, and whether it
// offers "Set Up…".
std::string_view monitoringOnlyDetail(const FanAccessFacts& facts);
bool monitoringOnlyOffersSetUp(const FanAccessFacts& facts);
FanAccessFacts fanAccessFacts(Store& store);
// "Set Up…": the setup is asked for, then the application comes to the front
// and the dashboard opens (or comes forward) with the setup on it.
void openSetupFromNotice(Store& store, const std::function<void()>& activate,
                         const std::function<void()>& openDashboard);

}  // namespace zel

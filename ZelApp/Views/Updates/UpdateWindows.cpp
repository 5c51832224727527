/*
 * Shows the updater's prompts as alerts. open retires any alert still on screen, builds a new one
 * over the active window and routes its button index to the caller's callback. show then presents
 * it unless showing is switched off. window_ tracks the latest alert, and each alert deletes
 * itself once answered.
 */
#include "ZelApp/Views/Updates/UpdateWindows.h"

#include <QtWidgets/QApplication>

#include "FanUI/Views/Alerts.h"
#include "RemoteControl/AppBrand.h"

namespace zel {
namespace {

// Passes the view's length explicitly, so the view need not be null-terminated.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

UpdateWindows::~UpdateWindows() {
    // window_ is a QPointer, so an alert that was already deleted after its answer is skipped
    // here.
    if (window_) window_->deleteLater();
}

FanAlert* UpdateWindows::open(const QString& message, const QString& informative, const std::vector<QString>& buttons,
                              std::function<void(int)> answer) {
    if (window_) {
        // A newer window replaces the one still open; that one's question
        // is no longer asked, so it tells nothing.
        window_->disconnect();
        window_->hide();
        window_->deleteLater();
    }
    auto* alert = new FanAlert(message, informative, buttons, QApplication::activeWindow());
    alert->setWindowTitle(QStringLiteral("Software Update"));
    // The alert is the connection's context, so the handler dies with it. A missing answer
    // callback is skipped, but the alert is still deleted.
    QObject::connect(alert, &FanAlert::answered, alert, [alert, answer = std::move(answer)](int chosen) {
        if (answer) answer(chosen);
        alert->deleteLater();
    });
    window_ = alert;
    return alert;
}

void UpdateWindows::show(FanAlert* alert) const {
    // When showing is off, the alert is built and tracked but left hidden, for the caller to take
    // from window().
    if (shows_) alert->present();
}

void UpdateWindows::showUpdateFound(const update::AppcastItem& item, std::function<void(Choice)> reply) {
    // An empty current version reads "You have an older version."
    const QString detail = text("You have " + (current_.empty() ? std::string("an older version") : current_) + ".");
    // Button order fixes the mapping: index 0 is install, 2 is skip, and 1 or the -1 of a closed
    // alert is later.
    auto* alert = open(text(std::string(AppBrand::name) + " " + item.displayVersion + " is available."), detail,
                       {text(installLabel), text(laterLabel), text(skipLabel)}, [reply](int chosen) {
                           // Closed without a choice: asked again later.
                           reply(chosen == 0 ? Choice::install : chosen == 2 ? Choice::skip : Choice::later);
                       });
    // Release notes go into the details area only when they are non-empty.
    if (!item.releaseNotes.empty()) alert->setDetails(text(item.releaseNotes));
    show(alert);
}

void UpdateWindows::showUpToDate(const std::string& currentDisplayVersion) {
    show(open(text("You’re up to date."),
         text(std::string(AppBrand::name) + " " + currentDisplayVersion + " is the newest version available."),
         {text(okLabel)}, {}));
}

void UpdateWindows::showError(const std::string& message) {
    show(open(text("The update failed."), text(message), {text(okLabel)}, {}));
}

void UpdateWindows::showInstalled(const update::AppcastItem& item, std::function<void(bool)> reply) {
    show(open(text(std::string(AppBrand::name) + " " + item.displayVersion + " is installed."),
         text("It starts the next time " + std::string(AppBrand::name) + " opens."),
         {text(relaunchLabel), text(notNowLabel)}, [reply](int chosen) { reply(chosen == 0); }));
}

}  // namespace zel

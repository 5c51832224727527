// The setup's desktop services on Linux. The freedesktop notification
// service asks no permission: notifications are allowed where a service
// answers on the session bus and off where none does, and a "request" asks
// the same question. The login item is the autostart entry; the place the
// user manages it is the autostart folder.
#include <unistd.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <filesystem>

#include "Platform/Log/DiagnosticLog.h"
#include "ZelApp/Core/Store/HelperInstaller.h"
#include "ZelApp/Desktop/Services/SetupServices.h"
#include "ZelApp/Desktop/SessionBus/SessionBus.h"

namespace zel {

namespace {

class DesktopSetupServices final : public SetupServices {
public:
    void notificationStatus(std::function<void(NotificationAuthorizationStatus)> done) override {
        askService([done = std::move(done)](bool answered) {
            done(answered ? NotificationAuthorizationStatus::authorized : NotificationAuthorizationStatus::denied);
        });
    }

    void requestNotificationAuthorization(std::function<void(NotificationAuthorizationAnswer)> done) override {
        askService([done = std::move(done)](bool answered) { done({answered, {}}); });
    }

    LoginItemStatus loginItemStatus() override {
        return LoginItem::isEnabled() ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
    }

    bool setLoginItem(bool enabled) override { return LoginItem::set(enabled); }

    void openLoginItemSettings() override {
        const auto folder = std::filesystem::path(LoginItem::path()).parent_path();
        QDir().mkpath(QString::fromStdString(folder.string()));
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    }

    void copyText(const std::string& text) override {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    }

    bool openNotificationSettings() override {
        // The desktops' own settings programs, with fixed arguments.
        const std::pair<const char*, const char*> programs[] = {{"gnome-control-center", "notifications"},
                                                                {"systemsettings", "kcm_notifications"}};
        for (const auto& [program, pane] : programs) {
            const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program));
            if (!path.isEmpty() && QProcess::startDetached(path, {QString::fromLatin1(pane)})) return true;
        }
        DiagnosticLog::shared().notice("app", "No notification settings program found on this desktop");
        return false;
    }

    std::string applicationPath() override {
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    }

private:
    // Whether a notification service answers; the answer comes back through
    // the event loop.
    static void askService(std::function<void(bool)> done) {
        auto bus = sessionBus();
        if (!bus.isConnected()) {
            done(false);
            return;
        }
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("/org/freedesktop/Notifications"),
                                                   QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("GetServerInformation"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [done = std::move(done)](QDBusPendingCallWatcher* w) {
                             w->deleteLater();
                             done(!w->isError());
                         });
    }
};

}  // namespace

std::shared_ptr<SetupServices> desktopSetupServices() { return std::make_shared<DesktopSetupServices>(); }

}  // namespace zel

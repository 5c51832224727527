/*
 * Carries out desktop actions through Qt. Revealing a file asks the session bus's FileManager1
 * service to show it selected when that service is registered, and otherwise opens the file's
 * parent folder. Opening a file goes to the default application, the folder dialog offers only
 * folders, and a sound is handed by name to an external player. A free function reports
 * notification permission from whether the notification service is registered on the bus.
 */
#include "ZelApp/Desktop/Services/QtDesktopActions.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include "ZelApp/Desktop/SessionBus/SessionBus.h"

namespace zel {

void QtDesktopActions::reveal(const std::filesystem::path& file) {
    // A file manager that offers the freedesktop interface shows the folder
    // with the file selected; any other opens the folder.
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = sessionBus();
    // With no connection or no bus interface the condition stops early, and reveal opens the
    // folder instead.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value()) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()} << QString();
        // The call is sent without waiting for a reply, so a file manager that fails leaves no
        // fallback.
        bus.asyncCall(call);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

void QtDesktopActions::open(const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

std::optional<std::filesystem::path> QtDesktopActions::chooseFolder() {
    const QString folder = QFileDialog::getExistingDirectory(nullptr, QString(), QString(), QFileDialog::ShowDirsOnly);
    // A cancelled dialog gives an empty string, which is returned as no folder.
    if (folder.isEmpty()) return std::nullopt;
    return std::filesystem::path(folder.toStdString());
}

void QtDesktopActions::playSound(const std::string& name) {
    // The sound theme's player takes the name as an argument, never as
    // shell text; without the player nothing plays.
    QProcess::startDetached(QStringLiteral("canberra-gtk-play"), {QStringLiteral("-i"), QString::fromStdString(name)});
}

NotificationPermission freedesktopNotificationPermission() {
    QDBusConnection bus = sessionBus();
    if (!bus.isConnected() || !bus.interface()) return NotificationPermission::unavailable;
    const auto registered = bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"));
    // A failed query and an absent service both read as unavailable; this never reports a refusal.
    return registered.isValid() && registered.value() ? NotificationPermission::allowed
                                                      : NotificationPermission::unavailable;
}

}  // namespace zel

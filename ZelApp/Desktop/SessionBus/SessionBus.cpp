#include "ZelApp/Desktop/SessionBus/SessionBus.h"

#include <mutex>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Foundation/SessionBus.h"

namespace zel {

QDBusConnection sessionBus() {
    const QString name = QStringLiteral("zel-session-bus");
    const auto choice = platform::sessionBusChoice();
    switch (choice.source) {
    case platform::SessionBusChoice::Source::libraryDefault:
        return QDBusConnection::sessionBus();
    case platform::SessionBusChoice::Source::refused: {
        static std::once_flag said;
        std::call_once(said, [] {
            DiagnosticLog::shared().notice(
                "app", "The session bus address in the environment is not a local socket; "
                       "the installed program does not use it");
        });
        return QDBusConnection(name);  // never connected under this name
    }
    case platform::SessionBusChoice::Source::address:
        break;
    }
    QDBusConnection existing(name);
    if (existing.isConnected()) return existing;
    QDBusConnection::disconnectFromBus(name);
    return QDBusConnection::connectToBus(QString::fromStdString(choice.address), name);
}

}  // namespace zel

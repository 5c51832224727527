#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtDBus/QDBusConnection>

namespace zel {

// The user's session bus, for the program's own D-Bus calls and for Qt's.
//
// Installed set-group-ID, the program runs in secure-execution mode, where
// libdbus (under QtDBus) ignores DBUS_SESSION_BUS_ADDRESS and so finds no
// session bus. The program reads the variable itself and takes only a Unix
// socket address in that mode (see platform::chooseSessionBus); every user
// of the session bus in the process reaches the bus through that one rule:
//
// - the program's own calls (notifications, the settings portal, the file
//   manager) through sessionBus() below, a connection of its own that is
//   made again at the next call when it is down;
// - Qt's own users (the tray's StatusNotifierItem and its menu, the
//   accessibility bridge asking org.a11y.Bus for its bus) through
//   QDBusConnection::sessionBus(), which libQt6DBus opens with libdbus's
//   dbus_bus_get_private(). libQt6DBus links libdbus-1 directly, so this
//   file defines that entry point in the executable: the executable's
//   definition comes first in symbol lookup for every library, also in
//   secure-execution mode (which restricts preloading, not the program's
//   own symbols). For the session bus it opens the chosen address; for any
//   other bus, and where the variable is unset, it is libdbus's own. Also
//   in that mode, dbus_connection_open_private() opens only Unix socket
//   addresses, so the accessibility bus, whose address another program on
//   the session bus hands out, follows the same rule.
//
// Measured against the other way, a StatusNotifierItem of our own on our
// connection: that is a D-Bus item, its menu protocol and the XEmbed
// fallback written again, and it would leave the accessibility bridge
// without a bus; the two definitions here give Qt's own tray and bridge
// back as they run in a plain copy.
//
// sessionBus() is not connected when there is no bus.
QDBusConnection sessionBus();

// The desktop services the program (or Qt for it) asks as it starts: the
// status-notifier watcher, notifications, the settings portal, the
// accessibility bus and the secret store.
const std::vector<std::string>& desktopServiceNames();

// The desktop services, asked as the program starts and followed while it
// runs. A service's bus library may answer the bus's own Ping while the
// service itself hangs, so each is asked the question the program (or Qt)
// first asks it: all at once, from a thread of their own, with one shared
// deadline, so the start waits for none of them (see DesktopServiceProbe).
// A service that misses it is silent to every caller in the process
// (platform::silentServices) and asked again in the background; one that
// answers again, or whose name gets a new owner that answers, is used again
// and its return said to the return observers. At most one at a time.
//
// Made before Qt starts (its accessibility bridge may ask as it comes up);
// the names' owners are followed once Qt runs.
class DesktopServiceFollower {
public:
    explicit DesktopServiceFollower(int waitMs = 1000);
    // Stops asking: a question under way is given up within a few ms.
    ~DesktopServiceFollower();
    // With Qt running and a session bus: a service whose name gets a new
    // owner is asked at once. The watch lives as long as `parent`.
    void followOwners(QObject* parent);
    DesktopServiceFollower(const DesktopServiceFollower&) = delete;
    DesktopServiceFollower& operator=(const DesktopServiceFollower&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Runs `handler` on the main thread each time the desktop service `name`
// returns (answers again after a silence, or answers under a new owner),
// for as long as `context` lives.
void whenDesktopServiceReturns(const std::string& name, QObject* context, std::function<void()> handler);

// Also defined here: libdbus's entry point for calls with a reply, which
// bounds Qt's synchronous reads (see SessionBus.cpp).

}  // namespace zel

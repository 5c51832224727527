#pragma once

#include <QtDBus/QDBusConnection>

namespace zel {

// The user's session bus for every D-Bus call of the program (notifications,
// the settings portal, the file manager). Installed set-group-ID, the
// program runs in secure-execution mode, where QtDBus's own session bus
// ignores DBUS_SESSION_BUS_ADDRESS and so finds none; this connection reads
// the variable itself (taking only a Unix socket in that mode) and keeps
// Qt's own session bus where the variable is unset. A connection that is
// down is made again at the next call. Not connected when there is no bus.
QDBusConnection sessionBus();

}  // namespace zel

#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Every place the program relies on how a library works inside, beyond
// what the library documents: entry points of libdbus the executable
// defines in the library's stead, copies of Qt's own decisions, and wrappers
// around Qt's own objects. Each is listed here with the library release it
// was verified with (set once, in this folder's CMakeLists.txt, which warns
// when configured against another release). A library of another release
// may have changed what an override relies on while the program still
// builds; so where a library's release, as built against or as running, is
// not the verified one, the program says so once at start and each override
// does what its entry says: it stands down where the library's own way is
// safe, and stays, with the reason said, where stepping aside would cost
// more than it risks.
//
// Changing or adding an override means reading again what it relies on in
// the library's release at hand, then updating its entry and the verified
// release.
namespace zel {

enum class OverriddenLibrary { qt, libdbus };

enum class LibraryOverride {
    sessionBusForQt,
    localSocketsOnly,
    boundedReads,
    platformThemeChoice,
    trayKindOnce,
    accessibilityWrapper,
};

enum class WhenUnverified { standsDown, stays };

struct LibraryOverrideEntry {
    LibraryOverride id;
    std::string_view name;
    std::string_view where;
    // What of the libraries' inside it relies on, and which libraries.
    std::string_view reliesOn;
    bool onQt;
    bool onLibdbus;
    WhenUnverified whenUnverified;
    // What standing down leaves, or why it stays.
    std::string_view unverified;
};

inline constexpr std::array<LibraryOverrideEntry, 6> libraryOverrides{{
    {LibraryOverride::sessionBusForQt, "libdbus's dbus_bus_get_private, defined in the executable",
     "ZelApp/Desktop/SessionBus/SessionBus.cpp",
     "QtDBus opens the session bus of its tray item and accessibility bridge through libdbus's "
     "dbus_bus_get_private, linked directly, and that call is a private connection registered on the bus",
     true, true, WhenUnverified::standsDown,
     "libdbus's own call, which finds no session bus in the installed copy: its tray icon shows only in an "
     "X11 (XEmbed) tray and the screen reader gets nothing"},
    {LibraryOverride::localSocketsOnly, "libdbus's dbus_connection_open_private, defined in the executable",
     "ZelApp/Desktop/SessionBus/SessionBus.cpp",
     "libdbus and QtDBus open every connection by address, the accessibility bus among them, through "
     "dbus_connection_open_private",
     true, true, WhenUnverified::stays,
     "it only refuses, in the installed copy, an address that is not a local socket, which is never unsafe"},
    {LibraryOverride::boundedReads,
     "libdbus's dbus_connection_send_with_reply and dbus_pending_call_steal_reply, defined in the executable",
     "ZelApp/Desktop/SessionBus/SessionBus.cpp",
     "QtDBus makes its synchronous reads (Introspect, Get, GetAll) through dbus_connection_send_with_reply "
     "with libdbus's default wait and takes every answer with dbus_pending_call_steal_reply; libdbus answers "
     "a call that timed out with its NoReply error",
     true, true, WhenUnverified::standsDown,
     "libdbus's own waits: a desktop service that never answers can hold the start for 25 s"},
    {LibraryOverride::platformThemeChoice, "the copy of Qt's choice of its platform theme",
     "ZelApp/Desktop/PlatformTheme/PlatformTheme.cpp",
     "the order in which Qt picks its platform theme, the desktops it gives its GTK theme, and its guess of "
     "the desktop without XDG_CURRENT_DESKTOP",
     true, false, WhenUnverified::stays,
     "keeping a GTK theme out is what lets the installed copy start at all; where Qt's choice has changed, a "
     "GTK theme may still be loaded and end the program"},
    {LibraryOverride::trayKindOnce,
     "the model of Qt's once-per-process choice between a status-notifier item and an XEmbed icon",
     "ZelApp/Shell/AppWindows.cpp",
     "Qt decides the kind of all its tray icons as the first one is made, and its status-notifier item does "
     "not register again when a host comes back",
     true, false, WhenUnverified::stays,
     "waiting for a tray host before the first icon and making the icon again are harmless where Qt decides "
     "otherwise"},
    // Why the wrapper is sound with Qt's cache, as Qt 6.4 keeps it. Qt's own
    // interface for a widget comes only from QAccessible::queryAccessibleInterface
    // (the widgets' factory is not exported), which puts what a factory
    // returns into the cache under the object; the cache lets an interface go
    // only by deleting it. So the factory's inner question registers Qt's
    // interface under the widget (id A), and the outer one then registers the
    // wrapper under the same widget (id B). Qt's rules that this rests on:
    //  - the cache keeps every id inserted for an object (with the class it
    //    was made for) and answers a question with the latest: every question
    //    for the widget, and every event about it, gets the wrapper; Qt's
    //    interface is reached only through the wrapper, by id A;
    //  - a question is answered from the cache before any factory is asked,
    //    so Qt's interface is made once per widget, never again;
    //  - when the widget goes, the cache deletes each id it keeps for it, in
    //    either order, skipping one already gone; the wrapper deletes A only
    //    while A is still registered as Qt's; at exit the cache deletes every
    //    id it holds the same way: each interface is deleted once;
    //  - an interface reads its widget through a guarded pointer, so neither
    //    reads a widget that is gone.
    // What Qt does not allow is the second insert for one object (and, as the
    // widget goes, an id already deleted): a Qt built with its checks on
    // asserts against both, so there the factory hands Qt's own interfaces
    // out unwrapped (QLibraryInfo::isDebugBuild()).
    {LibraryOverride::accessibilityWrapper, "the application's accessibility factory around Qt's own interfaces",
     "ZelApp/Shell/SystemIntegration.cpp",
     "QAccessibleWidget's interfaces and the rules of Qt's accessibility cache for the interfaces a factory "
     "hands out: one id per object with the last insert winning, deletion by id only, a question answered "
     "from the cache first, and no check of one interface per object in a release build",
     true, false, WhenUnverified::stays,
     "without it the screen reader is given rectangles in the wrong pixels and no open popups"},
}};

const LibraryOverrideEntry& libraryOverride(LibraryOverride id);

// A library's release as verified ("6.4"), and its versions as built
// against and as running ("6.4.2").
struct LibraryRelease {
    std::string verified;
    std::string built;
    std::string running;
};
struct LibraryReleases {
    LibraryRelease qt;
    LibraryRelease libdbus;
};

// Whether a version ("6.4.2") is of a release ("6.4"): the same major and
// minor numbers.
bool isOfRelease(std::string_view version, std::string_view release);
// Built against and running the verified release.
bool isVerified(const LibraryRelease& library);

// Whether the override does its work with these libraries: always with the
// verified releases, and otherwise as its entry says.
bool overrideStands(const LibraryOverrideEntry& entry, const LibraryReleases& releases);
// One line for each override that relies on a library not of its verified
// release; none when every one is.
std::vector<std::string> libraryOverrideNotices(const LibraryReleases& releases);

// For the program: the releases it was verified with, built against and
// runs with; whether an override stands with them; and the notices, logged
// once (at start, before Qt or libdbus is asked for anything).
const LibraryReleases& programLibraryReleases();
bool overrideStands(LibraryOverride id);
void logLibraryOverrides();

}  // namespace zel

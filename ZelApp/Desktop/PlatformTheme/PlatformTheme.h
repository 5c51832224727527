#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// Relies on how Qt chooses (listed, with the Qt release it was verified
// with, in ZelApp/Desktop/LibraryOverrides/LibraryOverrides.h).
//
// Qt picks its platform theme while QApplication is made: the one named by
// QT_QPA_PLATFORMTHEME first, then the ones for the desktop it detects
// (XDG_CURRENT_DESKTOP, else older variables); on a GTK-based desktop
// (GNOME, Cinnamon, Unity, MATE, Xfce, LXDE) its GTK theme before its GNOME
// theme. A GTK theme cannot run in a secure-execution process: GTK refuses
// to start set-user-ID or set-group-ID and ends the program, since it would
// load modules named in the environment. Qt tries every theme plugin it is
// offered before any built-in theme, so naming another theme does not keep
// the GTK one out: the desktop itself is shown to Qt as "X-GNOME", which Qt
// maps to its GNOME theme alone (what it uses when its GTK theme is not
// installed). The program's look still follows the desktop through the
// settings portal.
//
// Qt's start also reads the program's arguments: "-platformtheme" names a
// theme as the variable does, and "-platformpluginpath" a folder Qt loads
// its platform plugin from before its own. In that mode a GTK theme named
// there is left out too, and a plugin folder always: no folder the user
// names may load code into the installed program, as with QT_PLUGIN_PATH.
struct PlatformThemeStart {
    // Each variable as Qt's start sees it: set to the value, or unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // Indexes (into the arguments given) that Qt's start does not see.
    std::vector<size_t> droppedArguments;
    // The GTK theme kept out, and what named it; empty when none was.
    std::string refusedTheme;
    std::string namedBy;
};

// The start for a process that runs in secure-execution mode or not (nothing
// changes outside it); `variable` reads the environment (null when unset),
// `arguments` are the program's, after its name.
PlatformThemeStart platformThemeStart(const std::function<const char*(const char*)>& variable,
                                      const std::vector<std::string>& arguments, bool secure);

// The log line for a refused theme.
std::string refusedThemeNotice(const PlatformThemeStart& start);

// For the program: changes the environment and the arguments (in place,
// as Qt does) as platformThemeStart() says for this process and logs the
// refusal once; restore(), once QApplication is made, puts every changed
// variable back for the programs it starts.
class PlatformThemeGuard {
public:
    PlatformThemeGuard(int& argc, char** argv);
    ~PlatformThemeGuard() { restore(); }
    PlatformThemeGuard(const PlatformThemeGuard&) = delete;
    PlatformThemeGuard& operator=(const PlatformThemeGuard&) = delete;
    void restore();

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace zel

#include <gtest/gtest.h>

#include <map>

#include "ZelApp/Desktop/PlatformTheme/PlatformTheme.h"

using zel::platformThemeStart;

namespace {

using Variables = std::map<std::string, std::string>;
using Shown = std::vector<std::pair<std::string, std::optional<std::string>>>;

zel::PlatformThemeStart startWith(const Variables& variables, bool secure = true,
                                  const std::vector<std::string>& arguments = {}) {
    return platformThemeStart(
        [&](const char* name) {
            const auto found = variables.find(name);
            return found == variables.end() ? nullptr : found->second.c_str();
        },
        arguments, secure);
}

}  // namespace

// In secure-execution mode Qt's start never offers a GTK theme, whether the
// environment names it or Qt would pick it for the desktop; other themes and
// desktops reach Qt as they are.
TEST(PlatformThemeStart, KeepsGtkThemesFromQtsStartInSecureExecutionMode) {
    struct Case {
        const char* name;
        Variables variables;
        Shown shown;
        const char* refused;
        const char* namedBy;
    };
    const Case cases[] = {
        {"the variable", {{"QT_QPA_PLATFORMTHEME", "gtk3"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         {{"QT_QPA_PLATFORMTHEME", std::nullopt}}, "gtk3", "QT_QPA_PLATFORMTHEME"},
        {"the variable in capitals", {{"QT_QPA_PLATFORMTHEME", "GTK3"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         {{"QT_QPA_PLATFORMTHEME", std::nullopt}}, "GTK3", "QT_QPA_PLATFORMTHEME"},
        {"the variable on a GNOME desktop", {{"QT_QPA_PLATFORMTHEME", "gtk3"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         {{"QT_QPA_PLATFORMTHEME", std::nullopt}, {"XDG_CURRENT_DESKTOP", "X-GNOME"}}, "gtk3",
         "QT_QPA_PLATFORMTHEME"},
        {"GNOME", {{"XDG_CURRENT_DESKTOP", "GNOME"}}, {{"XDG_CURRENT_DESKTOP", "X-GNOME"}}, "gtk3",
         "Qt's choice for the desktop GNOME"},
        {"a list", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, {{"XDG_CURRENT_DESKTOP", "ubuntu:X-GNOME"}}, "gtk3",
         "Qt's choice for the desktop ubuntu:GNOME"},
        {"every GTK-based desktop", {{"XDG_CURRENT_DESKTOP", "X-Cinnamon:Unity:MATE:XFCE:LXDE"}},
         {{"XDG_CURRENT_DESKTOP", "X-GNOME:X-GNOME:X-GNOME:X-GNOME:X-GNOME"}}, "gtk3",
         "Qt's choice for the desktop X-Cinnamon:Unity:MATE:XFCE:LXDE"},
        // A desktop portal theme would take Qt's GTK theme as its base on GNOME.
        {"a portal theme on GNOME", {{"QT_QPA_PLATFORMTHEME", "xdgdesktopportal"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         {{"XDG_CURRENT_DESKTOP", "X-GNOME"}}, "gtk3", "Qt's choice for the desktop GNOME"},
        // Without XDG_CURRENT_DESKTOP Qt guesses from older variables; it is told its guess.
        {"an older GNOME session", {{"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated"}},
         {{"XDG_CURRENT_DESKTOP", "X-GNOME"}}, "gtk3", "Qt's choice for the desktop GNOME"},
        {"an Xfce session path", {{"DESKTOP_SESSION", "/usr/share/xsessions/xfce"}},
         {{"XDG_CURRENT_DESKTOP", "X-GNOME"}}, "gtk3", "Qt's choice for the desktop XFCE"},
        {"an older KDE session", {{"KDE_FULL_SESSION", "true"}, {"GNOME_DESKTOP_SESSION_ID", "x"}},
         {{"XDG_CURRENT_DESKTOP", "KDE"}}, "", ""},
        {"a session file Qt would read", {{"DESKTOP_SESSION", "/home/someone/session"}},
         {{"XDG_CURRENT_DESKTOP", "UNKNOWN"}}, "", ""},
        {"no desktop", {}, {{"XDG_CURRENT_DESKTOP", "UNKNOWN"}}, "", ""},
        {"KDE", {{"XDG_CURRENT_DESKTOP", "KDE"}}, {}, "", ""},
        {"another theme", {{"QT_QPA_PLATFORMTHEME", "qt6ct"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, {}, "", ""},
    };
    for (const Case& c : cases) {
        const auto start = startWith(c.variables);
        EXPECT_EQ(start.environment, c.shown) << c.name;
        EXPECT_EQ(start.refusedTheme, c.refused) << c.name;
        EXPECT_EQ(start.namedBy, c.namedBy) << c.name;
        // A process that is not set-id runs any theme.
        const auto ordinary = startWith(c.variables, false);
        EXPECT_TRUE(ordinary.environment.empty()) << c.name;
        EXPECT_TRUE(ordinary.refusedTheme.empty()) << c.name;
    }
}

// Qt's start reads options from the arguments too: a GTK theme named there is
// left out, and a folder to load Qt's platform plugin from always is, with
// its value; the program's own options and other themes reach Qt.
TEST(PlatformThemeStart, KeepsPluginFoldersAndGtkThemesOutOfQtsArguments) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<size_t> dropped;
        const char* refused;
    };
    const Case cases[] = {
        {{"-platformpluginpath", "/home/someone/plugins", "-openMenu"}, {0, 1}, ""},
        {{"-openDashboard", "--platformpluginpath", "/home/someone/plugins"}, {1, 2}, ""},
        {{"-platformpluginpath"}, {0}, ""},
        {{"-platformtheme", "gtk3", "-openSettings"}, {0, 1}, "gtk3"},
        {{"--platformtheme", "gtk3"}, {0, 1}, "gtk3"},
        {{"-platformtheme", "kde", "-openMenu"}, {}, ""},
        {{"-platformtheme"}, {}, ""},
        {{"-openMenu", "gtk3"}, {}, ""},
    };
    for (const Case& c : cases) {
        const auto start = startWith({{"XDG_CURRENT_DESKTOP", "KDE"}}, true, c.arguments);
        EXPECT_EQ(start.droppedArguments, c.dropped) << c.arguments.front();
        EXPECT_EQ(start.refusedTheme, c.refused) << c.arguments.front();
        EXPECT_TRUE(startWith({{"XDG_CURRENT_DESKTOP", "KDE"}}, false, c.arguments).droppedArguments.empty());
    }
}

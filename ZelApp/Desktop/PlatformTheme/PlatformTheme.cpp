/*
 * Works out, for a secure-execution process, which environment variables and arguments to change
 * so that Qt never loads its GTK platform theme or a plugin folder named by the user, and applies
 * that at startup. platformThemeStart is pure: from a variable reader, the arguments and the
 * secure flag it returns variables to set or unset, argument indexes to drop, and the refused
 * theme with what named it, and it returns an empty start when the process is not secure.
 * PlatformThemeGuard feeds it the real environment and argv, compacts argv in place, saves each
 * variable's earlier value before changing it and logs the refusal; restore() puts the saved
 * values back.
 */
#include "ZelApp/Desktop/PlatformTheme/PlatformTheme.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "Platform/Foundation/SessionBus.h"
#include "Platform/Log/DiagnosticLog.h"

namespace zel {

namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    // Each byte goes through unsigned char, which keeps toupper defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// Qt's theme names are compared without case; "gtk2" was Qt 5's.
bool isGtkTheme(std::string_view name) { return upper(name).starts_with("GTK"); }

// The desktops Qt gives its GTK theme, as Qt upper-cases them.
bool isGtkDesktop(std::string_view name) {
    constexpr std::string_view desktops[] = {"GNOME", "X-CINNAMON", "UNITY", "MATE", "XFCE", "LXDE"};
    // The name is upper-cased first, so "gnome" and "Gnome" match too.
    return std::find(std::begin(desktops), std::end(desktops), upper(name)) != std::end(desktops);
}

// Qt's guess where XDG_CURRENT_DESKTOP is empty. Qt would also read the
// session file a DESKTOP_SESSION path names; its name stands for it here.
std::string olderDesktopGuess(const std::function<const char*(const char*)>& variable) {
    const auto set = [&](const char* name) {
        const char* value = variable(name);
        return value && *value;
    };
    if (set("KDE_FULL_SESSION")) return "KDE";
    if (set("GNOME_DESKTOP_SESSION_ID")) return "GNOME";
    std::string_view session = set("DESKTOP_SESSION") ? variable("DESKTOP_SESSION") : "";
    // With no slash, find_last_of returns npos and npos + 1 wraps to 0, so the whole name is kept;
    // "/usr/share/xsessions/xfce" becomes "xfce".
    session = session.substr(session.find_last_of('/') + 1);
    if (session == "gnome") return "GNOME";
    if (session == "xfce") return "XFCE";
    if (session == "kde") return "KDE";
    // "UNKNOWN" is not a GTK desktop, so it is passed on unchanged, but it is still set because it
    // was guessed.
    return "UNKNOWN";
}

}  // namespace

PlatformThemeStart platformThemeStart(const std::function<const char*(const char*)>& variable,
                                      const std::vector<std::string>& arguments, bool secure) {
    PlatformThemeStart start;
    if (!secure) return start;
    if (const char* theme = variable("QT_QPA_PLATFORMTHEME"); theme && isGtkTheme(theme)) {
        // The variable is unset rather than pointed at another theme, and a non-GTK theme is left
        // alone.
        start.environment.emplace_back("QT_QPA_PLATFORMTHEME", std::nullopt);
        start.refusedTheme = theme;
        start.namedBy = "QT_QPA_PLATFORMTHEME";
    }
    // Qt takes an option with one dash or two, its value as the next argument.
    for (size_t i = 0; i < arguments.size(); ++i) {
        // substr(true) skips one character, so "--platformtheme" and "-platformtheme" compare
        // alike.
        const std::string_view option = std::string_view(arguments[i]).substr(arguments[i].starts_with("--"));
        const bool hasValue = i + 1 < arguments.size();
        const bool gtkTheme = option == "-platformtheme" && hasValue && isGtkTheme(arguments[i + 1]);
        // A plugin path is dropped whatever follows it; a -platformtheme naming a non-GTK theme is
        // kept.
        if (option != "-platformpluginpath" && !gtkTheme) continue;
        if (gtkTheme) {
            start.refusedTheme = arguments[i + 1];
            start.namedBy = std::string(option);
        }
        start.droppedArguments.push_back(i);
        // The value goes too and is skipped by ++i. For example {"--platformtheme", "gtk3", "x"}
        // drops 0 and 1 and records "gtk3" named by "-platformtheme". A refusal found in the
        // arguments overrides one from the variable.
        if (hasValue) start.droppedArguments.push_back(++i);
    }
    const char* current = variable("XDG_CURRENT_DESKTOP");
    const bool detected = !current || !*current;
    const std::string desktop = detected ? olderDesktopGuess(variable) : current;
    std::string shown;
    bool gtkDesktop = false;
    // Visits each colon-separated name, the empty one after a trailing colon included;
    // "ubuntu:GNOME" becomes "ubuntu:X-GNOME" with gtkDesktop true.
    for (size_t from = 0; from <= desktop.size();) {
        const size_t colon = std::min(desktop.find(':', from), desktop.size());
        const std::string_view name = std::string_view(desktop).substr(from, colon - from);
        gtkDesktop = gtkDesktop || isGtkDesktop(name);
        shown += (from ? ":" : "") + std::string(isGtkDesktop(name) ? "X-GNOME" : name);
        from = colon + 1;
    }
    // Where Qt would guess, it is told its guess: it never reads a session
    // file its user names.
    if (detected || shown != desktop) start.environment.emplace_back("XDG_CURRENT_DESKTOP", shown);
    if (gtkDesktop && start.refusedTheme.empty()) {
        // Recorded only for the log line, and only when no named theme was refused already.
        start.refusedTheme = "gtk3";
        start.namedBy = "Qt's choice for the desktop " + desktop;
    }
    return start;
}

std::string refusedThemeNotice(const PlatformThemeStart& start) {
    return "Not loading the platform theme \"" + start.refusedTheme + "\" (" + start.namedBy +
           "): GTK does not run in a set-group-ID program and would end it; Qt takes its next theme, "
           "and the look still follows the desktop's settings portal";
}

PlatformThemeGuard::PlatformThemeGuard(int& argc, char** argv) {
    const auto start = platformThemeStart([](const char* name) { return std::getenv(name); },
                                          std::vector<std::string>(argv + 1, argv + argc), platform::secureExecution());
    // argv[0] is always kept; droppedArguments counts from the first argument after the name,
    // hence i - 1.
    int kept = 1;
    for (int i = 1; i < argc; ++i)
        if (std::find(start.droppedArguments.begin(), start.droppedArguments.end(), size_t(i - 1)) ==
            start.droppedArguments.end())
            argv[kept++] = argv[i];
    argc = kept;
    // The list stays null-terminated in its new length, as argv is.
    argv[argc] = nullptr;
    for (const auto& [name, value] : start.environment) {
        const char* before = std::getenv(name.c_str());
        // An unset variable is saved as nullopt, so restore() unsets it again.
        saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    if (!start.refusedTheme.empty()) DiagnosticLog::shared().notice("app", refusedThemeNotice(start));
}

void PlatformThemeGuard::restore() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Clearing makes a second restore(), such as the destructor's after an explicit call, do
    // nothing.
    saved_.clear();
}

}  // namespace zel

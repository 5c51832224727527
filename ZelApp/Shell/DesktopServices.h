#pragma once

#include "Platform/Runtime/Executor.h"
#include "ZelApp/Core/Store/AppDelegate.h"

class QMenu;

namespace zel {

class AppUpdater;

// Makes the program's shared desktop services before launch finishes: the
// notification manager (with the desktop's notification service when this
// copy runs from an installed layout), the global hot keys and the software
// updater with its windows. The launch sequence then installs their handlers
// and starts them. Once per process; they live as long as it does.
void configureDesktopServices(rt::Executor& mainLoop, AppShell& shell);

// "Check for Updates…" at the end of the tray menu, enabled as the command
// is everywhere: only on a copy configured for updates, while the updater
// can check. The updater outlives the menu.
void addCheckForUpdatesItem(QMenu& menu, AppUpdater& updater);

}  // namespace zel

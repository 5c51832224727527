#pragma once

// The settings window's Fan Control, Menu Bar, Alerts and Logging tabs.
// Each binds its controls to the settings store and reaches the rest of the
// application through its tab's seam. Values are shown with the controls'
// signals blocked, so a handler runs once per change the user makes and
// never because a tab was shown or refreshed; a refresh leaves an open
// list, a focused field and a drag as they are. Tests and the gallery make
// fresh settings for them with registeredSettings() (AppSettingsStore.h).
#include "ZelApp/Views/Settings/AlertSettings.h"
#include "ZelApp/Views/Settings/FanControlSettings.h"
#include "ZelApp/Views/Settings/LoggingSettings.h"
#include "ZelApp/Views/Settings/MenuBarSettings.h"

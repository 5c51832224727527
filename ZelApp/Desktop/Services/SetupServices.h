#pragma once

#include <memory>

#include "ZelApp/Views/Setup/Model/SetupModel.h"

namespace zel {

// The desktop's services for the setup: notification permission from the
// session bus's notification service, the login item as the autostart
// entry, and the desktop's settings.
std::shared_ptr<SetupServices> desktopSetupServices();

}  // namespace zel

// The privileged fan helper. Takes no arguments; reads FAN_HELPER_DEBUG (and,
// for the allow-list of its clients, ZEL_HELPER_ALLOWED_CLIENTS).
#include <exception>
#include <string>

#include "ZelHelper/HelperService.h"

namespace {
// The one service of the process, alive until the process ends: a signal
// handler running on its queue ends the process from inside it.
zel::HelperService* service = nullptr;
}  // namespace

int main() {
    service = new zel::HelperService(zel::HelperService::Configuration::fromEnvironment());
    try {
        service->run();
    } catch (const std::exception& e) {
        // Nothing was written yet, so the fans are still the system's.
        service->log().error(zel::HelperController::category, std::string("Helper cannot serve: ") + e.what());
        return 1;
    }
    return 0;
}

// The privileged fan helper. Takes no arguments; reads FAN_HELPER_DEBUG (and,
// set by whoever launches it, ZEL_HELPER_ALLOWED_CLIENTS and
// ZEL_HELPER_STATE_DIR).
#include <exception>
#include <string>

#include "ZelHelper/HelperService.h"

int main() {
    // A stop that comes while the helper starts waits for it to be watched.
    zel::HelperTermination::holdUntilWatched(zel::HelperTermination::signals());
    zel::HelperService service(zel::HelperService::Configuration::fromEnvironment());
    try {
        service.start();
    } catch (const std::exception& e) {
        // Nothing was written yet, so the fans are still the system's.
        service.log().error(zel::HelperController::category, std::string("Helper cannot serve: ") + e.what());
        return 1;
    }
    // Returns once a terminating signal or a failure has ended the control
    // queue and the fans were handed back; the service and its threads are
    // then taken down in order.
    return service.serve();
}

// The privileged fan helper. Takes no arguments; reads FAN_HELPER_DEBUG (and,
// set by whoever launches it, ZEL_HELPER_ALLOWED_CLIENTS and
// ZEL_HELPER_STATE_DIR).
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "ZelHelper/HelperService.h"

int main() {
    // A stop that comes while the helper starts waits for it to be watched.
    zel::HelperTermination::holdUntilWatched(zel::HelperTermination::signals());
    auto configuration = zel::HelperService::Configuration::fromEnvironment();
    zel::DiagnosticLog exitLog(configuration.logSink);
    std::optional<zel::HelperService> service(std::in_place, std::move(configuration));
    try {
        service->start();
    } catch (const std::exception& e) {
        // Nothing was written yet, so the fans are still the system's.
        service->log().error(zel::HelperController::category, std::string("Helper cannot serve: ") + e.what());
        return 1;
    }
    // Returns once a terminating signal or a failure has ended the control
    // queue and the fans were handed back; the service and its threads are
    // then taken down in order.
    const int status = service->serve();
    const auto exitBegan = service->exitBegan();
    service.reset();
    // What is left after this line is the runtime's own exit: the exit's
    // time, from the stop to here, is the helper's to account for within the
    // service manager's grace.
    if (exitBegan)
        exitLog.notice(zel::HelperController::category,
                       "Exit took " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - *exitBegan)
                                              .count()) +
                           " ms (hand-back and shutdown)");
    return status;
}

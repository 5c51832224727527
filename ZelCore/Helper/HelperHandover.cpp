/*
 * Asks the helper to restore automatic fan control before it is stopped, then polls its status on
 * an injected clock and sleep until the hand-back is confirmed or the deadline passes, logging the
 * outcome.
 */
#include "ZelCore/Helper/HelperHandover.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "Platform/Runtime/Clock.h"

namespace zel::HelperHandover {

namespace {
constexpr std::string_view logCategory = "helper";
// A status request never waits less than this, nor more than the longest.
constexpr double shortestStatusWait = 0.05;
constexpr double longestStatusWait = 0.5;
}  // namespace

double systemUptime() { return rt::Clocks::system().uptimeSeconds(); }

void sleepSeconds(double seconds) {
    // Non-positive pauses return at once; longer ones are capped at one hour.
    if (seconds > 0) std::this_thread::sleep_for(rt::fromSeconds(std::min(seconds, 3600.0)));
}

bool handedBack(const HelperControlStatus& status) { return status.recoveryVerified == true && noFanForced(status); }

bool noFanForced(const HelperControlStatus& status) {
    return std::none_of(status.fans.begin(), status.fans.end(),
                        [](const HelperControlStatus::Fan& fan) { return fan.mode && *fan.mode != 0; });
}

std::string secondsText(double seconds) {
    if (!std::isfinite(seconds)) return std::isnan(seconds) ? "nan" : (seconds > 0 ? "inf" : "-inf");
    char buffer[400];
    // Fixed notation at the shortest precision that reads back exactly.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Fixed notation writes 3 as "3", which becomes "3.0"; 0.25 already has a point and stays
    // "0.25".
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

bool restoreAutomatic(AutomaticHandoverClient& client, double timeout, double pollInterval, const Clock& now,
                      const Sleep& sleep, DiagnosticLog& log) {
    client.recoverAutomatic();
    const double deadline = now() + timeout;
    for (;;) {
        // Example with a 3 s time-out: the first wait is 0.5; with 0.01 s left it is 0.05, so the
        // last request may end slightly past the deadline.
        const double wait = std::min(std::max(deadline - now(), shortestStatusWait), longestStatusWait);
        const auto status = client.controlStatusNow(wait);
        if (status && handedBack(*status)) {
            log.notice(logCategory, "Fans returned to Automatic before stopping the helper");
            return true;
        }
        // Checked only after a request, so a time-out of 0 still asks once.
        if (!(now() < deadline)) break;
        // Never pauses past the deadline.
        sleep(std::min(std::max(deadline - now(), 0.0), pollInterval));
    }
    log.error(logCategory,
              "Fans did not report Automatic within " + secondsText(timeout) + " s before stopping the helper");
    return false;
}

}  // namespace zel::HelperHandover

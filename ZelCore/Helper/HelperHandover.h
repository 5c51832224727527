#pragma once

#include <functional>
#include <string>

#include "Platform/Log/DiagnosticLog.h"
#include "HelperShared/HelperControlStatus.h"
#include "ZelCore/Helper/AutomaticHandoverClient.h"

namespace zel::HelperHandover {

// Seconds on a clock that only moves forward.
using Clock = std::function<double()>;
// Pauses the calling thread for the given seconds.
using Sleep = std::function<void(double)>;

// The system's uptime in seconds, and a pause of the calling thread.
double systemUptime();
void sleepSeconds(double seconds);

// Before the helper is removed or replaced: asks it to restore automatic
// control, then polls its status, pausing at most `pollInterval` seconds
// between requests, until the helper confirms the fans are back (true) or
// `timeout` seconds have passed (false). Blocks its thread for about the
// time-out at most; never call it on the helper client's queue.
bool restoreAutomatic(AutomaticHandoverClient& client, double timeout, double pollInterval,
                      const Clock& now = systemUptime, const Sleep& sleep = sleepSeconds,
                      DiagnosticLog& log = DiagnosticLog::shared());

// The helper has carried out a hand-back and read it back as verified, and
// no fan reads as forced. Fan modes alone cannot say it: a helper whose SMC
// does not answer tells the last status it read, and a machine that forces
// its fans through a mask key has no mode to read.
bool handedBack(const HelperControlStatus& status);
// No fan reads as forced. A fan whose mode cannot be read (machines that
// force their fans through a mask key) does not count against it: there the
// answer itself, sent after the hand-back requests it follows, is all the
// helper can confirm.
bool noFanForced(const HelperControlStatus& status);

// Seconds as the log writes them: the shortest text that reads back as the
// same number, always with a fraction ("3.0", "0.25").
std::string secondsText(double seconds);

}  // namespace zel::HelperHandover

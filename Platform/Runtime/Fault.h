#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace zel::rt {

// Where an exception that escaped a queued closure is reported: the label of
// the queue or pool it ran on, and the exception's text. A queue that
// reports it keeps serving; one closure's mistake does not end the process.
using FaultReporter = std::function<void(std::string_view where, std::string_view what)>;

// Replaces the process-wide reporter and returns the one before (an empty
// one restores the default, which writes to syslog and standard error).
// The reporter may be called from any thread, concurrently.
FaultReporter setFaultReporter(FaultReporter reporter);

// Reports `error` as having escaped a closure run by `where`. Never throws.
void reportEscapedException(std::string_view where, std::exception_ptr error) noexcept;

// Runs fn, reporting instead of passing on whatever it throws.
template <class F>
void runReportingFaults(std::string_view where, F& fn) noexcept {
    try {
        fn();
    } catch (...) {
        reportEscapedException(where, std::current_exception());
    }
}

// A place where a test build may end the process at once (SIGKILL), to show
// what survives a crash at exactly that point: it does so when the variable
// ZEL_CRASH_AT names it. Only builds with the tests have crash points; in the
// others (the run and release builds) the call does nothing.
void crashPoint(std::string_view name) noexcept;

}  // namespace zel::rt

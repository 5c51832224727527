/*
 * Keeps the process-wide fault reporter and turns a captured exception into text for it. The
 * reporter lives in a singleton that is never freed, behind a mutex. reportEscapedException copies
 * the reporter under the lock and calls the copy outside it, so a slow reporter does not block
 * setFaultReporter. crashPoint compares its name with ZEL_CRASH_AT, which is read once, and only
 * in builds where ZEL_CRASH_POINTS is set.
 */
#include "Platform/Runtime/Fault.h"

#include <signal.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace zel::rt {

namespace {

void writeToSystemLog(std::string_view where, std::string_view what) {
    const std::string line = "Uncaught exception in " + std::string(where) + ": " + std::string(what);
    // Passing the text through "%s" keeps any percent sign in it from being read as a format
    // directive.
    syslog(LOG_ERR, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

struct Reporter {
    std::mutex mutex;
    FaultReporter current = writeToSystemLog;

    static Reporter& instance() {
        static Reporter* reporter = new Reporter;  // queues may report until the very end
        return *reporter;
    }
};

std::string describe(const std::exception_ptr& error) {
    try {
        // Rethrowing recovers the exception's type; any exception not derived from std::exception
        // gets fixed text.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

}  // namespace

FaultReporter setFaultReporter(FaultReporter reporter) {
    auto& r = Reporter::instance();
    std::lock_guard lock(r.mutex);
    FaultReporter previous = std::move(r.current);
    // An empty reporter is replaced by the default, so `current` is never empty when it is called.
    r.current = reporter ? std::move(reporter) : FaultReporter(writeToSystemLog);
    return previous;
}

void reportEscapedException(std::string_view where, std::exception_ptr error) noexcept {
    try {
        // A null exception_ptr is reported as "no exception" rather than being rethrown.
        const std::string what = error ? describe(error) : std::string("no exception");
        FaultReporter reporter;
        {
            auto& r = Reporter::instance();
            std::lock_guard lock(r.mutex);
            reporter = r.current;
        }
        reporter(where, what);
    } catch (...) {
        // A reporter that fails itself has nowhere left to report to.
    }
}

void crashPoint([[maybe_unused]] std::string_view name) noexcept {
#if ZEL_CRASH_POINTS
    // The variable is read on the first call only; later changes to it are not seen.
    static const char* const wanted = std::getenv("ZEL_CRASH_AT");
    if (wanted && name == wanted) ::raise(SIGKILL);
#endif
}

}  // namespace zel::rt

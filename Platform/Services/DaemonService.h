#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zel::platform {

// What the system's service manager reports for a launch daemon.
enum class DaemonStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,  // registered, but the user has not allowed it to run
    notFound = 3,          // the system knows no daemon of that name
};

// A registration or unregistration the service manager refused; what()
// is the system's description of why.
class DaemonServiceError : public std::runtime_error {
public:
    DaemonServiceError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// One launch daemon of the service manager, by the name of its property
// list. The operations block their caller for at most a few seconds.
class DaemonService {
public:
    virtual ~DaemonService() = default;

    virtual DaemonStatus status() = 0;
    // The same, or none when the service manager gave no answer at all (it
    // is stopped or too slow), which says nothing of the daemon; a manager
    // that knows no such daemon answers notFound. Every status is an answer
    // unless a service manager can tell otherwise.
    virtual std::optional<DaemonStatus> answeredStatus() { return status(); }
    // Whether the last status answered said this account may register and
    // unregister the daemon; none when nothing said it (no answer yet, or a
    // service manager that does not tell), which the service manager's
    // refusal then tells.
    virtual std::optional<bool> mayChangeRegistration() const { return std::nullopt; }
    // Throws DaemonServiceError. A daemon the user still has to approve
    // stays registered and fails with the status now requiresApproval.
    virtual void registerService() = 0;
    // Throws DaemonServiceError.
    virtual void unregister() = 0;
    // Ends a request under way at once, from any thread, and every later
    // one fails as if the service manager had not answered: for an owner
    // going away while another thread waits on it. Nothing to end by default.
    virtual void close() {}

    // The machine's service manager's daemon of that property-list name
    // (e.g. "com.brennick.Zel.Helper.plist").
    static std::unique_ptr<DaemonService> daemon(std::string_view plistName);
};

}  // namespace zel::platform

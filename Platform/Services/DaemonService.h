#pragma once

#include <memory>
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
    // Throws DaemonServiceError. A daemon the user still has to approve
    // stays registered and fails with the status now requiresApproval.
    virtual void registerService() = 0;
    // Throws DaemonServiceError.
    virtual void unregister() = 0;

    // The machine's service manager's daemon of that property-list name
    // (e.g. "com.brennick.Zel.Helper.plist").
    static std::unique_ptr<DaemonService> daemon(std::string_view plistName);
};

}  // namespace zel::platform

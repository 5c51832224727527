/*
 * Asks the service manager over a socket, one JSON request per call that carries the op and the
 * plist name, and turns the reply into a status or a thrown DaemonServiceError. ask() opens a
 * fresh connection for every request and publishes it under closeLock_, so close() on another
 * thread can end an exchange in progress. After close(), every ask gets no answer.
 * answeredStatus() also records the reply's mayChange flag for mayChangeRegistration().
 */
#include "Platform/Services/MachineDaemonService.h"

#include "Platform/Machine/MachineEndpoint.h"

namespace zel::platform {

MachineDaemonService::MachineDaemonService(std::string plistName, std::optional<std::string> socketPath,
                                           std::chrono::milliseconds timeout)
    : plistName_(std::move(plistName)), socketPath_(std::move(socketPath)), timeout_(timeout) {}

// Returns none when the service is closed, when no line comes back, or when the line is not a JSON
// object.
std::optional<Json> MachineDaemonService::ask(std::string_view op) const {
    const Json request{{"op", op}, {"name", plistName_}};
    // A connection per request, as before; held where close() can end it.
    machine::LineConnection once;
    {
        const std::lock_guard lock(closeLock_);
        if (closed_) return std::nullopt;
        // This points at a local object. It is cleared under the same lock before once goes out of
        // scope.
        asking_ = &once;
    }
    const auto line =
        once.exchange(socketPath_ ? *socketPath_ : machine::serviceManagerSocketPath(), json::dump(request), timeout_);
    {
        const std::lock_guard lock(closeLock_);
        asking_ = nullptr;
    }
    if (!line) return std::nullopt;
    try {
        Json reply = json::parse(*line);
        if (!reply.is_object()) return std::nullopt;
        return reply;
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

DaemonStatus MachineDaemonService::status() { return answeredStatus().value_or(DaemonStatus::notFound); }

std::optional<DaemonStatus> MachineDaemonService::answeredStatus() {
    const auto reply = ask("status");
    if (!reply) return std::nullopt;
    // The reset only happens on an answer, so silence keeps the flag from the previous answer.
    mayChange_.reset();
    if (const auto may = reply->find("mayChange"); may != reply->end() && may->is_boolean()) mayChange_ = may->get<bool>();
    if (reply->value("ok", false) != true) return DaemonStatus::notFound;
    try {
        const int64_t status = json::get<int64_t>(*reply, "status");
        // Only 0 to 3 name a DaemonStatus. A status of 7 or -1 falls through to notFound.
        if (status >= 0 && status <= 3) return static_cast<DaemonStatus>(status);
    } catch (const json::Error&) {
    }
    return DaemonStatus::notFound;
}

void MachineDaemonService::change(std::string_view op) {
    const auto reply = ask(op);
    if (!reply) throw DaemonServiceError(unavailableCode, std::string(unavailableDescription));
    if (reply->value("ok", false) == true) return;
    int code = unavailableCode;
    std::string description(unavailableDescription);
    try {
        // code is read before error, so a reply of {"ok":false,"code":9} throws code 9 with the
        // unavailable description.
        code = static_cast<int>(json::get<int64_t>(*reply, "code"));
        description = json::get<std::string>(*reply, "error");
    } catch (const json::Error&) {
        // A refusal without its reason still is a refusal.
    }
    throw DaemonServiceError(code, description);
}

void MachineDaemonService::close() {
    const std::lock_guard lock(closeLock_);
    closed_ = true;
    // Ending the connection under the lock unblocks the asking thread's exchange.
    if (asking_) asking_->close();
}

void MachineDaemonService::registerService() { change("register"); }

void MachineDaemonService::unregister() { change("unregister"); }

std::unique_ptr<DaemonService> DaemonService::daemon(std::string_view plistName) {
    return std::make_unique<MachineDaemonService>(std::string(plistName));
}

}  // namespace zel::platform

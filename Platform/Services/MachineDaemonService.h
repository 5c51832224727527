#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Foundation/Json.h"
#include "Platform/Machine/MachineEndpoint.h"
#include "Platform/Services/DaemonService.h"

namespace zel::platform {

// A launch daemon of the simulated machine's service manager, asked over
// its socket under $ZEL_MACHINE_DIR. A service manager that does not answer
// reports the daemon as not found (answeredStatus(): no answer) and refuses
// to register or unregister it.
class MachineDaemonService final : public DaemonService {
public:
    // Without a path, each call asks the service manager of the machine
    // folder the environment names at that moment.
    explicit MachineDaemonService(std::string plistName, std::optional<std::string> socketPath = std::nullopt,
                                  std::chrono::milliseconds timeout = defaultTimeout);

    DaemonStatus status() override;
    std::optional<DaemonStatus> answeredStatus() override;
    std::optional<bool> mayChangeRegistration() const override { return mayChange_; }
    void registerService() override;
    void unregister() override;
    void close() override;

    const std::string& plistName() const { return plistName_; }

    static constexpr std::chrono::milliseconds defaultTimeout{5000};
    // The error of a service manager that does not answer.
    static constexpr int unavailableCode = 5;
    static constexpr std::string_view unavailableDescription = "The service manager is not available.";

private:
    std::optional<Json> ask(std::string_view op) const;
    void change(std::string_view op);

    std::string plistName_;
    std::optional<std::string> socketPath_;
    std::chrono::milliseconds timeout_;
    mutable std::mutex closeLock_;  // held only to note or end the request under way
    mutable bool closed_ = false;
    mutable machine::LineConnection* asking_ = nullptr;
    std::optional<bool> mayChange_;  // as the last status answered said
};

}  // namespace zel::platform

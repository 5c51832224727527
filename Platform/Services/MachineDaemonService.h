#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Foundation/Json.h"
#include "Platform/Services/DaemonService.h"

namespace zel::platform {

// A launch daemon of the simulated machine's service manager, asked over
// its socket under $ZEL_MACHINE_DIR. A service manager that does not answer
// reports the daemon as not found and refuses to register or unregister it.
class MachineDaemonService final : public DaemonService {
public:
    // Without a path, each call asks the service manager of the machine
    // folder the environment names at that moment.
    explicit MachineDaemonService(std::string plistName, std::optional<std::string> socketPath = std::nullopt,
                                  std::chrono::milliseconds timeout = defaultTimeout);

    DaemonStatus status() override;
    void registerService() override;
    void unregister() override;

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
};

}  // namespace zel::platform

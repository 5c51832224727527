#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "Platform/Machine/MachineEndpoint.h"
#include "Platform/System/SystemServices.h"

namespace zel::platform {

// The system services of the simulated machine, asked over its platform
// socket: one short request per call over one kept connection, each with a
// time-out. A machine that
// is not running, does not answer in time or answers nonsense reads as
// absent values (thermal state nominal), never as an error or a hang.
class MachineSystemServices final : public SystemServices {
public:
    // Without a path, each call asks the platform socket of the machine
    // folder the environment names at that moment.
    explicit MachineSystemServices(std::optional<std::string> socketPath = std::nullopt,
                                   std::chrono::milliseconds timeout = defaultTimeout);

    std::optional<std::string> sysctlBytes(std::string_view name) override;
    std::optional<int32_t> sysctlInt32(std::string_view name) override;
    std::optional<int64_t> sysctlInt64(std::string_view name) override;
    std::optional<TimeValue> sysctlTimeValue(std::string_view name) override;
    std::optional<Json> registryProperty(std::string_view serviceClass, std::string_view property) override;
    std::optional<std::vector<Json>> powerSources() override;
    std::optional<std::vector<ThermalService>> thermalServices() override;
    int thermalState() override;
    uint64_t unansweredQuestions() const override { return unanswered_; }
    void close() override { connection_.close(); }

    static constexpr std::chrono::milliseconds defaultTimeout{1000};

private:
    // The reply when the machine answered {"ok": true, ...}.
    std::optional<Json> ask(const Json& request) const;
    std::optional<Json> sysctl(std::string_view name, const char* as) const;

    std::optional<std::string> socketPath_;
    std::chrono::milliseconds timeout_;
    mutable machine::LineConnection connection_;
    mutable std::atomic<uint64_t> unanswered_{0};
};

}  // namespace zel::platform

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "MachineSim/Core/Machine.h"
#include "MachineSim/Core/PlatformState.h"
#include "MachineSim/Service/ServiceManager.h"
#include "Platform/Foundation/Json.h"

namespace zel::machine::sim {

// The operator's commands: one JSON object in, one JSON object out, always
// with "ok"; a refusal carries "error" (and "result" for an SMC result byte).
// The command set is documented in MachineSim/README.md.
class ControlCommands {
public:
    struct Hooks {
        std::function<bool()> smcPresent = [] { return true; };
        // Brings the SMC service up or takes it away; may throw std::runtime_error.
        std::function<void(bool)> setSmcPresent = [](bool) {};
        // An SMC that takes calls but does not answer them until told to.
        std::function<bool()> smcStalled = [] { return false; };
        std::function<void(bool)> setSmcStalled = [](bool) {};
        // The allowed writer's last writes as they came in (see SmcService::writes).
        std::function<Json()> smcWrites = [] { return Json::array(); };
        bool manualTime = false;
        std::string writers = "nobody";
        ServiceManager* daemons = nullptr;  // none: the daemon commands are refused
        // Seconds since 1970, for the time of log entries the operator adds.
        std::function<double()> wallNow;
        // Called when the user at the machine has changed (not when set to
        // the same), with the new one.
        std::function<void(std::optional<uid_t>)> consoleUserChanged;
        // How many times the platform service has answered who is at the
        // machine, so a test can wait for the helper to have asked.
        std::function<uint64_t()> consoleUserAnswers = [] { return uint64_t{0}; };
    };

    ControlCommands(Machine& machine, PlatformState& platform, Hooks hooks);

    Json handle(const Json& request);
    // A request line in, a reply line out (no newline); never throws.
    std::string handleLine(std::string_view line);

private:
    Json status() const;
    Json keyEntry(uint32_t code) const;
    Json write(const Json& request);
    Json fault(const Json& request, bool set);
    Json faults() const;
    Json platformFacts() const;
    Json setSysctl(const Json& request);
    Json battery(const Json& request);
    Json log(const Json& request);
    Json consoleUser(const Json& request);
    Json daemon(const Json& request);
    ServiceManager& daemons() const;

    Machine& machine_;
    PlatformState& platform_;
    Hooks hooks_;
};

// "SMC result 132 (key not found)".
std::string describeResult(uint8_t result);

}  // namespace zel::machine::sim

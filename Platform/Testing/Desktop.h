#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/ScopedEnvironment.h"

namespace zel::testing {

// A private X server (Xvfb, 1280 × 800) on a display number it picks itself,
// so test programs running side by side never race for one. DISPLAY names
// it for as long as it runs.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::filesystem::path& log);
    const std::string& name() const { return name_; }

private:
    std::optional<ChildProcess> server_;
    std::string name_;
    ScopedEnvironment display_{"DISPLAY"};
};

// A private session bus (dbus-daemon). DBUS_SESSION_BUS_ADDRESS names it
// for as long as it runs.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& log);
    const std::string& address() const { return address_; }

private:
    std::optional<ChildProcess> daemon_;
    std::string address_;
    ScopedEnvironment variable_{"DBUS_SESSION_BUS_ADDRESS"};
};

}  // namespace zel::testing

#include "Platform/Testing/Desktop.h"

#include <chrono>
#include <stdexcept>
#include <vector>

namespace zel::testing {

VirtualDisplay::VirtualDisplay(const std::filesystem::path& log) {
    // Kept as it is when its last client leaves, as a desktop's display is:
    // an X server that resets then also drops the connections still being
    // set up, so a short-lived client (a test's window query) leaving just
    // as a tray or the application connects would cut them off.
    server_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp", "-noreset"},
                    std::map<std::string, std::string>{}, log);
    const auto number = server_->readLine(std::chrono::seconds(30));
    if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + *number;
    display_.set(name_);
}

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& log) {
    daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
                    std::map<std::string, std::string>{}, log);
    const auto line = daemon_->readLine(std::chrono::seconds(20));
    if (!line || line->empty()) throw std::runtime_error("no private session bus");
    address_ = *line;
    variable_.set(address_);
}

}  // namespace zel::testing

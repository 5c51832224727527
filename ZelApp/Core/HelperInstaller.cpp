#include "ZelApp/Core/HelperInstaller.h"

#include "HelperShared/HelperProtocol.h"

namespace zel {

std::string HelperInstaller::plistName() { return std::string(HelperProtocol::helperLabel) + ".plist"; }

HelperInstaller::State HelperInstaller::currentState(HelperConnection& client, platform::DaemonService& service) {
    switch (service.status()) {
        case platform::DaemonStatus::enabled: {
            const auto version = client.ping(pingTimeout);
            if (!version) return State::failed(std::string(noAnswerText));
            return State::running(*version);
        }
        case platform::DaemonStatus::requiresApproval:
            return State::requiresApproval();
        default:
            return State::notRegistered();
    }
}

}  // namespace zel

/*
 * Forwards every HelperSMC call to the owned SMC, one to one.
 */
#include "HelperCore/SMCHelperAdapter.h"

namespace zel {

SMCHelperAdapter::SMCHelperAdapter(std::unique_ptr<SMC> smc) : smc_(std::move(smc)) {}

// Only an SMCError, from opening the transport or building the SMC, becomes nullptr; any other
// exception reaches the caller.
std::unique_ptr<HelperSMC> SMCHelperAdapter::open(SocketSMCTransport::PeerCheck check) {
    try {
        return std::make_unique<SMCHelperAdapter>(std::make_unique<SMC>(SocketSMCTransport::open(std::move(check))));
    } catch (const SMCError&) {
        return nullptr;
    }
}

std::optional<double> SMCHelperAdapter::number(std::string_view key) { return smc_->number(key); }

std::optional<std::string> SMCHelperAdapter::keyType(std::string_view key) { return smc_->keyType(key); }

void SMCHelperAdapter::write(std::string_view key, std::span<const uint8_t> bytes) { smc_->write(key, bytes); }

}  // namespace zel

#pragma once

#include <memory>

#include "HelperCore/HelperSMC.h"
#include "SMCKit/SMC.h"
#include "SMCKit/SMCTransport.h"

namespace zel {

// The machine's SMC as the controller sees it. Write failures surface as the
// SMC's own errors (SMCError), whose what() is their description.
class SMCHelperAdapter final : public HelperSMC {
public:
    explicit SMCHelperAdapter(std::unique_ptr<SMC> smc);

    // The machine's SMC, or nullptr when it cannot be opened: the helper then
    // runs with fan writes disabled. `check` judges every connection made to
    // it, the first and each one made again after a broken call.
    static std::unique_ptr<HelperSMC> open(SocketSMCTransport::PeerCheck check = nullptr);

    std::optional<double> number(std::string_view key) override;
    std::optional<std::string> keyType(std::string_view key) override;
    void write(std::string_view key, std::span<const uint8_t> bytes) override;
    void writeWithoutAsking(std::string_view key, std::span<const uint8_t> bytes) override {
        smc_->writeWithoutAsking(key, bytes);
    }
    uint64_t unansweredCalls() const override { return smc_->unansweredCalls(); }
    void lastCallsBy(std::chrono::steady_clock::time_point deadline) override { smc_->lastCallsBy(deadline); }

private:
    std::unique_ptr<SMC> smc_;
};

}  // namespace zel

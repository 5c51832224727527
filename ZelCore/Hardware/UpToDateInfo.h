#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZelCore/Hardware/ResourceLocator.h"

namespace zel {

// Model lists from the resource "model-info". Each list that is missing or
// holds anything but texts is empty; the others still load.
class UpToDateInfo {
public:
    explicit UpToDateInfo(const std::optional<Resource>& resource);

    // Loaded once, on first use; read-only afterwards, from any thread.
    static const UpToDateInfo& shared();

    // Model identifiers, matched exactly.
    const std::vector<std::string>& modelsWithActiveFansAtZeroRPM() const { return activeFansAtZeroRPM_; }
    const std::vector<std::string>& modelsThatCanTurnOff() const { return canTurnOff_; }
    // Texts matched anywhere inside the model identifier: two-fan machines
    // whose fans are named by side.
    const std::vector<std::string>& modelsWithTwoFansToRename() const { return twoFansToRename_; }

    bool canHardwareTurnOffFans(std::string_view modelIdentifier) const;
    bool hasActiveFansAtZeroRPM(std::string_view modelIdentifier) const;

private:
    std::vector<std::string> activeFansAtZeroRPM_;
    std::vector<std::string> canTurnOff_;
    std::vector<std::string> twoFansToRename_;
};

}  // namespace zel

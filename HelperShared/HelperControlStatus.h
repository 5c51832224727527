#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// What the helper reports about the fans and its own safety state, sent as
// compact JSON in the "statusJSON" reply.
struct HelperControlStatus {
    struct Fan {
        int64_t id = 0;
        // Each absent when the helper could not read the key or read a
        // non-finite number.
        std::optional<double> mode;  // 0 automatic, 1 forced
        std::optional<double> targetRPM;
        std::optional<double> actualRPM;

        bool operator==(const Fan&) const = default;
    };

    uint64_t version = 0;
    std::vector<Fan> fans;
    bool leaseActive = false;
    std::optional<bool> recoveryVerified;

    bool operator==(const HelperControlStatus&) const = default;

    // The compact JSON text; absent when the status cannot be written.
    std::optional<std::string> encode() const;
    // Absent when the text is not a status.
    static std::optional<HelperControlStatus> decode(std::string_view text);
};

}  // namespace zel

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::platform {
class SystemServices;
}

namespace zel {

// The machine the application runs on, read fresh from the system each time.
struct HardwareInfo {
    std::string modelIdentifier;   // "Unknown" when it cannot be read
    bool isAppleSilicon = false;
    int64_t performanceCores = 0;  // every physical core on machines with one level
    int64_t efficiencyCores = 0;
    int64_t gpuCores = 0;
    uint64_t memoryBytes = 0;
    bool hasInternalBattery = false;
    std::string cpuBrand;

    bool operator==(const HardwareInfo&) const = default;

    // Never fails: every unreadable fact takes its fallback. Without an
    // argument, from the machine the process runs on.
    static HardwareInfo current();
    static HardwareInfo current(platform::SystemServices& system);

    // The model's readable name, or the identifier itself when there is none.
    std::string readableModelName() const;

    // Kernel values by name; absent on any failure. A text ends at its first
    // zero byte and ill-formed UTF-8 becomes U+FFFD.
    static std::optional<std::string> sysctlString(platform::SystemServices& system, std::string_view name);
    static std::optional<int64_t> sysctlInt(platform::SystemServices& system, std::string_view name);
    static std::optional<int64_t> sysctlInt64(platform::SystemServices& system, std::string_view name);
    // From the registry; 0 when there is no GPU service or no numeric count.
    static int64_t gpuCoreCount(platform::SystemServices& system);
    static bool internalBatteryPresent(platform::SystemServices& system);
};

}  // namespace zel

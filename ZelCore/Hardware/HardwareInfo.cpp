/*
 * Builds a snapshot of the machine from kernel values, the registry and the power-source list, all
 * read through a SystemServices instance that a caller can supply. current() runs each small
 * reader in turn and puts a fallback in place of any fact that cannot be read, so it never fails.
 */
#include "ZelCore/Hardware/HardwareInfo.h"

#include <cmath>

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Utf8.h"
#include "Platform/System/SystemServices.h"
#include "ZelCore/Hardware/ModelNames.h"

namespace zel {

std::optional<std::string> HardwareInfo::sysctlString(platform::SystemServices& system, std::string_view name) {
    const auto bytes = system.sysctlBytes(name);
    if (!bytes || bytes->empty()) return std::nullopt;
    // The value is cut at the first zero byte, since a C string's terminator comes back with the
    // bytes; with no zero byte, find gives npos and substr keeps the whole text.
    return utf8::repaired(std::string_view(*bytes).substr(0, bytes->find('\0')));
}

std::optional<int64_t> HardwareInfo::sysctlInt(platform::SystemServices& system, std::string_view name) {
    return system.sysctlInt32(name);
}

std::optional<int64_t> HardwareInfo::sysctlInt64(platform::SystemServices& system, std::string_view name) {
    return system.sysctlInt64(name);
}

int64_t HardwareInfo::gpuCoreCount(platform::SystemServices& system) {
    const auto count = system.registryProperty("AGXAccelerator", "gpu-core-count");
    if (!count) return 0;
    if (count->is_number_integer()) return count->get<int64_t>();
    if (count->is_number_float()) {
        const double d = count->get<double>();
        // Whole part of a fractional count; anything that is no count at all gives 0.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
    }
    return 0;
}

bool HardwareInfo::internalBatteryPresent(platform::SystemServices& system) {
    const auto sources = system.powerSources();
    if (!sources) return false;
    for (const auto& description : *sources) {
        // An entry that is not an object, or has no string "Type", is skipped and the search goes
        // on.
        if (!description.is_object()) continue;
        const auto type = description.find("Type");
        if (type != description.end() && type->is_string() && *type == "InternalBattery") return true;
    }
    return false;
}

HardwareInfo HardwareInfo::current(platform::SystemServices& system) {
    HardwareInfo info;
    info.modelIdentifier = sysctlString(system, "hw.model").value_or("Unknown");
    // Only an exact 1 counts; an unreadable value compares unequal to 1 and gives false.
    info.isAppleSilicon = sysctlInt(system, "hw.optional.arm64") == 1;
    auto performance = sysctlInt(system, "hw.perflevel0.physicalcpu");
    // Without the per-level key, the total physical core count is used, and efficiency cores then
    // fall back to 0.
    if (!performance) performance = sysctlInt(system, "hw.physicalcpu");
    info.performanceCores = performance.value_or(0);
    info.efficiencyCores = sysctlInt(system, "hw.perflevel1.physicalcpu").value_or(0);
    info.gpuCores = gpuCoreCount(system);
    info.memoryBytes = static_cast<uint64_t>(sysctlInt64(system, "hw.memsize").value_or(0));
    info.hasInternalBattery = internalBatteryPresent(system);
    info.cpuBrand = sysctlString(system, "machdep.cpu.brand_string").value_or("");
    return info;
}

HardwareInfo HardwareInfo::current() { return current(*platform::SystemServices::machine()); }

std::string HardwareInfo::readableModelName() const {
    // An identifier missing from the table, "Unknown" included, is returned as it is.
    return ModelNames::shared().name(modelIdentifier).value_or(modelIdentifier);
}

}  // namespace zel

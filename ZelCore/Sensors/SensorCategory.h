#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace zel {

// What a sensor measures. The raw name is the one the sensor database uses.
class SensorCategory {
public:
    enum Value : uint8_t {
        cpu,
        cpuRelative,
        gpu,
        battery,
        lcd,
        hardDrive,
        memory,
        optical,
        northBridge,
        powerSupply,
        wireless,
        palmRest,
        pci,
        thunderbolt,
        logicBoard,
        enclosure,
    };

    // The display groups the categories fold into, in the order they are
    // shown; the raw value is the name the user sees.
    enum class Group : uint8_t {
        cpu,
        gpu,
        battery,
        hardDrive,
        logicBoard,
        memory,
        palmRest,
        powerSupply,
        thunderbolt,
        wireless,
        optical,
        enclosure,
    };

    constexpr SensorCategory(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    static const std::array<SensorCategory, 16> allCases;
    static const std::array<Group, 12> allGroups;

    // Exact, case-sensitive match of the raw name.
    static std::optional<SensorCategory> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    Group group() const;

    static std::optional<Group> groupFromRawValue(std::string_view raw);
    static std::string_view rawValue(Group group);
    // The symbol that stands for a group wherever readings are grouped.
    static std::string_view symbolName(Group group);

private:
    Value value_;
};

}  // namespace zel

template <>
struct std::hash<zel::SensorCategory> {
    size_t operator()(zel::SensorCategory c) const noexcept { return std::hash<int>{}(static_cast<int>(c)); }
};

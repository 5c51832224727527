/*
 * Backs SensorCategory with two lookup tables: a category's value indexes categories for its raw
 * text and group, and a group's value indexes groupNames for its display name. The parsers scan
 * allCases or allGroups for an exact, case-sensitive match. In JSON a category is held as its raw
 * text.
 */
#include "ZelCore/Sensors/SensorCategory.h"

#include "ZelCore/Sensors/SensorCategoryJson.h"

namespace zel {

namespace {

// Holds the text stored in JSON and the group the category is shown under. Several categories
// share a group, as lcd and pci do with enclosure.
struct CategoryInfo {
    std::string_view raw;
    SensorCategory::Group group;
};

using G = SensorCategory::Group;

// In declaration order.
constexpr CategoryInfo categories[] = {
    {"cpu", G::cpu},           {"cpuRelative", G::cpu},         {"gpu", G::gpu},
    {"battery", G::battery},   {"lcd", G::enclosure},           {"hardDrive", G::hardDrive},
    {"memory", G::memory},     {"optical", G::optical},         {"northBridge", G::cpu},
    {"powerSupply", G::powerSupply}, {"wireless", G::wireless}, {"palmRest", G::palmRest},
    {"pci", G::enclosure},     {"thunderbolt", G::thunderbolt}, {"logicBoard", G::logicBoard},
    {"enclosure", G::enclosure},
};

// Indexed by a group's numeric value, so the entries follow the Group enumerators' order, as
// allGroups does.
constexpr std::string_view groupNames[] = {
    "CPU",    "GPU",       "Battery",      "Hard Drive",  "Logic Board", "Memory",
    "Palm Rest", "Power Supply", "Thunderbolt", "Wireless", "Optical",   "Enclosure",
};

}  // namespace

const std::array<SensorCategory, 16> SensorCategory::allCases = {
    cpu,      cpuRelative, gpu,      battery,  lcd, hardDrive,   memory,     optical,
    northBridge, powerSupply, wireless, palmRest, pci, thunderbolt, logicBoard, enclosure,
};

const std::array<SensorCategory::Group, 12> SensorCategory::allGroups = {
    G::cpu,      G::gpu,         G::battery,     G::hardDrive, G::logicBoard, G::memory,
    G::palmRest, G::powerSupply, G::thunderbolt, G::wireless,  G::optical,    G::enclosure,
};

std::optional<SensorCategory> SensorCategory::fromRawValue(std::string_view raw) {
    for (SensorCategory c : allCases)
        if (c.rawValue() == raw) return c;
    return std::nullopt;
}

// Indexes the table directly with the stored value, so the table rows stay in the enumerators'
// order.
std::string_view SensorCategory::rawValue() const { return categories[value_].raw; }

SensorCategory::Group SensorCategory::group() const { return categories[value_].group; }

std::optional<SensorCategory::Group> SensorCategory::groupFromRawValue(std::string_view raw) {
    // Matches display names such as "Hard Drive", not lowercase raw texts.
    for (Group g : allGroups)
        if (rawValue(g) == raw) return g;
    return std::nullopt;
}

std::string_view SensorCategory::rawValue(Group group) { return groupNames[static_cast<size_t>(group)]; }

Json toJson(SensorCategory category) { return std::string(category.rawValue()); }

// A string that names no category throws json::Error quoting the text.
SensorCategory sensorCategoryFromJson(const Json& j) {
    const auto raw = json::as<std::string>(j);
    const auto found = SensorCategory::fromRawValue(raw);
    if (!found) throw json::Error("unknown sensor category \"" + raw + "\"");
    return *found;
}

std::string_view SensorCategory::symbolName(Group group) {
    using G = SensorCategory::Group;
    switch (group) {
        case G::cpu: return "cpu";
        case G::gpu: return "square.stack.3d.up";
        case G::battery: return "battery.75percent";
        case G::hardDrive: return "internaldrive";
        case G::logicBoard: return "memorychip";
        case G::memory: return "rectangle.stack";
        case G::palmRest: return "hand.raised";
        case G::powerSupply: return "powerplug";
        case G::thunderbolt: return "bolt";
        case G::wireless: return "wifi";
        case G::optical: return "opticaldisc";
        case G::enclosure: return "macbook";
    }
    return "";
}

}  // namespace zel

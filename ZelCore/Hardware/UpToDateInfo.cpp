/*
 * Loads three lists of model identifiers from a JSON resource and answers exact-match lookups
 * against two of them. The constructor fills each list on its own, so one bad member leaves the
 * others intact, and an unreadable or non-object resource leaves all three empty. shared() builds
 * one instance from the core resource on first call.
 */
#include "ZelCore/Hardware/UpToDateInfo.h"

#include <algorithm>

#include "Platform/Foundation/Json.h"

namespace zel {

namespace {

// Empty when the member is missing, is not an array, or holds any element that is not a string: a
// list loads whole or not at all.
std::vector<std::string> textList(const Json& info, const char* member) {
    const auto it = info.find(member);
    if (it == info.end() || !it->is_array()) return {};
    if (!std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_string(); })) return {};
    return it->get<std::vector<std::string>>();
}

bool contains(const std::vector<std::string>& list, std::string_view model) {
    // Whole-string, case-sensitive comparison, so "MacBookPro18,10" never matches
    // "MacBookPro18,1".
    return std::find(list.begin(), list.end(), model) != list.end();
}

}  // namespace

UpToDateInfo::UpToDateInfo(const std::optional<Resource>& resource) {
    const auto info = ResourceLocator::readJson(resource);
    if (!info || !info->is_object()) return;
    activeFansAtZeroRPM_ = textList(*info, "modelsWithActiveFansAtZeroRPM");
    canTurnOff_ = textList(*info, "modelsThatCanTurnOff");
    twoFansToRename_ = textList(*info, "modelsWithTwoFansToRename");
}

const UpToDateInfo& UpToDateInfo::shared() {
    // A function-local static, so the language guarantees one initialization even when first calls
    // race.
    static const UpToDateInfo info(ResourceLocator::core("model-info", "json"));
    return info;
}

bool UpToDateInfo::canHardwareTurnOffFans(std::string_view modelIdentifier) const {
    return contains(canTurnOff_, modelIdentifier);
}

bool UpToDateInfo::hasActiveFansAtZeroRPM(std::string_view modelIdentifier) const {
    return contains(activeFansAtZeroRPM_, modelIdentifier);
}

}  // namespace zel

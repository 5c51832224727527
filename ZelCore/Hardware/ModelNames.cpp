/*
 * Loads the identifier-to-name table once from a JSON resource and answers lookups from it; a
 * table failing any check leaves the map empty, so every lookup gives no name.
 */
#include "ZelCore/Hardware/ModelNames.h"

#include <algorithm>

#include "Platform/Foundation/Json.h"

namespace zel {

ModelNames::ModelNames(const std::optional<Resource>& resource) {
    const auto table = ResourceLocator::readJson(resource);
    if (!table || !table->is_object()) return;
    // Checked before anything is inserted, so a rejected table leaves no partial map.
    if (!std::all_of(table->begin(), table->end(), [](const Json& v) { return v.is_string(); })) return;
    for (const auto& [model, name] : table->items()) map_.insert_or_assign(model, name.get<std::string>());
}

const ModelNames& ModelNames::shared() {
    static const ModelNames names(ResourceLocator::core("MacModelReadableNames", "json"));
    return names;
}

std::optional<std::string> ModelNames::name(std::string_view modelIdentifier) const {
    const auto it = map_.find(modelIdentifier);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

}  // namespace zel

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ZelCore/Hardware/ResourceLocator.h"

namespace zel {

// Model identifier → readable model name, from the resource
// "MacModelReadableNames". A missing or malformed resource gives no names;
// a single value that is not a text makes the whole table unusable.
class ModelNames {
public:
    explicit ModelNames(const std::optional<Resource>& resource);

    // Loaded once, on first use; read-only afterwards, from any thread.
    static const ModelNames& shared();

    const std::map<std::string, std::string, std::less<>>& map() const { return map_; }
    std::optional<std::string> name(std::string_view modelIdentifier) const;

private:
    std::map<std::string, std::string, std::less<>> map_;
};

}  // namespace zel

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ZelCore/Rules/AutoBoostRule.h"

namespace zel::AutoBoostArchive {

// Older settings kept a rule list as a keyed archive in property-list form.
// No real list comes near this size; larger input is refused unread, which
// also bounds how deeply a crafted archive can nest.
inline constexpr size_t maximumSize = 64 * 1024;
// What an archive may expand to once every shared object is copied at each
// reference to it. A real archive shares its keys and class names (tens of
// bytes each); 64 KB of two-byte references to such reach about 1 MB. A list
// of rules takes a few kilobytes, so this refuses only archives built to
// expand.
inline constexpr size_t maximumExpandedSize = 1024 * 1024;

// The rules of a keyed archive of a rule list, in list order, or none when the
// bytes are not one. Entries that cannot be read are skipped; fields that are
// missing or hold no number take their defaults, `battery` among them.
std::optional<AutoBoostRuleList> decode(std::span<const uint8_t> bytes, bool battery);

// The object index that the text description of an archive reference names:
// the decimal digits right after the first "value = ", which must be followed
// by some other character.
std::optional<int64_t> uidFromDescription(std::string_view description);

}  // namespace zel::AutoBoostArchive

/*
 * Joins strings with the separator between neighbours, e.g. {"a","b","c"} with ", " gives "a, b,
 * c".
 */
#include "Platform/Foundation/Text.h"

namespace zel::text {

std::string join(std::span<const std::string> parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace zel::text

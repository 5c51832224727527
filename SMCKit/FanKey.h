#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace zel {

// The SMC key of one fan's value: "F", the fan number, then the two letters
// naming the value ("Ac" actual, "Tg" target, "Mn" minimum, "Mx" maximum,
// "Md"/"md" mode), as in "F0Ac".
template <std::integral Number>
std::string fanKey(Number fanNumber, std::string_view suffix) {
    // Built by appending: GCC 12 at -O3 misreads "F" + std::string as an
    // overlapping copy.
    std::string key(1, 'F');
    key += std::to_string(fanNumber);
    key += suffix;
    return key;
}

}  // namespace zel

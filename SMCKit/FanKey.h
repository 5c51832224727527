#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace zel {

// The two letters that name one value of a fan in its SMC keys.
namespace FanKey {
inline constexpr std::string_view actual = "Ac";
inline constexpr std::string_view target = "Tg";
inline constexpr std::string_view minimum = "Mn";
inline constexpr std::string_view maximum = "Mx";
// The forced-mode flag; some machines spell it in lower case.
inline constexpr std::string_view mode = "Md";
inline constexpr std::string_view modeLowerCase = "md";
}  // namespace FanKey

// The SMC key of one fan's value: "F", the fan number, then the two letters
// naming the value (see FanKey), as in "F0Ac".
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

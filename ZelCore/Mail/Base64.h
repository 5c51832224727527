#pragma once

#include <string>
#include <string_view>

namespace zel {

// Appends the base64 form of `bytes` to `out` in place, so that encoding a
// credential into a buffer that is wiped later leaves no stray copies behind.
void appendBase64(std::string& out, std::string_view bytes);
std::string base64(std::string_view bytes);

}  // namespace zel

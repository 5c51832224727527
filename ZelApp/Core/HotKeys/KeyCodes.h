#pragma once

#include <cstdint>
#include <optional>

namespace zel::keyCodes {

// The stored (virtual) key code of a key and the X11 key code of the same
// physical key under the evdev keyboard model (the kernel's code + 8).
std::optional<uint8_t> x11FromVirtual(uint32_t virtualKeyCode);
std::optional<uint32_t> virtualFromX11(uint8_t x11KeyCode);

}  // namespace zel::keyCodes

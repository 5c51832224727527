#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Defaults/PropertyList.h"

namespace zel {

// The two application-wide shortcuts. The raw value is the registration id.
enum class HotKeyID : uint32_t {
    showMainWindow = 1,
    toggleDropDownMenu = 2,
};
inline constexpr HotKeyID allHotKeyIDs[] = {HotKeyID::showMainWindow, HotKeyID::toggleDropDownMenu};
std::optional<HotKeyID> hotKeyIDFromRaw(uint32_t raw);
// The Bool setting that switches the hot key on (default on).
std::string_view enableSettingKey(HotKeyID id);
// Where its shortcut is stored.
std::string_view shortcutKey(HotKeyID id);

// Key codes are the virtual key codes of the keyboard events the settings
// have always stored (the US layout's positions: 0 is the A key, 96 F5),
// whatever keyboard produced them; the X11 side translates to and from its
// own key codes (see KeyCodes.h).
namespace modifierFlag {
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t mask = 0x1E0000;
}  // namespace modifierFlag

// What the current keyboard layout types for a key without modifiers.
class KeyLayout {
public:
    virtual ~KeyLayout() = default;
    // The text the key produces, or nothing when the layout cannot say.
    virtual std::optional<std::string> text(uint16_t keyCode) const = 0;
};

struct Shortcut {
    uint32_t keyCode = 0;
    uint64_t modifierFlags = 0;  // only the four bits of modifierFlag::mask

    bool operator==(const Shortcut&) const = default;

    // Nothing unless both "KeyCode" and "ModifierFlags" are numbers; the
    // flags are reduced to the four modifiers.
    static std::optional<Shortcut> fromDictionary(const std::optional<PlistDictionary>& dictionary);
    PlistDictionary dictionary() const;

    // The modifiers' names and the key's name joined by "+", in the order
    // and words Qt's native text uses on this desktop ("Meta+Ctrl+Alt+Shift+F5").
    std::string displayString(const KeyLayout* layout) const;
    // Fixed names for the special keys, else the layout's text in upper
    // case (even when it is empty), else "?" when the layout cannot say.
    static std::string keyName(uint32_t keyCode, const KeyLayout* layout);
};

// What the shortcut recorder does with one key press while it records.
struct RecorderDecision {
    enum class Kind {
        removeShortcut,     // delete the stored shortcut, stop, swallow the key
        cancel,             // stop without a change, swallow the key
        stopAndPassThrough, // stop and let the key do its usual work (⌘Q, ⌘W)
        beep,               // no modifier: alert sound, keep recording, swallow
        store,              // store `shortcut`, stop, swallow
    };
    Kind kind;
    Shortcut shortcut{};
    bool operator==(const RecorderDecision&) const = default;
};
RecorderDecision recorderDecision(uint32_t keyCode, uint64_t modifierFlags);

}  // namespace zel

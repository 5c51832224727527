/*
 * Converts stored shortcuts to and from property-list dictionaries, maps hot-key ids to their
 * setting keys, builds display text, and decides what the recorder does with one key press.
 * fromDictionary accepts integer, boolean and real numbers and masks the flags to the four
 * modifiers. displayString joins modifier names with the text keyName finds for the key.
 */
#include "ZelApp/Core/HotKeys/Shortcut.h"

#include <unicode/unistr.h>

#include <cmath>
#include <map>

#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {
namespace {

// A stored number as the platform's number object reads it back.
std::optional<int64_t> number(const PlistDictionary& dictionary, std::string_view key) {
    // A bool reads as 1 or 0, and a real is truncated toward zero. A non-finite real or one of
    // magnitude 9.2e18 or more reads as 0, not as nothing, so the field still counts as present.
    // Any other type gives nothing.
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return std::nullopt;
    const PlistValue& v = it->second;
    if (auto i = v.getIf<int64_t>()) return *i;
    if (auto b = v.getIf<bool>()) return *b ? 1 : 0;
    if (auto d = v.getIf<double>()) {
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return 0;
        return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

// These names are checked before the layout, so these keys are named even when no layout is given.
const std::map<uint32_t, std::string_view>& fixedNames() {
    static const std::map<uint32_t, std::string_view> names = {
        {36, "Return"}, {48, "Tab"},  {49, "Space"}, {51, "Backspace"}, {53, "Esc"}, {123, "Left"}, {124, "Right"},
        {126, "Up"},    {125, "Down"}, {122, "F1"},   {120, "F2"}, {99, "F3"},  {118, "F4"}, {96, "F5"},
        {97, "F6"}, {98, "F7"}, {100, "F8"},   {101, "F9"}, {109, "F10"}, {103, "F11"}, {111, "F12"},
    };
    return names;
}

}  // namespace

std::optional<HotKeyID> hotKeyIDFromRaw(uint32_t raw) {
    // Only the two enum raw values convert; 0 and every other value give nothing.
    if (raw == 1) return HotKeyID::showMainWindow;
    if (raw == 2) return HotKeyID::toggleDropDownMenu;
    return std::nullopt;
}

std::string_view enableSettingKey(HotKeyID id) {
    // Any id other than showMainWindow gets the drop-down menu's key.
    return id == HotKeyID::showMainWindow ? settingsKey::enableShowWindowHotKey
                                          : settingsKey::enableToggleDropDownMenuHotKey;
}

std::string_view shortcutKey(HotKeyID id) {
    return id == HotKeyID::showMainWindow ? settingsKey::zelShowDashboardHotKey : settingsKey::zelToggleMenuHotKey;
}

std::optional<Shortcut> Shortcut::fromDictionary(const std::optional<PlistDictionary>& dictionary) {
    if (!dictionary) return std::nullopt;
    const auto keyCode = number(*dictionary, "KeyCode");
    const auto flags = number(*dictionary, "ModifierFlags");
    if (!keyCode || !flags) return std::nullopt;
    // The key code is cut to 32 bits, so 0x100000028 becomes 40. A real 1179648.0 for the flags is
    // 0x120000, which is shift|command.
    return Shortcut{static_cast<uint32_t>(*keyCode), static_cast<uint64_t>(*flags) & modifierFlag::mask};
}

PlistDictionary Shortcut::dictionary() const {
    return {{"KeyCode", static_cast<int64_t>(keyCode)}, {"ModifierFlags", static_cast<int64_t>(modifierFlags)}};
}

std::string Shortcut::displayString(const KeyLayout* layout) const {
    // Written as this desktop writes shortcuts (Qt's native text on X11):
    // the command key is the Super key the grab uses, which Qt calls Meta.
    std::string out;
    if (modifierFlags & modifierFlag::command) out += "Meta+";
    if (modifierFlags & modifierFlag::control) out += "Ctrl+";
    if (modifierFlags & modifierFlag::option) out += "Alt+";
    if (modifierFlags & modifierFlag::shift) out += "Shift+";
    const std::string key = keyName(keyCode, layout);
    // When the layout's text is empty, the trailing "+" is removed, so the result is "Meta" rather
    // than "Meta+".
    if (key.empty() && !out.empty()) out.pop_back();
    return out + key;
}

std::string Shortcut::keyName(uint32_t keyCode, const KeyLayout* layout) {
    if (auto it = fixedNames().find(keyCode); it != fixedNames().end()) return std::string(it->second);
    if (!layout) return "?";
    const auto text = layout->text(static_cast<uint16_t>(keyCode));
    if (!text) return "?";
    std::string upper;
    // Upper-casing with ICU can change the length; for example, "ß" becomes "SS".
    icu::UnicodeString::fromUTF8(*text).toUpper().toUTF8String(upper);
    return upper;
}

RecorderDecision recorderDecision(uint32_t keyCode, uint64_t modifierFlags) {
    using Kind = RecorderDecision::Kind;
    // The order matters. Removal and cancel apply whatever modifiers are held, and the command
    // pass-through is checked before the no-modifier beep. Only bits inside mask count as
    // modifiers, so caps lock alone still beeps.
    if (keyCode == 51 || keyCode == 117) return {Kind::removeShortcut};
    if (keyCode == 53) return {Kind::cancel};
    if ((modifierFlags & modifierFlag::command) && (keyCode == 12 || keyCode == 13)) return {Kind::stopAndPassThrough};
    if ((modifierFlags & modifierFlag::mask) == 0) return {Kind::beep};
    return {Kind::store, Shortcut{keyCode, modifierFlags & modifierFlag::mask}};
}

}  // namespace zel

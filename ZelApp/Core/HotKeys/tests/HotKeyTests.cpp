/*
 * Checks hot-key ids and setting keys, the stored shortcut format, display text, recorder rules
 * and X11 key-code translation. It then drives a HotKeyCenter against a fake registrar and a
 * virtual loop. The fixture backs the settings with defaults in a temporary folder and sends the
 * log to a capturing sink, so tests can inspect registrations, stored values and notices.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Core/HotKeys/KeyCodes.h"

using namespace zel;
using Kind = RecorderDecision::Kind;
namespace flag = modifierFlag;

namespace {

// Missing keys give nothing, while an entry with empty text is an answer, which lets tests tell
// the two apart.
struct TableLayout : KeyLayout {
    std::map<uint16_t, std::string> texts;
    std::optional<std::string> text(uint16_t keyCode) const override {
        auto it = texts.find(keyCode);
        if (it == texts.end()) return std::nullopt;
        return it->second;
    }
};

// Keeps live registrations by ref and refuses any key-code and modifier pair listed in
// heldElsewhere, which uses registrar modifier bits. It keeps the installed handler so tests can
// fire presses directly, and it counts installs.
struct FakeRegistrar : HotKeyRegistrar {
    struct Registration {
        uint32_t keyCode, modifiers, signature, id;
    };
    bool grabbing = true;
    std::set<std::pair<uint32_t, uint32_t>> heldElsewhere;
    std::map<Ref, Registration> live;
    Ref next = 100;
    Handler handler;
    int installs = 0;

    bool canGrab() const override { return grabbing; }
    std::string unavailableReason() const override { return "this is a Wayland session"; }
    void installHandler(Handler h) override {
        ++installs;
        handler = std::move(h);
    }
    std::optional<Ref> registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t signature, uint32_t id) override {
        if (heldElsewhere.contains({keyCode, modifiers})) return std::nullopt;
        live[next] = {keyCode, modifiers, signature, id};
        // Refs start at 100 and grow with each successful registration, so a ref is never reused.
        return next++;
    }
    void unregisterHotKey(Ref ref) override { live.erase(ref); }
};

// center is declared last because it holds references to loop, settings, registrar and log. It is
// therefore built after them and destroyed before them.
class HotKeys : public ::testing::Test {
protected:
    zel::testing::TempFolder folder;
    // The callback given to UserDefaults ignores its argument.
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    AppSettings settings{defaults};
    rt::VirtualLoop loop;
    std::shared_ptr<FakeRegistrar> registrar = std::make_shared<FakeRegistrar>();
    CapturingLogSink logSink;
    DiagnosticLog log{logSink.sink()};
    HotKeyCenter center{loop, settings, registrar, log};
};

}  // namespace

TEST(HotKeyIDs, RawValuesAndKeys) {
    EXPECT_EQ(hotKeyIDFromRaw(1), HotKeyID::showMainWindow);
    EXPECT_EQ(hotKeyIDFromRaw(2), HotKeyID::toggleDropDownMenu);
    EXPECT_EQ(hotKeyIDFromRaw(0), std::nullopt);
    EXPECT_EQ(hotKeyIDFromRaw(3), std::nullopt);
    EXPECT_EQ(enableSettingKey(HotKeyID::showMainWindow), "enableShowWindowHotKey");
    EXPECT_EQ(enableSettingKey(HotKeyID::toggleDropDownMenu), "enableToggleDropDownMenuHotKey");
    EXPECT_EQ(shortcutKey(HotKeyID::showMainWindow), "ZelShowDashboardHotKey");
    EXPECT_EQ(shortcutKey(HotKeyID::toggleDropDownMenu), "ZelToggleMenuHotKey");
    // The signature must equal its four characters packed with the first one in the top byte.
    EXPECT_EQ(HotKeyCenter::signature, ('Z' << 24 | 'e' << 16 | 'l' << 8 | '!'));
}

TEST(ShortcutFormat, StoredDictionaries) {
    struct Case {
        const char* name;
        std::optional<PlistDictionary> stored;
        std::optional<Shortcut> expected;
    };
    // 0x10000 and 0x800000 lie outside the mask 0x1E0000 and are dropped. Reals count as numbers,
    // and 0x100000028 is cut to 40. A text key code, missing flags, or data flags yield no
    // shortcut.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, std::nullopt},
        {"plain", PlistDictionary{{"KeyCode", 40}, {"ModifierFlags", 0x100000}}, Shortcut{40, 0x100000}},
        {"caps lock and function bits dropped", PlistDictionary{{"KeyCode", 96}, {"ModifierFlags", 0x1E0000 | 0x10000 | 0x800000}},
         Shortcut{96, 0x1E0000}},
        {"real numbers count", PlistDictionary{{"KeyCode", 12.0}, {"ModifierFlags", 1179648.0}}, Shortcut{12, 0x120000}},
        {"key code taken as 32 bits", PlistDictionary{{"KeyCode", int64_t{0x100000028}}, {"ModifierFlags", 0x40000}},
         Shortcut{40, 0x40000}},
        {"missing flags", PlistDictionary{{"KeyCode", 40}}, std::nullopt},
        {"text key code", PlistDictionary{{"KeyCode", "40"}, {"ModifierFlags", 0x100000}}, std::nullopt},
        {"data flags", PlistDictionary{{"KeyCode", 40}, {"ModifierFlags", PlistData{1}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shortcut::fromDictionary(c.stored), c.expected);
    }
    // Both fields are written back as integers.
    EXPECT_EQ(Shortcut({40, 0x100000}).dictionary(),
              (PlistDictionary{{"KeyCode", 40}, {"ModifierFlags", 0x100000}}));
}

TEST(ShortcutFormat, DisplayStrings) {
    TableLayout layout;
    // Key 50 has empty text while key 7 has no entry, which shows the "Meta" and "Meta+?" results
    // apart below.
    layout.texts = {{0, "a"}, {40, "k"}, {41, "ö"}, {27, "ß"}, {50, ""}};
    struct Case {
        Shortcut shortcut;
        const KeyLayout* layout;
        std::string text;
    };
    // With a null layout only fixed names work, so key 40 becomes "?". "Ctrl+SS" shows
    // upper-casing lengthening the text.
    for (const auto& c : {
             Case{{0, flag::command}, &layout, "Meta+A"},
             Case{{96, flag::mask}, &layout, "Meta+Ctrl+Alt+Shift+F5"},
             Case{{41, flag::option | flag::shift}, &layout, "Alt+Shift+Ö"},
             Case{{27, flag::control}, &layout, "Ctrl+SS"},
             Case{{49, flag::control}, nullptr, "Ctrl+Space"},
             Case{{36, flag::command}, &layout, "Meta+Return"},
             Case{{53, flag::shift}, nullptr, "Shift+Esc"},
             Case{{111, flag::command}, nullptr, "Meta+F12"},
             Case{{40, flag::command}, nullptr, "Meta+?"},
             Case{{7, flag::command}, &layout, "Meta+?"},     // the layout cannot say
             Case{{50, flag::command}, &layout, "Meta"},      // it says: no text
         }) {
        EXPECT_EQ(c.shortcut.displayString(c.layout), c.text);
    }
}

TEST(ShortcutFormat, RecorderKeyRules) {
    struct Case {
        uint32_t keyCode;
        uint64_t flags;
        RecorderDecision decision;
    };
    // Delete and escape ignore modifiers. Pass-through needs command, so control with key 12 is
    // stored instead. Bits outside the mask are dropped from a stored shortcut, and with no
    // modifier left the key beeps.
    for (const auto& c : {
             Case{51, 0, {Kind::removeShortcut}},
             Case{117, flag::command | flag::shift, {Kind::removeShortcut}},
             Case{53, flag::command, {Kind::cancel}},
             Case{12, flag::command, {Kind::stopAndPassThrough}},
             Case{13, flag::command | flag::shift, {Kind::stopAndPassThrough}},
             Case{12, flag::control, {Kind::store, {12, flag::control}}},
             Case{40, 0, {Kind::beep}},
             Case{40, 0x10000 | 0x800000, {Kind::beep}},
             Case{40, flag::command | 0x10000, {Kind::store, {40, flag::command}}},
         }) {
        SCOPED_TRACE(c.keyCode);
        EXPECT_EQ(recorderDecision(c.keyCode, c.flags), c.decision);
    }
}

TEST(ShortcutFormat, X11KeyCodesRoundTrip) {
    EXPECT_EQ(keyCodes::x11FromVirtual(0), 38);    // A
    EXPECT_EQ(keyCodes::x11FromVirtual(96), 71);   // F5
    EXPECT_EQ(keyCodes::x11FromVirtual(126), 111); // up
    EXPECT_EQ(keyCodes::x11FromVirtual(52), std::nullopt);
    // Every virtual code below 128 that has an X11 code must map back to itself. This fails if two
    // listed virtual codes share a kernel code.
    for (uint32_t v = 0; v < 128; ++v)
        if (auto x = keyCodes::x11FromVirtual(v)) {
            EXPECT_EQ(keyCodes::virtualFromX11(*x), v);
        }
}

TEST_F(HotKeys, ReloadRegistersEnabledStoredShortcutsOnly) {
    center.reload();
    // The first reload installs the registrar handler, and the later reloads from setShortcut do
    // not install it again.
    EXPECT_TRUE(registrar->live.empty());  // enabled, but nothing stored
    EXPECT_EQ(registrar->installs, 1);

    center.setShortcut(Shortcut{40, flag::command | flag::option | flag::control | flag::shift}, HotKeyID::showMainWindow);
    center.setShortcut(Shortcut{3, flag::command}, HotKeyID::toggleDropDownMenu);
    ASSERT_EQ(center.refs.size(), 2u);
    const auto& main = registrar->live.at(center.refs.at(HotKeyID::showMainWindow));
    EXPECT_EQ(main.keyCode, 40u);
    // All four stored modifiers become the registrar bits for command, option, control and shift.
    EXPECT_EQ(main.modifiers, 0x100u | 0x800u | 0x1000u | 0x200u);
    EXPECT_EQ(main.signature, HotKeyCenter::signature);
    EXPECT_EQ(main.id, 1u);
    EXPECT_EQ(registrar->live.at(center.refs.at(HotKeyID::toggleDropDownMenu)).id, 2u);
    EXPECT_EQ(registrar->installs, 1);

    // Disabling a hot key drops its registration but keeps the stored shortcut readable.
    settings.set(false, settingsKey::enableShowWindowHotKey);
    center.reload();
    EXPECT_EQ(registrar->live.size(), 1u);
    EXPECT_FALSE(center.refs.contains(HotKeyID::showMainWindow));
    EXPECT_EQ(center.shortcut(HotKeyID::showMainWindow), (Shortcut{40, flag::mask}));

    // Removing the last shortcut both unregisters it and deletes its key from the defaults.
    center.setShortcut(std::nullopt, HotKeyID::toggleDropDownMenu);
    EXPECT_TRUE(registrar->live.empty());
    EXPECT_FALSE(defaults->object(settingsKey::zelToggleMenuHotKey));
}

TEST_F(HotKeys, ACombinationHeldElsewhereStaysStoredAndIsTriedAgain) {
    // 0x100 is the registrar's command bit, so this blocks exactly the pair that Shortcut{40,
    // command} registers.
    registrar->heldElsewhere.insert({40, 0x100});
    center.setShortcut(Shortcut{40, flag::command}, HotKeyID::showMainWindow);
    EXPECT_TRUE(center.refs.empty());
    EXPECT_TRUE(center.shortcut(HotKeyID::showMainWindow));
    registrar->heldElsewhere.clear();
    center.reload();
    EXPECT_EQ(center.refs.size(), 1u);
}

TEST_F(HotKeys, PressesRunTheirActionOnTheMainLoop) {
    int shown = 0, toggled = 0;
    center.handlers[HotKeyID::showMainWindow] = [&] { ++shown; };
    center.reload();
    // Presses only queue work on the loop, and nothing runs until runUntilIdle. The press with no
    // action (2) and the one with an unknown id (7) are dropped without error.
    registrar->handler(1);
    registrar->handler(2);  // no action installed
    registrar->handler(7);  // no such id
    EXPECT_EQ(shown, 0);
    loop.runUntilIdle();
    EXPECT_EQ(shown, 1);
    // An action added after reload is still found, because the lookup happens when the queued
    // press runs.
    center.handlers[HotKeyID::toggleDropDownMenu] = [&] { ++toggled; };
    registrar->handler(2);
    loop.runUntilIdle();
    EXPECT_EQ(toggled, 1);
}

TEST_F(HotKeys, ADesktopThatCannotGrabSaysSoOnce) {
    registrar->grabbing = false;
    // setShortcut and the explicit reload make two reloads, yet only one notice is logged.
    center.setShortcut(Shortcut{40, flag::command}, HotKeyID::showMainWindow);
    center.reload();
    EXPECT_TRUE(registrar->live.empty());
    EXPECT_FALSE(center.available());
    EXPECT_EQ(center.unavailableReason(), "this is a Wayland session");
    EXPECT_EQ(logSink.entries().size(), 1u);
    EXPECT_TRUE(logSink.contains(DiagnosticLog::Level::notice,
                                 "Global hot keys are unavailable: this is a Wayland session"));
}

TEST_F(HotKeys, RecorderStoresRemovesAndCancels) {
    TableLayout layout;
    layout.texts = {{40, "k"}};
    int beeps = 0;
    // This walks one recorder through storing, cancelling, passing through, interruption and
    // removal. Each case is checked against its label and the centre's registrations.
    ShortcutRecorder recorder(HotKeyID::toggleDropDownMenu, center, &layout, [&] { ++beeps; });
    EXPECT_EQ(recorder.label(), "Record Shortcut");
    EXPECT_FALSE(recorder.keyDown(40, flag::command));  // not recording: not ours

    recorder.press();
    EXPECT_EQ(recorder.label(), "Type shortcut…");
    EXPECT_TRUE(recorder.keyDown(40, 0));  // no modifier: beep, keep waiting
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(recorder.recording());
    // 0x10000 is outside the mask and is dropped, so the stored shortcut shows as "Meta+Shift+K".
    EXPECT_TRUE(recorder.keyDown(40, flag::command | flag::shift | 0x10000));
    EXPECT_FALSE(recorder.recording());
    // refresh counts every stop, whichever key caused it.
    EXPECT_EQ(recorder.refresh(), 1);
    EXPECT_EQ(recorder.label(), "Meta+Shift+K");
    // Storing through setShortcut also registers the key, because it reloads.
    EXPECT_EQ(center.refs.size(), 1u);

    recorder.press();
    EXPECT_TRUE(recorder.keyDown(53, 0));  // Escape changes nothing
    EXPECT_EQ(recorder.label(), "Meta+Shift+K");

    recorder.press();
    EXPECT_FALSE(recorder.keyDown(12, flag::command));  // ⌘Q still quits
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.label(), "Meta+Shift+K");

    recorder.press();
    recorder.interrupted();  // window closing, application inactive
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.label(), "Meta+Shift+K");

    recorder.press();
    // Forward Delete removes the shortcut even with a modifier held, and the label falls back to
    // its default.
    EXPECT_TRUE(recorder.keyDown(117, flag::option));  // Forward Delete removes
    EXPECT_EQ(recorder.label(), "Record Shortcut");
    EXPECT_TRUE(center.refs.empty());
    // Pressing the button twice starts recording and then stops it.
    recorder.press();
    recorder.press();  // a second press stops
    EXPECT_FALSE(recorder.recording());
}

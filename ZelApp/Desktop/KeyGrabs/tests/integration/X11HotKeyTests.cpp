// Hot keys on a real X server (Xvfb, started by the test) with keys typed by
// xdotool: grabs that fire, grabs held by another program, the layout's key
// names, and desktops where nothing can be grabbed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Desktop/KeyGrabs/XcbHotKeyRegistrar.h"
#include "Platform/Testing/Desktop.h"

using namespace zel;
namespace flag = modifierFlag;
using zel::testing::ScopedEnvironment;

namespace {

// Each test starts a fresh virtual display that logs into the temporary folder. Both Wayland
// markers are cleared so the registrar gets past its session check.
class X11HotKeys : public ::testing::Test {
protected:
    void SetUp() override { display.emplace(folder / "xvfb.log"); }

    void type(const std::string& keys) {
        // Types keys on the display through xdotool. An assertion failure here returns only from
        // this helper, not from the test.
        const auto run = zel::testing::runProgram({"/usr/bin/xdotool", "key", keys}, zel::testing::environmentWith({}));
        ASSERT_EQ(run.status, 0) << run.err;
    }

    zel::testing::TempFolder folder{"zel-hotkeys."};
    ScopedEnvironment wayland{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnvironment session{"XDG_SESSION_TYPE", std::nullopt};
    std::optional<zel::testing::VirtualDisplay> display;

    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {});
    AppSettings settings{defaults};
    rt::VirtualLoop loop;
};

}  // namespace

TEST_F(X11HotKeys, TypedShortcutsRunTheirActions) {
    auto registrar = std::make_shared<XcbHotKeyRegistrar>();
    ASSERT_TRUE(registrar->canGrab()) << registrar->unavailableReason();
    HotKeyCenter center(loop, settings, registrar);
    int shown = 0, toggled = 0;
    center.handlers[HotKeyID::showMainWindow] = [&] { ++shown; };
    center.handlers[HotKeyID::toggleDropDownMenu] = [&] { ++toggled; };
    center.setShortcut(Shortcut{40, flag::command | flag::shift}, HotKeyID::showMainWindow);  // ⇧⌘K
    // (Control with Alt and a function key switches consoles on X servers.)
    center.setShortcut(Shortcut{96, flag::option | flag::shift}, HotKeyID::toggleDropDownMenu);  // ⌥⇧F5
    // Two references mean both combinations were grabbed.
    ASSERT_EQ(center.refs.size(), 2u);

    // Super+K lacks Shift, so its mask differs from the grab's and nothing fires. The later
    // EXPECT_EQ(shown, 1) confirms this.
    type("super+k");  // not the combination: nothing
    type("super+shift+k");
    // runUntil runs the loop until the count rises, giving up after 20 seconds.
    ASSERT_TRUE(loop.runUntil([&] { return shown >= 1; }, std::chrono::seconds(20)));
    type("alt+shift+F5");
    ASSERT_TRUE(loop.runUntil([&] { return toggled >= 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(shown, 1);

    // Caps Lock on does not stop a shortcut.
    type("Caps_Lock");
    // With Caps Lock on, the press carries the Lock bit and is matched by the grab made with that
    // bit.
    type("super+shift+k");
    ASSERT_TRUE(loop.runUntil([&] { return shown >= 2; }, std::chrono::seconds(20)));
    // Caps Lock is turned off again so the remaining presses carry no Lock bit.
    type("Caps_Lock");

    // Switched off: the key is no longer taken.
    settings.set(false, settingsKey::enableShowWindowHotKey);
    center.reload();
    type("super+shift+k");
    type("alt+shift+F5");
    // Waiting for the second toggle also orders the check: the Super+Shift+K press typed before it
    // has been dealt with, and shown stays 2.
    ASSERT_TRUE(loop.runUntil([&] { return toggled >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(shown, 2);
}

TEST_F(X11HotKeys, ACombinationAnotherProgramHoldsIsNotRegistered) {
    // A second registrar opens its own connection, so to the X server it is another client already
    // holding this combination.
    XcbHotKeyRegistrar other;
    ASSERT_TRUE(other.registerHotKey(40, HotKeyRegistrar::commandKey, HotKeyCenter::signature, 9));

    auto registrar = std::make_shared<XcbHotKeyRegistrar>();
    HotKeyCenter center(loop, settings, registrar);
    center.setShortcut(Shortcut{40, flag::command}, HotKeyID::showMainWindow);
    // The grab is refused and no reference is kept, yet the center still records the shortcut.
    EXPECT_TRUE(center.refs.empty());
    EXPECT_TRUE(center.shortcut(HotKeyID::showMainWindow));
    // Adding Option changes the mask, and that combination is free.
    center.setShortcut(Shortcut{40, flag::command | flag::option}, HotKeyID::showMainWindow);
    EXPECT_EQ(center.refs.size(), 1u);
}

TEST_F(X11HotKeys, KeyNamesComeFromTheDisplaysLayout) {
    XcbHotKeyRegistrar layout;
    // The key texts come from the display's own layout through the registrar's text().
    EXPECT_EQ((Shortcut{0, flag::command}).displayString(&layout), "Meta+A");
    EXPECT_EQ((Shortcut{29, flag::control}).displayString(&layout), "Ctrl+0");
    EXPECT_EQ((Shortcut{44, flag::option}).displayString(&layout), "Alt+/");
    EXPECT_EQ((Shortcut{122, flag::command}).displayString(&layout), "Meta+F1");
}

TEST(X11HotKeysUnavailable, WaylandAndNoDisplayCannotGrab) {
    {
        // WAYLAND_DISPLAY alone is enough to stop the registrar. With no connection, registering
        // and text() both give nothing.
        ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
        XcbHotKeyRegistrar registrar;
        EXPECT_FALSE(registrar.canGrab());
        EXPECT_NE(registrar.unavailableReason().find("Wayland"), std::string::npos);
        EXPECT_EQ(registrar.registerHotKey(40, HotKeyRegistrar::commandKey, 0, 1), std::nullopt);
        EXPECT_EQ(registrar.text(0), std::nullopt);
    }
    {
        ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
        ScopedEnvironment session("XDG_SESSION_TYPE", std::nullopt);
        // With both Wayland markers cleared, the constructor reaches the DISPLAY check and stops
        // there.
        ScopedEnvironment display("DISPLAY", std::nullopt);
        XcbHotKeyRegistrar registrar;
        EXPECT_FALSE(registrar.canGrab());
        EXPECT_EQ(registrar.unavailableReason(), "there is no X11 display");
    }
}

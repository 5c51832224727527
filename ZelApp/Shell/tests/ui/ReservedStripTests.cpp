// The menu-bar panel beside a bar along the bottom of the screen that tells
// no icon place (a status-notifier bar) and reserves its strip as a dock
// does, under a virtual display with no window manager to publish a work
// area: the panel opens above the strip, as above an XEmbed tray.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Shell/AppWindows.h"
#include "ZelApp/Shell/QtMainLoop.h"
#include "ZelApp/Shell/tests/support/QtDesktop.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new QtDesktop({}));

// A bar `height` pixels high along the bottom of the X screen, on a
// connection of its own, reserving its strip with _NET_WM_STRUT_PARTIAL.
class ReservedBottomBar {
public:
    explicit ReservedBottomBar(int height) {
        connection_ = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        width_ = screen->width_in_pixels;
        top_ = screen->height_in_pixels - height;
        window_ = xcb_generate_id(connection_);
        const uint32_t values[] = {screen->black_pixel, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, static_cast<int16_t>(top_),
                          static_cast<uint16_t>(width_), static_cast<uint16_t>(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        const uint32_t strut[12] = {0, 0, 0, static_cast<uint32_t>(height), 0, 0, 0, 0, 0, 0,
                                    0, static_cast<uint32_t>(width_ - 1)};
        const char* name = "_NET_WM_STRUT_PARTIAL";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom->atom, XCB_ATOM_CARDINAL, 32, 12, strut);
        std::free(atom);
        xcb_map_window(connection_, window_);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~ReservedBottomBar() {
        xcb_destroy_window(connection_, window_);
        xcb_flush(connection_);
        xcb_disconnect(connection_);
    }
    int top() const { return top_; }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
    int width_ = 0, top_ = 0;
};

struct ReservedStrip : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;
    void SetUp() override { store = std::make_unique<Store>(makeModel(&QtMainLoop::shared()), StoreSeams{});
    }
};

TEST_F(ReservedStrip, ThePanelOpensAboveABottomBarsReservedStrip) {
    AppWindows windows(*store);
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() >= 1; }));
    ASSERT_TRUE(!windows.tray() || !windows.tray()->geometry().isValid()) << "a tray that tells no icon place";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->availableGeometry(), screen->geometry()) << "no work area published";
    const auto openAtTheBottom = [&] {
        QCursor::setPos(screen->geometry().center().x(), screen->geometry().bottom() - 16);
        windows.toggleMenuBarPanel();
        EXPECT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
        processUntil([] { return false; }, 300ms);
        const QRect panel = windows.panel()->frameGeometry();
        windows.toggleMenuBarPanel();
        return panel;
    };
    {
        ReservedBottomBar bar(32);
        const QRect panel = openAtTheBottom();
        std::cout << "panel " << panel.width() << " x " << panel.height() << " at " << panel.x() << ", " << panel.y()
                  << "; the bar's strip from y = " << bar.top() << "\n";
        EXPECT_LT(panel.bottom(), bar.top()) << "above the strip";
        EXPECT_LE(bar.top() - panel.bottom(), 12) << "next to it";
        EXPECT_GE(panel.top(), screen->geometry().top());
    }
    // The control: without the reservation the panel reaches down to the
    // pointer, over where the bar was.
    // The bar's going reaches the display when the display takes it up,
    // which on a loaded machine can be after the next opening.
    QRect panel = openAtTheBottom();
    for (int tries = 1; tries < 20 && panel.bottom() <= screen->geometry().bottom() - 32; ++tries)
        panel = openAtTheBottom();
    EXPECT_GT(panel.bottom(), screen->geometry().bottom() - 32);
}

}  // namespace

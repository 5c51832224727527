// The menu-bar panel under a virtual display whose tray bar lies along the
// bottom edge of the screen: it opens above the icon, wholly on the screen,
// footer included, and at its top however the last opening was scrolled.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QWidget>

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <atomic>
#include <iostream>

#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Shell/AppWindows.h"
#include "ZelApp/Shell/QtMainLoop.h"
#include "ZelApp/Shell/tests/support/QtDesktop.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

// Every wait for an X server's reply in this process, counted: the test
// program exports these (see the area's CMakeLists.txt), so Qt's X11 plugin
// calls them in place of libxcb's own.
std::atomic<int> xReplyWaits{0};

template <class Function>
Function libxcb(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

extern "C" void* xcb_wait_for_reply(xcb_connection_t* c, unsigned int request, xcb_generic_error_t** e) {
    static const auto next = libxcb<void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**)>(__func__);
    ++xReplyWaits;
    return next(c, request, e);
}

extern "C" void* xcb_wait_for_reply64(xcb_connection_t* c, uint64_t request, xcb_generic_error_t** e) {
    static const auto next = libxcb<void* (*)(xcb_connection_t*, uint64_t, xcb_generic_error_t**)>(__func__);
    ++xReplyWaits;
    return next(c, request, e);
}

extern "C" xcb_generic_error_t* xcb_request_check(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    static const auto next = libxcb<xcb_generic_error_t* (*)(xcb_connection_t*, xcb_void_cookie_t)>(__func__);
    ++xReplyWaits;
    return next(c, cookie);
}

namespace {

const auto* const desktop =
    ::testing::AddGlobalTestEnvironment(new QtDesktop({.trayHost = true, .trayEdge = "bottom"}));

struct BottomTray : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;

    void SetUp() override {
        // Enough sensors that the full list scrolls, at the largest text,
        // so the panel needs more than the screen's height.
        for (int i = 0; i < 24; ++i) {
            const std::string key = "Tp" + std::to_string(10 + i);
            sensors.catalog.sensors.push_back(sensor(key, "CPU Core " + std::to_string(i + 1), SensorCategory::cpu));
            sensors.temps[key] = 50 + i;
        }
        store = std::make_unique<Store>(makeModel(&QtMainLoop::shared()), StoreSeams{});
    }
    void TearDown() override { ViewEnvironment::setApplication({}); }
};

// Measured on the screen: the panel against the icon and the screen's
// usable area, the footer's buttons included.
TEST_F(BottomTray, ThePanelOpensAboveTheIconOnTheScreenAndAtItsTop) {
    for (const TextSize size : {TextSize::large, TextSize::accessibility3}) {
        SCOPED_TRACE(std::string(name(size)));
        ViewEnvironment environment;
        environment.textSize = size;
        ViewEnvironment::setApplication(environment);
        AppWindows windows(*store);
        // Until the tray host has taken the icon into its bar.
        ASSERT_TRUE(processUntil([&] {
            const QRect icon = windows.tray()->geometry();
            return icon.isValid() && icon.center().y() > QGuiApplication::primaryScreen()->geometry().center().y();
        })) << "the tray bar lies at the bottom";
        store->model().update();
        ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() >= 1; }));
        const QRect icon = windows.tray()->geometry();
        const QRect area = QGuiApplication::screenAt(icon.center())->availableGeometry();

        windows.menuPanel()->setShowsAllSensors(true);
        windows.toggleMenuBarPanel();
        ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
        // Whatever the size settles at as it shows.
        processUntil([] { return false; }, 300ms);
        const QRect panel = windows.panel()->frameGeometry();
        std::cout << name(size) << ": panel " << panel.width() << " x " << panel.height() << " at " << panel.x()
                  << ", " << panel.y() << "; usable area " << area.width() << " x " << area.height() << " at "
                  << area.x() << ", " << area.y() << "; icon at " << icon.x() << ", " << icon.y() << "\n";
        EXPECT_TRUE(area.contains(panel)) << "within the usable area";
        EXPECT_LE(panel.bottom(), icon.top()) << "above the icon";
        EXPECT_LE(icon.top() - panel.bottom(), 12) << "next to it";
        EXPECT_LE(panel.left(), icon.right());
        EXPECT_GE(panel.right(), icon.left());
        auto* quit = windows.menuPanel()->quitButton();
        const QRect footer(quit->mapToGlobal(QPoint(0, 0)), quit->size());
        EXPECT_TRUE(area.contains(footer)) << "Quit on the screen";

        // Scrolled to its end, closed and opened again: at its top.
        QScrollBar* middle = windows.menuPanel()->middleScroll()->verticalScrollBar();
        QScrollBar* list = windows.menuPanel()->sensorScroll()->verticalScrollBar();
        if (size == TextSize::accessibility3) {
            ASSERT_GT(middle->maximum(), 0) << "the middle scrolls";
        }
        ASSERT_GT(list->maximum(), 0) << "the sensor list scrolls";
        middle->setValue(middle->maximum());
        list->setValue(list->maximum());
        windows.toggleMenuBarPanel();
        ASSERT_FALSE(windows.panel()->isVisible());
        windows.toggleMenuBarPanel();
        ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
        EXPECT_EQ(middle->value(), 0);
        EXPECT_EQ(list->value(), 0);
        windows.toggleMenuBarPanel();
    }
}

// An idle program's samples keep reaching the tray; one whose readings hold
// asks the X server nothing (an XEmbed icon's place is a round trip).
TEST_F(BottomTray, ASampleThatChangesNothingAsksTheXServerNothing) {
    AppWindows windows(*store);
    ASSERT_TRUE(processUntil([&] { return windows.tray()->geometry().isValid(); }));
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() >= 1; }));
    processUntil([] { return false; }, 300ms);

    xReplyWaits = 0;
    for (int i = 0; i < 5; ++i) {
        const auto before = store->model().sampleNumber();
        store->model().update();
        ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() > before; }));
        processUntil([] { return false; }, 50ms);
    }
    EXPECT_EQ(xReplyWaits.load(), 0) << "round trips to the X server over 5 unchanged samples";

    // The count sees a round trip: the icon's place asked for.
    (void)windows.tray()->geometry();
    EXPECT_GE(xReplyWaits.load(), 1);
}

}  // namespace

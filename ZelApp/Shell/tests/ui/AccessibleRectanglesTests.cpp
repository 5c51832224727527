// Every node of every window the program shows, walked as a screen reader
// reads the tree: each one showing lies where the X server has its window,
// and inside the node it belongs to. Not per kind of control: whatever made
// a node's interface (Qt, a view's own factory, a part of a widget), its
// rectangle is in the screen's pixels and cut to what its window shows. The
// test runs twice, at scale 1 and at 1.75 (CMake sets QT_SCALE_FACTOR), where
// an interface answering in Qt's device-independent pixels would stand
// somewhere else than its window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FanUI/Views/Controls.h"
#include "FanUI/Views/ProfileEditor.h"
#include "FanUI/Views/Sheets.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Shell/AppWindows.h"
#include "ZelApp/Shell/QtMainLoop.h"
#include "ZelApp/Shell/SystemIntegration.h"
#include "ZelApp/Shell/tests/support/QtDesktop.h"
#include "ZelApp/Views/Dashboard/ConfigurationPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"
#include "ZelApp/Views/Settings/SettingsWindow.h"
#include "ZelApp/Views/Setup/SetupViews.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new QtDesktop({.trayHost = true}));

// Where the X server has a window: its top-left corner on the root window
// and its size, in the screen's pixels.
QRect onTheServer(const QWindow* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window || !window->handle()) return {};
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    QRect found;
    if (size && at) found = QRect(at->dst_x, at->dst_y, size->width, size->height);
    std::free(size);
    std::free(at);
    return found;
}

bool within(const QRect& inner, const QRect& outer) {
    // One pixel of rounding either way.
    return inner.left() >= outer.left() - 1 && inner.top() >= outer.top() - 1 &&
           inner.left() + inner.width() <= outer.left() + outer.width() + 1 &&
           inner.top() + inner.height() <= outer.top() + outer.height() + 1;
}

std::string described(QAccessibleInterface* node) {
    std::ostringstream out;
    const QRect r = node->rect();
    out << node->role() << " \"" << node->text(QAccessible::Name).left(60).toStdString() << "\"";
    if (QObject* object = node->object()) out << " (" << object->metaObject()->className() << ")";
    out << " at " << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
    return out.str();
}

struct Census {
    int nodes = 0;
    std::vector<std::string> outsideWindow, outsideParent;
};

// Walks the application's tree: every window Qt lists (open popups among
// them) and every node under it. A node showing (neither invisible nor
// offscreen) must lie within its window as the X server has it and within
// the nearest showing node above it in the same window.
void walkEveryWindow(const std::string& state, Census& census) {
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    std::set<QAccessibleInterface*> seen;
    const std::function<void(QAccessibleInterface*, QAccessibleInterface*, const QRect&)> visit =
        [&](QAccessibleInterface* node, QAccessibleInterface* holder, const QRect& window) {
            if (!node || !node->isValid() || !seen.insert(node).second) return;
            const QAccessible::State s = node->state();
            const bool showing = !s.invisible && !s.offscreen;
            QAccessibleInterface* nextHolder = holder;
            if (showing) {
                ++census.nodes;
                const QRect r = node->rect();
                if (!within(r, window))
                    census.outsideWindow.push_back(state + ": " + described(node) + " in its window at " +
                                                   std::to_string(window.x()) + "," + std::to_string(window.y()) +
                                                   " " + std::to_string(window.width()) + "x" +
                                                   std::to_string(window.height()));
                else if (holder && !within(r, holder->rect()))
                    census.outsideParent.push_back(state + ": " + described(node) + " outside " + described(holder));
                if (!r.isEmpty()) nextHolder = node;
            }
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface* child = node->child(i);
                // An open list's popup is a window of its own, walked as one.
                const auto* from = qobject_cast<QWidget*>(node->object());
                const auto* to = child ? qobject_cast<QWidget*>(child->object()) : nullptr;
                if (from && to && from->window() != to->window()) continue;
                visit(child, nextHolder, window);
            }
        };
    for (int i = 0; i < application->childCount(); ++i) {
        QAccessibleInterface* root = application->child(i);
        if (!root || !root->isValid() || root->state().invisible) continue;
        const QRect window = onTheServer(root->window());
        if (window.isEmpty()) continue;
        ++census.nodes;
        if (!within(root->rect(), window) || !within(window, root->rect()))
            census.outsideWindow.push_back(state + ": window " + described(root) + " where the X server has it at " +
                                           std::to_string(window.x()) + "," + std::to_string(window.y()) + " " +
                                           std::to_string(window.width()) + "x" + std::to_string(window.height()));
        for (int k = 0; k < root->childCount(); ++k) visit(root->child(k), root, window);
    }
}

void settle() { processUntil([] { return false; }, 40ms); }

// The state as it stands, then with every scroll area of `window` at its
// middle and at its end (what was below the page comes into sight and
// what was at its top leaves it), then back at the top.
void walkScrolled(QWidget* window, const std::string& state, Census& census) {
    settle();
    walkEveryWindow(state, census);
    const auto areas = window->findChildren<QScrollArea*>();
    for (const char* where : {"middle", "end", "top"}) {
        bool moved = false;
        for (QScrollArea* area : areas) {
            if (!area->isVisible()) continue;
            QScrollBar* bar = area->verticalScrollBar();
            if (bar->maximum() == 0) continue;
            const std::string at = where;
            bar->setValue(at == "middle" ? bar->maximum() / 2 : at == "end" ? bar->maximum() : 0);
            moved = true;
        }
        if (!moved) return;
        settle();
        walkEveryWindow(state + ", scrolled to its " + where, census);
    }
}

struct AccessibleRectanglesTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;

    void SetUp() override {
        installApplicationAccessibility();
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 61.4}, {"Tg0f", 48}};
        // Driving the fans as the program's store does: the configuration
        // pages are there.
        // The setup only when the test asks for it; the helper running.
        appSettings().set(PlistValue(true), settingsKey::setupDeferred);
        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        store = std::make_unique<Store>(makeModel(&QtMainLoop::shared()), std::move(seams));
        store->model().helperState = HelperInstaller::State::running(4);
    }
};

TEST_F(AccessibleRectanglesTest, EveryNodeOfEveryWindowLiesWhereItsWindowShowsIt) {
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    AppWindows windows(*store);
    ASSERT_TRUE(processUntil([&] { return windows.tray() && windows.tray()->geometry().isValid(); }));
    store->model().update();
    ASSERT_TRUE(processUntil([&] { return store->model().sampleNumber() == 1; }));
    Census census;

    // The dashboard, page by page.
    windows.openDashboard();
    ASSERT_TRUE(processUntil([&] { return windows.dashboard()->windowHandle()->isExposed(); }));
    auto* view = windows.dashboard()->findChild<DashboardView*>();
    ASSERT_NE(view, nullptr);
    for (DashboardPage page : allDashboardPages) {
        view->selectPage(page);
        walkScrolled(windows.dashboard(), "the " + std::string(rawValue(page)) + " page", census);
    }

    // Rules with what a user adds there: a rule in each group, opened, and
    // a curve of its own, opened inline.
    view->selectPage(DashboardPage::rules);
    settle();
    auto* rules = windows.dashboard()->findChild<RulesPage*>();
    ASSERT_NE(rules, nullptr);
    ASSERT_NE(rules->form(), nullptr);
    CoolingSetupFields* form = rules->form();
    form->addRuleButton()->click();
    settle();
    ASSERT_FALSE(form->useCurveMenu()->actions().isEmpty());
    form->useCurveMenu()->actions().front()->trigger();
    settle();
    for (auto* header : form->findChildren<QAbstractButton*>())
        if (header->accessibleName().startsWith(QStringLiteral("Rule "))) header->click();
    walkScrolled(windows.dashboard(), "the Rules page with a rule and a curve", census);
    // The "Use Curve" menu, open over the page.
    form->useCurveButton()->click();
    ASSERT_TRUE(processUntil([&] { return form->useCurveMenu()->isVisible(); }));
    walkEveryWindow("the Use Curve menu", census);
    form->useCurveMenu()->hide();

    // The editors' sheets.
    for (DashboardPage page : {DashboardPage::curves, DashboardPage::profiles}) {
        view->selectPage(page);
        settle();
        auto* configurations = qobject_cast<FanConfigurationsPage*>(view->pageWidget(page));
        ASSERT_NE(configurations, nullptr);
        configurations->newButton()->click();
        ASSERT_TRUE(processUntil([&] { return configurations->editor() && configurations->editor()->isVisible(); }));
        walkScrolled(configurations->editor()->window(), "the " + std::string(rawValue(page)) + " editor", census);
        configurations->editor()->cancelButton()->click();
        settle();
    }

    // The first-run setup, step by step.
    store->setShowSetup(true);
    ASSERT_TRUE(processUntil([&] { return windows.dashboard()->findChild<SetupSheet*>() &&
                                          windows.dashboard()->findChild<SetupSheet*>()->isVisible(); }));
    for (int step = 1; step <= 3; ++step) {
        auto* sheet = windows.dashboard()->findChild<SetupSheet*>();
        if (!sheet || !sheet->isVisible()) break;
        walkScrolled(sheet, "the setup's step " + std::to_string(step), census);
        sheet->view()->primaryButton()->click();
        settle();
    }

    // The settings window, tab by tab, and a pop-up's open list.
    windows.openSettings();
    ASSERT_TRUE(processUntil([&] { return windows.settings()->windowHandle() && windows.settings()->windowHandle()->isExposed(); }));
    QTabWidget* tabs = windows.settingsWindow()->tabs();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        walkScrolled(windows.settings(), "the settings' " + tabs->tabText(i).toStdString() + " tab", census);
        if (auto* popUp = tabs->currentWidget()->findChild<FanPopUpButton*>(); popUp && popUp->isVisible()) {
            popUp->showPopup();
            if (processUntil([&] { return popUp->isOpen(); })) walkEveryWindow("an open list of the " + tabs->tabText(i).toStdString() + " tab", census);
            popUp->hidePopup();
        }
    }

    // The tray's panel.
    windows.showMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    walkScrolled(windows.panel(), "the panel", census);
    windows.panel()->hide();

    std::cout << "at scale " << (scale ? scale : "1") << ": " << census.nodes << " nodes showing, "
              << census.outsideWindow.size() << " outside their window, " << census.outsideParent.size()
              << " outside the node they belong to\n";
    EXPECT_GT(census.nodes, 1000);
    const auto first = [](const std::vector<std::string>& list) {
        std::string text;
        for (std::size_t i = 0; i < list.size() && i < 12; ++i) text += "\n  " + list[i];
        return text;
    };
    EXPECT_TRUE(census.outsideWindow.empty()) << census.outsideWindow.size() << " outside their window:" << first(census.outsideWindow);
    EXPECT_TRUE(census.outsideParent.empty()) << census.outsideParent.size() << " outside the node they belong to:" << first(census.outsideParent);
}

}  // namespace

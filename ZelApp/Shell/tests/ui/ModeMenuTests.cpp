// The tray's menu, offscreen: a mode picked in it goes through the store's
// mode switch (Manual asks first), the menu shows the mode the switchers
// show, opening it drives nothing, and its "Check for Updates…" follows the
// updater.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "ZelApp/Shell/AppControl.h"
#include "ZelApp/Shell/DesktopServices.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Core/Store/tests/support/ScriptedAlerts.h"
#include "ZelApp/Views/Controls/Model/CoolingControls.h"
#include "ZelApp/Core/Updates/tests/support/FakeUpdaterController.h"

using namespace zel;
using namespace zel::testing;

namespace {

struct ModeMenuTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<QApplication> app;
    std::unique_ptr<Store> store;
    ScriptedAlerts alerts;

    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ModeMenuTests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        appSettings().set(PlistValue(true), settingsKey::noHelper);
        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        store = std::make_unique<Store>(makeModel(), std::move(seams));
        store->setAlertPresenter(&alerts);
        store->model().helperState = HelperInstaller::State::running(4);
    }
    void TearDown() override {
        store.reset();
        app.reset();
    }
    QAction* action(ModeMenu& menu, const char* title) {
        for (auto* a : menu.menu()->actions())
            if (a->text() == title) return a;
        return nullptr;
    }
    ControlMode mode() { return MacControlAdapter::of(*store).readSettings().mode; }
};

TEST_F(ModeMenuTest, PicksTheModeThroughTheStore) {
    ModeMenu menu(*store);
    // Manual asks: what the program puts under the question comes first.
    std::vector<size_t> preludes;
    menu.beforeManual = [&] { preludes.push_back(alerts.shown.size()); };
    QStringList titles;
    for (auto* a : menu.menu()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"System", "Manual", "Max", "Rules"})) << "the switcher's order";
    action(menu, "Max")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(mode(), ControlMode::maximum);

    alerts.answers = {1};
    action(menu, "Manual")->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Enable Manual fan control?");
    EXPECT_EQ(preludes, std::vector<size_t>{0}) << "once, before the question, and for Manual alone";
    EXPECT_EQ(mode(), ControlMode::maximum) << "cancelled";

    Q_EMIT menu.menu()->aboutToShow();
    EXPECT_TRUE(action(menu, "Max")->isChecked());
    EXPECT_FALSE(action(menu, "Manual")->isChecked());

    action(menu, "System")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(mode(), ControlMode::automatic);
}

// Without fans the menu offers no mode (the panel shows no switcher either);
// what follows the modes stays.
TEST_F(ModeMenuTest, OffersNoModeWithoutFans) {
    store.reset();
    fans = FanMachine(true, false, {});
    StoreSeams seams;
    seams.makeControl = MacControlAdapter::factory();
    store = std::make_unique<Store>(makeModel(), std::move(seams));
    ASSERT_FALSE(store->model().controller().hasFans());
    ModeMenu menu(*store);
    menu.menu()->addAction(QStringLiteral("After"));
    Q_EMIT menu.menu()->aboutToShow();
    QStringList visible;
    for (auto* a : menu.menu()->actions())
        if (a->isVisible()) visible << a->text();
    EXPECT_EQ(visible, QStringList{"After"});
}

// An account that only watches sees the modes, none enabled, each saying
// why; the account at the Mac gets them back at the next opening.
TEST_F(ModeMenuTest, AnAccountThatOnlyWatchesSeesTheModesUnavailableWithWhy) {
    ModeMenu menu(*store);
    for (const auto& watching : {HelperInstaller::State::running(4, false), HelperInstaller::State::notRegistered(false)}) {
        store->model().helperState = watching;
        Q_EMIT menu.menu()->aboutToShow();
        for (const char* title : {"System", "Manual", "Max", "Rules"}) {
            EXPECT_TRUE(action(menu, title)->isVisible()) << title;
            EXPECT_FALSE(action(menu, title)->isEnabled()) << title;
            EXPECT_EQ(action(menu, title)->toolTip(),
                      QStringLiteral("This account can watch temperatures and fan speeds. Only the user at this Mac "
                                     "can change them."));
        }
        // Said in the menu too, for whoever does not point at an item.
        EXPECT_NE(action(menu, "This account can watch temperatures and fan speeds."), nullptr);
        EXPECT_NE(action(menu, "Only the user at this Mac can change them."), nullptr);
    }
    store->model().helperState = HelperInstaller::State::running(4);
    Q_EMIT menu.menu()->aboutToShow();
    for (const char* title : {"System", "Manual", "Max", "Rules"}) EXPECT_TRUE(action(menu, title)->isEnabled()) << title;
    EXPECT_EQ(menu.menu()->actions().size(), 4);
}

// The menu checks the mode every switcher shows: while the helper learns the
// machine, the saved one (Max here, System is what the fans run meanwhile),
// and says in lines under the modes why none takes a click.
TEST_F(ModeMenuTest, WhileTheHelperLearnsTheMachineTheSavedModeIsCheckedWithWhy) {
    appSettings().setFanControlType(FanControlType::manual);
    appSettings().set(PlistValue(false), settingsKey::useManualInsteadOfMax);
    store->model().helperState = HelperInstaller::State::running(4, HelperFanAccess{true, false});
    ASSERT_EQ(store->model().controller().fanControlType(), FanControlType::system);
    ModeMenu menu(*store);
    menu.menu()->addAction(QStringLiteral("After"));
    Q_EMIT menu.menu()->aboutToShow();
    EXPECT_TRUE(action(menu, "Max")->isChecked());
    EXPECT_FALSE(action(menu, "System")->isChecked());
    QStringList visible;
    for (auto* a : menu.menu()->actions())
        if (a->isVisible()) visible << a->text();
    EXPECT_EQ(visible, (QStringList{"System", "Manual", "Max", "Rules", "Your Mac is not answering.",
                                    "The fans cannot be changed until it answers.",
                                    "Readings resume by themselves when it does.", "After"}));
    for (int i = 4; i < 7; ++i) EXPECT_FALSE(menu.menu()->actions().at(i)->isEnabled()) << "a line, not a choice";
    EXPECT_EQ(action(menu, "Rules")->toolTip(), QString::fromStdString(machineNotAnsweringModeReason()));

    // The helper knows the machine: the line goes, the modes take clicks.
    store->model().helperState = HelperInstaller::State::running(4);
    Q_EMIT menu.menu()->aboutToShow();
    visible.clear();
    for (auto* a : menu.menu()->actions())
        if (a->isVisible()) visible << a->text();
    EXPECT_EQ(visible, (QStringList{"System", "Manual", "Max", "Rules", "After"}));
}

// Opening the menu reads the mode and changes nothing: an override flag
// another program wrote is followed by the next sample, never by a look at
// the menu.
TEST_F(ModeMenuTest, OpeningTheMenuDrivesNothing) {
    ModeMenu menu(*store);
    action(menu, "Max")->trigger();
    QCoreApplication::processEvents();
    ASSERT_EQ(mode(), ControlMode::maximum);
    // Another program asks for Manual instead of Max.
    appSettings().set(PlistValue(true), settingsKey::useManualInsteadOfMax);
    clearHelperCalls();
    for (int i = 0; i < 3; ++i) Q_EMIT menu.menu()->aboutToShow();
    EXPECT_EQ(helperCalls(), std::vector<std::string>{});
    EXPECT_FALSE(store->model().controller().preferences().useManualInsteadOfMax);
    EXPECT_EQ(store->model().controller().fanControlType(), FanControlType::manual);

    // The next sample follows it.
    ASSERT_TRUE(loop.runUntil([&] { return !store->model().isSampling(); }));
    const auto before = store->model().sampleNumber();
    store->model().update();
    ASSERT_TRUE(loop.runUntil([&] { return store->model().sampleNumber() > before; }));
    EXPECT_TRUE(store->model().controller().preferences().useManualInsteadOfMax);
    EXPECT_FALSE(helperCalls().empty());
    Q_EMIT menu.menu()->aboutToShow();
    EXPECT_TRUE(action(menu, "Manual")->isChecked());
}

// Enabled as the command is everywhere: only on a copy configured for
// updates, and then while the updater can check.
TEST_F(ModeMenuTest, CheckForUpdatesNeedsACopyConfiguredForUpdates) {
    const std::string feed = "https://veltrix.example/updates/appcast.xml";
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured);
        AppUpdater::Environment environment;
        environment.mainLoop = &loop;
        environment.builtInFeed = feed;
        if (configured)
            environment.bundle.info = {{"CFBundleIdentifier", PlistValue("com.brennick.Zel")},
                                       {"ZelFeedURL", PlistValue(feed)},
                                       {"ZelPublicEDKey", PlistValue("a2V5")}};
        zel::test::FakeUpdaterController* controller = nullptr;
        environment.makeController = [&controller](update::UserDriverDelegate*) {
            auto made = std::make_unique<zel::test::FakeUpdaterController>();
            made->can = true;
            controller = made.get();
            return made;
        };
        AppUpdater updater(std::move(environment));
        loop.runUntilIdle();
        ASSERT_TRUE(updater.canCheckForUpdates);

        ModeMenu menu(*store);
        addCheckForUpdatesItem(*menu.menu(), updater);
        Q_EMIT menu.menu()->aboutToShow();
        QAction* check = action(menu, "Check for Updates…");
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->isEnabled(), configured);
        check->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->checks, configured ? 1 : 0);
    }
}

}  // namespace

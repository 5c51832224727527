// The four settings tabs on the offscreen platform over recording seams:
// every handler runs once per change the user makes and never because a
// tab was shown or refreshed; the rows move by drag and by the accessibility
// actions; the password goes only to the secret store; the rows follow the
// machine; every gallery state renders.
#include <gtest/gtest.h>

#include <thread>

#include <QElapsedTimer>

#include <filesystem>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "FanUI/Views/Gallery.h"
#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Controls/AppSettingsStore.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/Settings/MenuBarIndicatorRow.h"
#include "ZelApp/Views/Settings/SettingsTabs.h"
#include "ZelApp/Views/Settings/SettingsWindow.h"
#include "FanUI/tests/support/OffscreenApplication.h"
#include "Platform/Testing/TempFolder.h"

void registerSettingsTabsGalleryStates(zel::Gallery& gallery);

using namespace zel;
using zel::testing::app;
using State = HelperInstaller::State;

namespace {

class RecordingFanControl : public FanControlHost {
public:
    State state = State::running(4);
    bool operation = false, fans = true, known = true, paused = false;
    int setUps = 0, removals = 0, overrides = 0;
    std::vector<std::string> copied;
    State helperState() const override { return state; }
    bool hasFans() const override { return fans; }
    bool fansKnown() const override { return known; }
    bool readingsPaused() const override { return paused; }
    bool helperOperationRunning() const override { return operation; }
    void setUpFanControl() override { ++setUps; }
    void removeHelper() override { ++removals; }
    void applyOverrideSettings() override { ++overrides; }
    void copyText(const std::string& text) override { copied.push_back(text); }
};

class RecordingAlerts : public AlertsHost {
public:
    bool fans = true, battery = true;
    NotificationPermission permission = NotificationPermission::allowed;
    int authorizations = 0;
    std::vector<std::string> played;
    std::optional<std::string> stored = std::string("hunter2-fixture");
    std::vector<std::string> writes;
    TestCompletion pending;
    std::optional<std::optional<std::string>> answerAtOnce;
    std::vector<std::pair<std::string, std::string>> sent;

    bool hasFans() const override { return fans; }
    bool hasInternalBattery() const override { return battery; }
    NotificationPermission notificationPermission() const override { return permission; }
    void requestAuthorizationIfNeeded() override { ++authorizations; }
    void sendTestEmail(const std::string& subject, const std::string& html, TestCompletion completion) override {
        sent.emplace_back(subject, html);
        if (answerAtOnce)
            completion(*answerAtOnce);
        else
            pending = std::move(completion);
    }
    std::optional<std::string> password() const override {
        readers.push_back(std::this_thread::get_id());
        return stored;
    }
    bool setPassword(const std::string& password) override {
        writes.push_back(password);
        writers.push_back(std::this_thread::get_id());
        if (refuse) return false;
        stored = password.empty() ? std::nullopt : std::optional<std::string>(password);
        return true;
    }
    bool refuse = false;
    std::vector<std::thread::id> writers;
    mutable std::vector<std::thread::id> readers;
    // What the tab asked to be called when the store is back.
    std::function<void()> storeBack;
    std::shared_ptr<void> whenPasswordStoreReturns(std::function<void()> retry) override {
        storeBack = std::move(retry);
        return std::make_shared<int>(0);
    }
    std::vector<std::string> soundNames() const override { return {"Basso", "Glass", "Ping"}; }
    void playSound(const std::string& name) override { played.push_back(name); }
};

class RecordingLogging : public LoggingHost {
public:
    std::optional<std::filesystem::path> file;
    std::optional<std::filesystem::path> chosen;
    int setups = 0, reveals = 0, opens = 0;
    std::optional<std::filesystem::path> currentFile() override { return file; }
    void setupLogging() override { ++setups; }
    void reveal() override { ++reveals; }
    void open() override { ++opens; }
    std::optional<std::filesystem::path> chooseFolder() override { return chosen; }
};

MenuBarSnapshot machine(bool fans) {
    MenuBarSnapshot m;
    m.tempEntries = menuBarTempEntries(44, 71, 58, 71, {{"TG0P", "GPU Proximity", SensorCategory::gpu, 49}});
    if (fans) m.fans = {{0, "Left Side", 2456}, {1, "Right Side", 2389}};
    return m;
}

// The stored keys, so a test can tell that showing a tab wrote nothing.
std::vector<QString> storedKeys(const MemorySettingsStore& settings) {
    std::vector<QString> keys;
    for (const auto& [key, value] : registeredSettings())
        if (settings.isStored(key)) keys.push_back(key);
    for (const auto key : {settingsKey::emailSendTo, settingsKey::emailOutgoingServer, settingsKey::emailSMTPPort,
                           settingsKey::emailUsername, settingsKey::logFileFolderPath})
        if (settings.isStored(qs(key))) keys.push_back(qs(key));
    return keys;
}

// Shows the tab offscreen at the window's width, laid out.
template <class Tab>
void show(Tab& tab) {
    tab.resize(580, 560);
    tab.setAttribute(Qt::WA_DontShowOnScreen);
    tab.show();
    QApplication::processEvents();
}

class SettingsTabs : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    MemorySettingsStore settings{registeredSettings()};
};

}  // namespace

// ------------------------------------------------------------- Fan Control

TEST_F(SettingsTabs, FanControlShowsTheHelperAndActsOnlyOnTheUsersChanges) {
    // Stored values that differ from the controller's: showing the tab
    // still applies nothing.
    settings.setValue(qs(settingsKey::turnOffFanControlForSleep), false);
    RecordingFanControl host;
    host.state = State::notRegistered();
    FanControlSettings tab(settings, host);
    show(tab);
    EXPECT_EQ(host.overrides, 0);
    EXPECT_EQ(tab.statusTitle()->text(), QStringLiteral("Fan helper is not available"));
    EXPECT_TRUE(tab.setUpButton()->isVisibleTo(&tab));
    EXPECT_FALSE(tab.removalRow()->isVisibleTo(&tab));
    EXPECT_FALSE(tab.releaseOnSleepToggle()->isChecked());
    EXPECT_FALSE(tab.warning()->isVisibleTo(&tab));

    tab.releaseOnSleepToggle()->click();
    tab.customRuleSpeedsToggle()->click();
    EXPECT_EQ(host.overrides, 2);
    EXPECT_EQ(settings.value(qs(settingsKey::turnOffFanControlForSleep)), QVariant(true));
    EXPECT_TRUE(tab.warning()->isVisibleTo(&tab));
    // The mode switcher's flag keeps the warning on after the switch is off,
    // and neither a refresh nor that flag applies anything.
    settings.setValue(qs(settingsKey::useManualInsteadOfMax), true);
    tab.customRuleSpeedsToggle()->click();
    EXPECT_TRUE(tab.warning()->isVisibleTo(&tab));
    EXPECT_EQ(host.overrides, 3);
    tab.refresh();
    EXPECT_EQ(host.overrides, 3);

    tab.setUpButton()->click();
    EXPECT_EQ(host.setUps, 1);
    // A check running disables the removal; the tab follows the host.
    host.state = State::running(4);
    host.operation = true;
    tab.refresh();
    EXPECT_EQ(tab.statusDetail()->text(), QStringLiteral("Veltrix can change fan speeds."));
    EXPECT_FALSE(tab.setUpButton()->isVisibleTo(&tab));
    EXPECT_TRUE(tab.removalRow()->isVisibleTo(&tab));
    EXPECT_FALSE(tab.removeButton()->isEnabled());
    host.operation = false;
    tab.refresh();
    tab.removeButton()->click();
    EXPECT_EQ(host.removals, 1);
}

// Without fans the tab offers no setup and no fan switches, whatever the
// helper's state; a registered helper can still be removed. Until the
// machine has answered it says how the helper stands and that the readings
// are paused, and once the fans are known the tab is whole again.
TEST_F(SettingsTabs, FanControlWithoutFansOnlyInforms) {
    RecordingFanControl host;
    host.fans = false;
    for (bool known : {true, false}) {
        host.known = known;
        for (const State& state : {State::notRegistered(), State::requiresApproval()}) {
            SCOPED_TRACE(known ? "no fans" : "not answered");
            host.state = state;
            FanControlSettings tab(settings, host);
            show(tab);
            // Until the machine answers, the helper's status and the notice.
            EXPECT_EQ(tab.statusTitle()->text(), known ? QStringLiteral("This Mac has no controllable fans.")
                                                       : QStringLiteral("Fan helper is not available"));
            EXPECT_EQ(tab.readingsNotice()->isVisibleTo(&tab), !known);
            EXPECT_FALSE(tab.setUpButton()->isVisibleTo(&tab));
            EXPECT_FALSE(tab.behaviorSection()->isVisibleTo(&tab));
            EXPECT_FALSE(tab.fullControlSection()->isVisibleTo(&tab));
            EXPECT_EQ(tab.removalRow()->isVisibleTo(&tab), state.kind() != State::Kind::notRegistered);
        }
    }
    RecordingFanControl answered;
    FanControlSettings tab(settings, answered);
    show(tab);
    EXPECT_EQ(tab.statusTitle()->text(), QStringLiteral("Fan helper is running"));
    EXPECT_TRUE(tab.behaviorSection()->isVisibleTo(&tab));
}

// The helper check that runs every few seconds never takes the keyboard off
// "Set Up Fan Control…" or "Remove Fan Helper…": while it runs the focused
// button stays focused and enabled, a Space on it is refused with words
// (and never reaches the switch after it), and it acts again once the check
// has ended. Once the keyboard leaves a held button it is disabled as an
// unfocused one is.
TEST_F(SettingsTabs, TheHelperCheckNeverTakesTheKeyboardOffItsButtons) {
    const struct {
        State state;
        FanButton* (FanControlSettings::*button)() const;
        int RecordingFanControl::*acted;
    } cases[] = {{State::notRegistered(), &FanControlSettings::setUpButton, &RecordingFanControl::setUps},
                 {State::running(4), &FanControlSettings::removeButton, &RecordingFanControl::removals}};
    const QString checking = QStringLiteral("The fan helper is being checked. Try again in a moment.");
    for (const auto& c : cases) {
        RecordingFanControl host;
        host.state = c.state;
        FanControlSettings tab(settings, host);
        tab.resize(580, 560);
        tab.show();
        tab.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
        FanButton* button = (tab.*c.button)();
        SCOPED_TRACE(button->text().toStdString());
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
        const bool sleepSwitch = tab.releaseOnSleepToggle()->isChecked();

        host.operation = true;
        tab.refresh();
        EXPECT_EQ(QApplication::focusWidget(), button);
        EXPECT_TRUE(button->isEnabled());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        button->click();  // as an assistive technology presses it
        EXPECT_EQ(host.*c.acted, 0);
        EXPECT_EQ(tab.releaseOnSleepToggle()->isChecked(), sleepSwitch);
        EXPECT_EQ(button->accessibleDescription(), checking);
        EXPECT_EQ(QToolTip::text(), checking);

        host.operation = false;
        tab.refresh();
        EXPECT_EQ(QApplication::focusWidget(), button);
        EXPECT_TRUE(button->accessibleDescription().isEmpty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_EQ(host.*c.acted, 1);

        host.operation = true;
        tab.refresh();
        QTest::keyClick(button, Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_NE(QApplication::focusWidget(), button);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->accessibleDescription(), checking) << "greyed, with its reason";
        QToolTip::hideText();
    }
}

// Readings paused mid-session (the machine answered, then stopped): the
// status waits with them, as the panel and the dashboard do, and the notice
// is set in the status's own detail size; it all comes back with the
// readings.
TEST_F(SettingsTabs, FanControlWaitsWithTheReadings) {
    RecordingFanControl host;
    host.paused = true;
    FanControlSettings tab(settings, host);
    show(tab);
    EXPECT_TRUE(tab.readingsNotice()->isVisibleTo(&tab));
    EXPECT_EQ(tab.statusDetail()->text(), QStringLiteral("Veltrix can change fan speeds once your Mac answers."));
    const auto lines = tab.readingsNotice()->findChildren<TextView*>();
    ASSERT_FALSE(lines.isEmpty());
    for (const auto* line : lines)
        EXPECT_EQ(line->currentFont(), tab.statusDetail()->currentFont());
    host.paused = false;
    tab.refresh();
    EXPECT_FALSE(tab.readingsNotice()->isVisibleTo(&tab));
    EXPECT_EQ(tab.statusDetail()->text(), QStringLiteral("Veltrix can change fan speeds."));
}

// ---------------------------------------------------------------- Menu Bar

TEST_F(SettingsTabs, MenuBarShowsWithoutWritingAndFollowsTheMachine) {
    settings.setValue(qs(settingsKey::menuBarTempSensorIndex), 2);  // a separator's position
    MenuBarSettings tab(settings, [] { return machine(false); });
    show(tab);
    EXPECT_EQ(storedKeys(settings), std::vector<QString>{qs(settingsKey::menuBarTempSensorIndex)});
    EXPECT_EQ(tab.rowIDs(), (std::vector<std::string>{"temperature", "secondTemperature"}));
    EXPECT_EQ(tab.sourcePicker("temperature")->currentIndex(), -1);
    const auto actions = tab.addMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_FALSE(actions[1]->isVisible());  // no fans: no fan-speed indicator

    // Every reading off: the logo note shows; the logo removes it.
    tab.readingToggle("temperature")->click();
    tab.readingToggle("secondTemperature")->click();
    EXPECT_FALSE(tab.sourcePicker("temperature")->isEnabled());
    EXPECT_TRUE(tab.logoNote()->isVisibleTo(&tab));
    tab.logoToggle()->click();
    EXPECT_FALSE(tab.logoNote()->isVisibleTo(&tab));
    EXPECT_EQ(settings.value(qs(settingsKey::menuBarTempSensorIndex)), QVariant(2));

    tab.unitsToggle()->click();
    EXPECT_EQ(settings.value(qs(settingsKey::useShorterTitles)), QVariant(true));
    EXPECT_FALSE(tab.preview()->content().showUnits);
    tab.twoRowsButton()->click();
    EXPECT_TRUE(tab.preview()->content().twoRows);
    EXPECT_TRUE(tab.twoRowsFooter()->isVisibleTo(&tab));
}

// Every control of the tab lies within the window's width at every text
// size: rows that cannot fit side by side put their source picker under
// their title, and nothing scrolls sideways. At the default size the rows
// stay on one line.
TEST_F(SettingsTabs, MenuBarFitsTheWindowAtEveryTextSize) {
    SettingsStoreBytes bytes(settings, QStringLiteral("menuBarExtraIndicatorsJSON"));
    MenuBarExtraIndicators(bytes).add(MenuBarIndicator::Kind::temperature);
    MenuBarExtraIndicators(bytes).add(MenuBarIndicator::Kind::fanSpeed);
    // The text size, and whether the rows must have stacked (none: either).
    const std::vector<std::pair<TextSize, std::optional<bool>>> cases{
        {TextSize::large, false}, {TextSize::xxxLarge, std::nullopt}, {TextSize::accessibility1, true},
        {TextSize::accessibility3, true}};
    for (const auto& [size, stacks] : cases) {
        SCOPED_TRACE(static_cast<int>(size));
        MenuBarSettings tab(settings, [] { return machine(true); });
        ViewEnvironment env;
        env.textSize = size;
        ViewEnvironment::apply(&tab, env);
        show(tab);
        EXPECT_FALSE(tab.horizontalScrollBar()->isVisible());
        const int right = tab.viewport()->width();
        std::vector<QWidget*> controls{tab.addButton(), tab.logoToggle(), tab.unitsToggle(), tab.twoRowsButton()};
        for (const auto& id : tab.rowIDs()) {
            controls.push_back(tab.handle(id));
            if (auto* picker = tab.sourcePicker(id)) controls.insert(controls.end(), {picker, tab.readingToggle(id)});
        }
        for (auto* extra : tab.findChildren<MenuBarIndicatorRow*>())
            controls.insert(controls.end(), {extra->typePicker(), extra->sourcePicker(), extra->enabledToggle(),
                                             extra->removeButton()});
        ASSERT_EQ(controls.size(), 4u + 5u + 3u * 2u + 2u * 4u);
        for (auto* control : controls) {
            const QRect r(control->mapTo(tab.viewport(), QPoint(0, 0)), control->size());
            EXPECT_GE(r.left(), 0) << control->accessibleName().toStdString();
            EXPECT_LE(r.right(), right) << control->accessibleName().toStdString();
        }
        // A stacked row's picker is under its title, not beside it; the rows
        // take one form, so the pickers stay in one column.
        std::vector<bool> under;
        for (const auto& id : {"temperature", "secondTemperature", "fanSpeed"}) {
            auto* picker = tab.sourcePicker(id);
            auto* toggle = tab.readingToggle(id);
            under.push_back(picker->mapTo(&tab, QPoint(0, 0)).y() > toggle->mapTo(&tab, QPoint(0, toggle->height())).y());
        }
        for (auto* extra : tab.findChildren<MenuBarIndicatorRow*>()) under.push_back(extra->isStacked());
        EXPECT_EQ(std::count(under.begin(), under.end(), under.front()), static_cast<long>(under.size()));
        if (stacks) {
            EXPECT_EQ(under.front(), *stacks);
        }
    }
}

TEST_F(SettingsTabs, TheIndicatorRowEditsTheCallersIndicator) {
    MenuBarSnapshot machine;
    machine.tempEntries = menuBarTempEntries(40, 50, 45, 50, {{"TC0P", "CPU Proximity", SensorCategory::cpu, 50}});
    machine.fans = {{0, "Left", 1000}};
    auto sources = [&machine](MenuBarIndicator::Kind kind) { return menuBarIndicatorSources(kind, machine); };
    MenuBarIndicator stored{Uuid::random(), MenuBarIndicator::Kind::temperature, "sensor:TC0P", true};
    int removed = 0;
    MenuBarIndicatorRow row(
        Binding<MenuBarIndicator>([&] { return stored; }, [&](const MenuBarIndicator& v) { stored = v; }),
        [&] { ++removed; }, sources);
    ViewEnvironment::apply(&row, ViewEnvironment{});
    grabWidget(&row, 520, 1.0);
    EXPECT_EQ(row.sourcePicker()->currentText(), QStringLiteral("CPU Proximity"));
    EXPECT_EQ(row.enabledToggle()->accessibleName(), QStringLiteral("Show temperature indicator"));

    // A type chosen, even the one shown, starts at its default source.
    row.typePicker()->setCurrentIndex(1);
    Q_EMIT row.typePicker()->activated(1);
    EXPECT_EQ(stored.kind, MenuBarIndicator::Kind::fanSpeed);
    EXPECT_EQ(stored.source, "average");
    EXPECT_EQ(row.sourcePicker()->count(), 2) << "Average RPM and the one fan";
    stored.source = "fan:0";
    row.refresh();
    Q_EMIT row.typePicker()->activated(1);
    EXPECT_EQ(stored.source, "average");
    Q_EMIT row.typePicker()->activated(0);
    EXPECT_EQ(stored.source, "highest");

    row.sourcePicker()->setCurrentIndex(2);
    Q_EMIT row.sourcePicker()->activated(2);
    EXPECT_EQ(stored.source, "averageCPU");

    // Switched off: only the source is locked.
    QTest::mouseClick(row.enabledToggle(), Qt::LeftButton, {}, QPoint(8, row.enabledToggle()->height() / 2));
    EXPECT_FALSE(stored.isEnabled);
    EXPECT_FALSE(row.sourcePicker()->isEnabled());
    EXPECT_TRUE(row.typePicker()->isEnabled());
    EXPECT_TRUE(row.removeButton()->isEnabled());
    QTest::mouseClick(row.removeButton(), Qt::LeftButton);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(row.removeButton()->accessibleName(), QStringLiteral("Remove indicator"));

    // A sensor that went away stays selected under its absence.
    stored.source = "sensor:GONE";
    stored.isEnabled = true;
    row.refresh();
    EXPECT_EQ(row.sourcePicker()->currentIndex(), 0);
    EXPECT_EQ(row.sourcePicker()->currentText(), QStringLiteral("Unavailable sensor"));
    EXPECT_EQ(row.sourcePicker()->currentData().toString(), QStringLiteral("sensor:GONE"));
    EXPECT_EQ(stored.source, "sensor:GONE") << "showing it changes nothing";

    // New sensors appear at the next refresh.
    machine.tempEntries =
        menuBarTempEntries(40, 50, 45, 50, {{"TC0P", "CPU Proximity", SensorCategory::cpu, 50},
                                            {"TG0P", "GPU Proximity", SensorCategory::gpu, 44}});
    const int before = row.sourcePicker()->count();
    row.refresh();
    EXPECT_EQ(row.sourcePicker()->count(), before + 1);
}

TEST_F(SettingsTabs, MenuBarMovesRowsWithTheAccessibilityActionsAndStopsAtTheEnds) {
    MenuBarSettings tab(settings, [] { return machine(true); });
    show(tab);
    tab.addMenu()->actions()[0]->trigger();  // an extra temperature, at the end
    ASSERT_EQ(tab.rowIDs().size(), 4u);
    const std::string extra = tab.rowIDs()[3];
    EXPECT_EQ(extra.rfind("extra:", 0), 0u);

    auto act = [&](const std::string& id, const QString& action) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tab.handle(id));
        ASSERT_TRUE(a && a->actionInterface());
        EXPECT_EQ(a->text(QAccessible::Name).left(8), QStringLiteral("Reorder "));
        a->actionInterface()->doAction(action);
    };
    const QVariant before = settings.value(qs(settingsKey::menuBarIndicatorOrderJSON));
    act("temperature", QStringLiteral("Move up"));
    act(extra, QStringLiteral("Move down"));
    EXPECT_EQ(settings.value(qs(settingsKey::menuBarIndicatorOrderJSON)), before);
    act("temperature", QStringLiteral("Move down"));
    EXPECT_EQ(tab.rowIDs(), (std::vector<std::string>{"secondTemperature", "temperature", "fanSpeed", extra}));
    act(extra, QStringLiteral("Move up"));
    EXPECT_EQ(tab.rowIDs(), (std::vector<std::string>{"secondTemperature", "temperature", extra, "fanSpeed"}));
    EXPECT_EQ(tab.preview()->content().readings.size(), 4u);
}

TEST_F(SettingsTabs, MenuBarDragDimsTheRowShowsItsTitleAndDropsOnTheNearestRow) {
    MenuBarSettings tab(settings, [] { return machine(true); });
    show(tab);
    auto* handle = tab.handle("temperature");
    const QPoint start = handle->rect().center();
    auto centreOf = [&](const std::string& id) {
        const QRect g = tab.row(id)->geometry();
        return handle->mapFrom(tab.indicatorList(), QPoint(g.center().x(), g.center().y()));
    };
    auto drag = [&](QPoint to) {
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), handle->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
    };

    // Mid-drag: the row is marked and its title floats; a drop far away
    // changes nothing.
    drag(start + QPoint(0, 2000));
    EXPECT_EQ(tab.draggingIndicator(), std::optional<std::string>("temperature"));
    EXPECT_TRUE(tab.dragLabel()->isVisible());
    EXPECT_FALSE(tab.insertionLine()->isVisible()) << "nowhere to drop";
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 2000));
    EXPECT_FALSE(tab.draggingIndicator());
    EXPECT_FALSE(tab.dragLabel()->isVisible());
    EXPECT_FALSE(settings.isStored(qs(settingsKey::menuBarIndicatorOrderJSON)));

    // Over the fan row's centre, a line under that row shows where the
    // dragged row would go; the drop puts it there.
    const QPoint target = centreOf("fanSpeed");
    drag(target);
    ASSERT_TRUE(tab.insertionLine()->isVisible());
    const QRect fanRow = tab.row("fanSpeed")->geometry();
    EXPECT_GE(tab.insertionLine()->geometry().top(), fanRow.bottom());
    EXPECT_LE(tab.insertionLine()->geometry().top(), fanRow.bottom() + tab.indicatorList()->layout()->spacing());
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, target);
    EXPECT_FALSE(tab.insertionLine()->isVisible());
    EXPECT_EQ(tab.rowIDs(), (std::vector<std::string>{"secondTemperature", "fanSpeed", "temperature"}));
    // Nearest its own centre: no move.
    drag(centreOf("temperature") + QPoint(0, 3));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, centreOf("temperature") + QPoint(0, 3));
    EXPECT_EQ(tab.rowIDs(), (std::vector<std::string>{"secondTemperature", "fanSpeed", "temperature"}));
}

// ------------------------------------------------------------------ Alerts

TEST_F(SettingsTabs, AlertsShowWithoutSideEffectsAndActOncePerChange) {
    settings.setValue(qs(settingsKey::tempUnit), 1);
    settings.setValue(qs(settingsKey::limitForHighestCPU), 120);
    settings.setValue(qs(settingsKey::soundForNotifications), QStringLiteral("Missing"));
    RecordingAlerts host;
    host.fans = false;
    host.permission = NotificationPermission::denied;
    AlertSettings tab(settings, host);
    show(tab);
    EXPECT_EQ(host.authorizations, 0);
    EXPECT_TRUE(host.played.empty());
    EXPECT_TRUE(host.writes.empty());
    EXPECT_FALSE(tab.ruleToggle()->isVisibleTo(&tab));
    EXPECT_TRUE(tab.batteryToggle()->isVisibleTo(&tab));
    EXPECT_TRUE(tab.permissionNote()->isVisibleTo(&tab));
    EXPECT_EQ(tab.soundPicker()->currentIndex(), -1);
    EXPECT_EQ(settings.value(qs(settingsKey::soundForNotifications)), QVariant(QStringLiteral("Missing")));

    // Limits in the chosen unit; a stored limit the slider cannot reach
    // shows as it is and stays stored; an off condition keeps its limit.
    EXPECT_EQ(tab.anySensorLabel()->text(), QStringLiteral("212°"));
    EXPECT_EQ(tab.cpuLabel()->text(), QStringLiteral("248°"));
    EXPECT_EQ(tab.cpuSlider()->value(), 105);
    EXPECT_FALSE(tab.cpuSlider()->isEnabled());
    EXPECT_EQ(settings.value(qs(settingsKey::limitForHighestCPU)), QVariant(120));
    tab.anySensorSlider()->setValue(40);
    EXPECT_EQ(settings.value(qs(settingsKey::limitForSpecificArea)).toInt(), 40);
    EXPECT_EQ(tab.anySensorLabel()->text(), QStringLiteral("104°"));

    tab.notificationsToggle()->click();
    tab.notificationsToggle()->click();
    EXPECT_EQ(host.authorizations, 2);
    tab.soundPicker()->activated(1);
    EXPECT_EQ(host.played, std::vector<std::string>{"Glass"});
    EXPECT_EQ(settings.value(qs(settingsKey::soundForNotifications)), QVariant(QStringLiteral("Glass")));
    tab.refresh();
    EXPECT_EQ(host.authorizations, 2);
    EXPECT_EQ(host.played.size(), 1u);
}

// The sound picker never shows an empty field: the stored sound, else a
// prompt to choose one, else (no sounds on this system) a disabled picker
// that says so.
TEST_F(SettingsTabs, TheSoundPickerSaysWhatItHolds) {
    struct Case {
        std::vector<std::string> sounds;
        QString stored;
        int selected;
        QString placeholder;
        bool enabled;
    };
    const std::vector<Case> cases{
        {{"Basso", "Glass", "Ping"}, QStringLiteral("Glass"), 1, QStringLiteral("Choose a sound"), true},
        {{"Basso", "Glass", "Ping"}, QStringLiteral("Submarine"), -1, QStringLiteral("Choose a sound"), true},
        {{}, QStringLiteral("Basso"), -1, QStringLiteral("No sounds available"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        class Host : public RecordingAlerts {
        public:
            std::vector<std::string> names;
            std::vector<std::string> soundNames() const override { return names; }
        } host;
        host.names = c.sounds;
        settings.setValue(QStringLiteral("soundForNotifications"), c.stored);
        AlertSettings tab(settings, host);
        show(tab);
        EXPECT_EQ(tab.soundPicker()->currentIndex(), c.selected);
        EXPECT_EQ(tab.soundPicker()->placeholderText(), c.placeholder);
        EXPECT_EQ(tab.soundPicker()->isEnabled(), c.enabled);
        EXPECT_EQ(settings.value(QStringLiteral("soundForNotifications")).toString(), c.stored) << "shown, not rewritten";
        // Wide enough for its text whole, also once the text grows.
        for (TextSize size : {TextSize::large, TextSize::xxxLarge, TextSize::accessibility1}) {
            ViewEnvironment env;
            env.textSize = size;
            ViewEnvironment::apply(&tab, env);
            EXPECT_GE(tab.soundPicker()->width(), tab.soundPicker()->sizeHint().width()) << name(size);
        }
    }
}

// A password the store did not take is saved once the store is back (said
// from another thread, as the store says it), without an edit, and the
// note that promised it goes; leaving the field unedited tries again too.
TEST_F(SettingsTabs, AnUnsavedPasswordIsSavedWhenTheStoreIsBackOrTheFieldIsLeft) {
    settings.setValue(qs(settingsKey::useEmailNotifications), true);
    RecordingAlerts host;
    host.refuse = true;
    AlertSettings tab(settings, host);
    show(tab);
    ASSERT_TRUE(host.storeBack);
    const auto until = [&](auto done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    ASSERT_TRUE(until([&] { return !tab.readingPassword(); }));
    tab.passwordField()->setFocus();
    tab.passwordField()->clear();
    QTest::keyClicks(tab.passwordField(), QStringLiteral("pw"));
    QTest::keyClick(tab.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(until([&] { return !tab.savingPassword() && tab.passwordNote()->isVisibleTo(&tab); }));
    EXPECT_TRUE(tab.passwordNote()->text().contains(QStringLiteral("saved as soon as the keyring is back")))
        << tab.passwordNote()->text().toStdString();

    host.refuse = false;
    std::thread([&] { host.storeBack(); }).join();
    ASSERT_TRUE(until([&] { return !tab.savingPassword() && !tab.passwordNote()->isVisibleTo(&tab); }));
    EXPECT_EQ(host.writes, (std::vector<std::string>{"pw", "pw"}));
    // Back again with nothing unsaved: nothing is written.
    host.storeBack();
    QCoreApplication::processEvents();
    EXPECT_FALSE(tab.savingPassword());
    EXPECT_EQ(host.writes.size(), 2u);

    host.refuse = true;
    QTest::keyClicks(tab.passwordField(), QStringLiteral("2"));
    QTest::keyClick(tab.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(until([&] { return !tab.savingPassword() && tab.passwordNote()->isVisibleTo(&tab); }));
    host.refuse = false;
    QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(tab.passwordField(), &left);
    ASSERT_TRUE(until([&] { return !tab.savingPassword() && !tab.passwordNote()->isVisibleTo(&tab); }));
    EXPECT_EQ(host.writes, (std::vector<std::string>{"pw", "pw", "pw2", "pw2"}));
}

TEST_F(SettingsTabs, ThePasswordGoesOnlyToTheSecretStoreAndTheTestReportsItsOutcome) {
    settings.setValue(qs(settingsKey::useEmailNotifications), true);
    settings.setValue(qs(settingsKey::emailSendTo), QStringLiteral("a@example.com,  b@example.com"));
    RecordingAlerts host;
    AlertSettings tab(settings, host);
    show(tab);
    ASSERT_TRUE(tab.emailSection()->isVisibleTo(&tab));
    EXPECT_EQ(tab.passwordField()->echoMode(), QLineEdit::Password);
    // Read off the main thread, and shown once it is in.
    QElapsedTimer reading;
    reading.start();
    while (tab.readingPassword() && reading.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(tab.passwordField()->text(), QStringLiteral("hunter2-fixture"));
    ASSERT_EQ(host.readers.size(), 1u);
    EXPECT_NE(host.readers[0], std::this_thread::get_id());
    EXPECT_TRUE(host.writes.empty());

    // Typed: nothing goes to the store until editing ends; then the text,
    // once, off the main thread (a store may take its time). Never a setting.
    tab.passwordField()->setFocus();
    tab.passwordField()->clear();
    QTest::keyClicks(tab.passwordField(), QStringLiteral("pw"));
    EXPECT_TRUE(host.writes.empty());
    QTest::keyClick(tab.passwordField(), Qt::Key_Return);
    const auto saved = [&] {
        QElapsedTimer waited;
        waited.start();
        while (tab.savingPassword() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !tab.savingPassword();
    };
    ASSERT_TRUE(saved());
    EXPECT_EQ(host.writes, (std::vector<std::string>{"pw"}));
    ASSERT_EQ(host.writers.size(), 1u);
    EXPECT_NE(host.writers[0], std::this_thread::get_id());
    EXPECT_FALSE(tab.passwordNote()->isVisibleTo(&tab));
    // Ending again with nothing changed asks nothing.
    Q_EMIT tab.passwordField()->editingFinished();
    ASSERT_TRUE(saved());
    EXPECT_EQ(host.writes.size(), 1u);
    // A store that does not take it: the field says so, and the next end
    // of editing tries again.
    host.refuse = true;
    QTest::keyClicks(tab.passwordField(), QStringLiteral("3"));
    Q_EMIT tab.passwordField()->editingFinished();
    ASSERT_TRUE(saved());
    EXPECT_TRUE(tab.passwordNote()->isVisibleTo(&tab));
    EXPECT_FALSE(tab.passwordNote()->text().isEmpty());
    host.refuse = false;
    Q_EMIT tab.passwordField()->editingFinished();
    ASSERT_TRUE(saved());
    EXPECT_EQ(host.writes, (std::vector<std::string>{"pw", "pw3", "pw3"}));
    EXPECT_FALSE(tab.passwordNote()->isVisibleTo(&tab));
    tab.passwordField()->setText(QStringLiteral("pw"));
    Q_EMIT tab.passwordField()->editingFinished();
    ASSERT_TRUE(saved());
    for (const auto& [key, value] : registeredSettings())
        EXPECT_NE(settings.value(key).toString(), QStringLiteral("pw")) << key.toStdString();

    // The other fields are written as their text changes, before editing ends.
    tab.serverField()->selectAll();
    QTest::keyClicks(tab.serverField(), QStringLiteral("mail.example.org"));
    EXPECT_EQ(settings.value(qs(settingsKey::emailOutgoingServer)).toString(), QStringLiteral("mail.example.org"));
    QTest::keyClick(tab.sendToField(), Qt::Key_End);
    QTest::keyClicks(tab.sendToField(), QStringLiteral(", c@example.com"));
    EXPECT_EQ(settings.value(qs(settingsKey::emailSendTo)).toString(),
              QStringLiteral("a@example.com,  b@example.com, c@example.com"));

    // In flight: the button waits; the outcome repeats the send-to text.
    tab.testButton()->click();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].first, "Veltrix test email");
    EXPECT_TRUE(tab.sending());
    EXPECT_FALSE(tab.testButton()->isEnabled());
    EXPECT_TRUE(tab.progress()->isVisibleTo(&tab));
    EXPECT_TRUE(tab.progress()->isTurning());
    tab.testButton()->click();
    EXPECT_EQ(host.sent.size(), 1u);
    host.pending(std::nullopt);
    EXPECT_FALSE(tab.sending());
    EXPECT_FALSE(tab.progress()->isVisibleTo(&tab));
    EXPECT_EQ(tab.testResult()->text(), QStringLiteral("Sent to a@example.com,  b@example.com, c@example.com."));

    // Settings that fail at once: the message, and no progress left.
    host.answerAtOnce = std::optional<std::string>("Email settings are incomplete.");
    tab.testButton()->click();
    EXPECT_FALSE(tab.sending());
    EXPECT_FALSE(tab.progress()->isVisibleTo(&tab));
    EXPECT_EQ(tab.testResult()->text(), QStringLiteral("Email settings are incomplete."));
    // Hiding the section keeps the mail settings.
    tab.emailToggle()->click();
    EXPECT_FALSE(tab.emailSection()->isVisibleTo(&tab));
    EXPECT_EQ(settings.value(qs(settingsKey::emailSendTo)).toString(),
              QStringLiteral("a@example.com,  b@example.com, c@example.com"));
}

// ----------------------------------------------------------------- Logging

TEST_F(SettingsTabs, LoggingRebuildsTheLoggerOncePerChangeAndNeverWhenShown) {
    RecordingLogging host;
    LoggingSettings tab(settings, host);
    show(tab);
    EXPECT_EQ(host.setups, 0);
    EXPECT_EQ(tab.location()->text(), QStringLiteral("--"));
    EXPECT_FALSE(tab.fileSection()->isEnabled());
    EXPECT_FALSE(tab.columnsSection()->isEnabled());
    EXPECT_TRUE(tab.toggle(qs(settingsKey::logFanSpeeds))->isChecked());

    tab.recordToggle()->click();
    EXPECT_EQ(host.setups, 1);
    EXPECT_TRUE(tab.columnsSection()->isEnabled());
    tab.toggle(qs(settingsKey::useISO8601DatesForLogs))->click();
    tab.toggle(qs(settingsKey::logAlerts))->click();
    EXPECT_EQ(host.setups, 3);
    tab.newFilePicker()->activated(1);  // the value already stored
    EXPECT_EQ(host.setups, 3);
    tab.newFilePicker()->activated(2);
    EXPECT_EQ(host.setups, 4);
    EXPECT_EQ(settings.value(qs(settingsKey::startNewLogFileMode)).toInt(), 2);

    tab.chooseFolderButton()->click();  // cancelled
    host.chosen = "/tmp/zel logs";
    tab.chooseFolderButton()->click();
    tab.chooseFolderButton()->click();  // the folder already stored
    EXPECT_EQ(host.setups, 5);
    EXPECT_EQ(settings.value(qs(settingsKey::logFileFolderPath)).toString(), QStringLiteral("/tmp/zel logs"));

    host.file = "/tmp/zel logs/Zel Log 2026-12-14.csv";
    tab.refresh();
    EXPECT_EQ(tab.location()->text(), QStringLiteral("/tmp/zel logs/Zel Log 2026-12-14.csv"));
    tab.revealButton()->click();
    tab.openButton()->click();
    EXPECT_EQ(host.reveals, 1);
    EXPECT_EQ(host.opens, 1);
    EXPECT_EQ(host.setups, 5);
}

// ------------------------------------------------------------- Large text

// The controls a tab shows, each to lie within the window's width.
std::vector<QWidget*> shownControls(QWidget& tab) {
    std::vector<QWidget*> controls;
    for (auto* w : tab.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&tab) || !w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty()) continue;
        if (qobject_cast<QScrollBar*>(w) || w->parentWidget()->inherits("QScrollBar")) continue;
        controls.push_back(w);
    }
    return controls;
}

// Every tab at the largest text in the window's width: nothing scrolls
// sideways and no control reaches past the window's edge; rows that cannot
// fit side by side stack.
TEST_F(SettingsTabs, EveryTabFitsTheWindowAtTheLargestText) {
    settings.setValue(QStringLiteral("useEmailNotifications"), true);
    settings.setValue(QStringLiteral("logToFile"), true);
    RecordingFanControl fanHost;
    fanHost.state = State::requiresApproval();
    RecordingAlerts alertsHost;
    RecordingLogging loggingHost;
    loggingHost.file = std::filesystem::path("/home/ada/Documents/Logs/Zel Log 3F2504E0-4F89-11D3-9A0C-0305E82C3301.csv");
    std::vector<std::unique_ptr<SettingsTabPage>> tabs;
    tabs.push_back(std::make_unique<FanControlSettings>(settings, fanHost));
    tabs.push_back(std::make_unique<AlertSettings>(settings, alertsHost));
    tabs.push_back(std::make_unique<LoggingSettings>(settings, loggingHost));
    tabs.push_back(std::make_unique<MenuBarSettings>(settings, [] { return machine(true); }));
    ViewEnvironment env;
    env.textSize = TextSize::accessibility5;
    for (auto& tab : tabs) {
        SCOPED_TRACE(tab->metaObject()->className());
        ViewEnvironment::apply(tab.get(), env);
        show(*tab);
        EXPECT_FALSE(tab->horizontalScrollBar()->isVisible());
        for (QWidget* control : shownControls(*tab->widget())) {
            const QRect r(control->mapTo(tab->viewport(), QPoint(0, 0)), control->size());
            EXPECT_LE(r.right(), tab->viewport()->width())
                << control->metaObject()->className() << " " << control->accessibleName().toStdString();
        }
    }
}

// ------------------------------------------------------------ Keyboard

namespace {

QWidget* press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    if (QWidget* at = QApplication::focusWidget()) QTest::keyClick(at, key, modifiers);
    QApplication::processEvents();
    return QApplication::focusWidget();
}

// Whether `w` stands whole in the view of the page that scrolls it.
bool wholeInView(QScrollArea* page, QWidget* w) {
    if (!page->widget()->isAncestorOf(w)) return true;
    const QRect at(w->mapTo(page->viewport(), QPoint(0, 0)), w->size());
    return page->viewport()->rect().contains(at);
}

}  // namespace

// The window by keyboard alone, at the default and a large text size: from
// the tab bar Tab walks each tab's controls in the order they stand (the
// reading rows before "Show units" on the Tray tab), each whole in view as
// it takes the focus, and Shift+Tab from the bar goes to the page's last
// control, scrolled into view. No page, scroll area or picture is a stop.
TEST_F(SettingsTabs, TheKeyboardWalksEveryTabInReadingOrderAndInView) {
    RecordingFanControl fanHost;
    RecordingAlerts alertsHost;
    RecordingLogging loggingHost;
    for (TextSize size : {TextSize::large, TextSize::accessibility2}) {
        SettingsWindow window;
        window.setTabContent(SettingsTab::menuBar, new MenuBarSettings(settings, [] { return machine(true); }));
        window.setTabContent(SettingsTab::fanControl, new FanControlSettings(settings, fanHost));
        window.setTabContent(SettingsTab::alerts, new AlertSettings(settings, alertsHost));
        window.setTabContent(SettingsTab::logging, new LoggingSettings(settings, loggingHost));
        ViewEnvironment env;
        env.textSize = size;
        ViewEnvironment::apply(&window, env);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTabBar* bar = window.tabs()->tabBar();
        for (SettingsTab tab : {SettingsTab::menuBar, SettingsTab::fanControl, SettingsTab::alerts, SettingsTab::logging}) {
            window.showTab(tab);
            auto* page = qobject_cast<QScrollArea*>(window.tabContent(tab));
            ASSERT_TRUE(page);
            SCOPED_TRACE(page->metaObject()->className());
            bar->setFocus(Qt::TabFocusReason);
            std::vector<QWidget*> path;
            for (int i = 0; i < 200; ++i) {
                QWidget* next = press(Qt::Key_Tab);
                ASSERT_TRUE(next);
                if (next == bar) break;
                path.push_back(next);
                EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(next)) << next->metaObject()->className();
                EXPECT_TRUE(page->isAncestorOf(next)) << next->metaObject()->className();
                EXPECT_TRUE(wholeInView(page, next)) << next->accessibleName().toStdString();
            }
            ASSERT_EQ(QApplication::focusWidget(), bar) << "Tab comes round";
            ASSERT_FALSE(path.empty());
            for (std::size_t i = 1; i < path.size(); ++i) {
                const QRect a(path[i - 1]->mapTo(page->widget(), QPoint(0, 0)), path[i - 1]->size());
                const QRect b(path[i]->mapTo(page->widget(), QPoint(0, 0)), path[i]->size());
                EXPECT_TRUE(b.top() >= a.top() || b.left() >= a.right())
                    << path[i]->accessibleName().toStdString() << " after " << path[i - 1]->accessibleName().toStdString();
            }
            page->verticalScrollBar()->setValue(0);
            EXPECT_EQ(press(Qt::Key_Tab, Qt::ShiftModifier), path.back());
            EXPECT_TRUE(wholeInView(page, path.back())) << "the page scrolls to its last control";
        }
    }
}

// Ctrl+Tab and Ctrl+Shift+Tab switch the tab from every stop of every tab:
// the tab bar, a switch, a field, and a pop-up (which would take the Tab
// as a letter to find an item by). Where the keyboard lands on the page it
// comes to, never on a button that destroys something (Fan Control's
// first, "Remove Fan Helper…", with the helper running).
TEST_F(SettingsTabs, CtrlTabSwitchesTheTabFromEveryStop) {
    struct NoLoginItem : LoginItemService {
        bool set(bool) override { return true; }
        Status status() const override { return Status::notRegistered; }
    } login;
    zel::testing::TempFolder folder;
    AppSettings appSettings{std::make_shared<UserDefaults>("com.brennick.Zel", folder.path(), [](std::string_view) {})};
    GeneralSettingsView::Services general;
    general.model.settings = &appSettings;
    general.model.loginItem = &login;
    RecordingFanControl fanHost;
    RecordingAlerts alertsHost;
    RecordingLogging loggingHost;
    SettingsWindow window;
    window.setTabContent(SettingsTab::general, new GeneralSettingsView(std::move(general)));
    window.setTabContent(SettingsTab::menuBar, new MenuBarSettings(settings, [] { return machine(true); }));
    window.setTabContent(SettingsTab::fanControl, new FanControlSettings(settings, fanHost));
    window.setTabContent(SettingsTab::alerts, new AlertSettings(settings, alertsHost));
    window.setTabContent(SettingsTab::logging, new LoggingSettings(settings, loggingHost));
    ViewEnvironment::apply(&window, ViewEnvironment{});
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTabWidget* tabs = window.tabs();
    QTabBar* bar = tabs->tabBar();
    const int count = tabs->count();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int step;
    } keys[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, -1},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
    };
    int popUps = 0;
    for (int tab = 0; tab < count; ++tab) {
        SCOPED_TRACE(tabs->tabText(tab).toStdString());
        tabs->setCurrentIndex(tab);
        bar->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> stops{bar};
        for (QWidget* next = press(Qt::Key_Tab); next && next != bar && stops.size() < 200; next = press(Qt::Key_Tab))
            stops.push_back(next);
        for (QWidget* stop : stops) {
            popUps += qobject_cast<QComboBox*>(stop) != nullptr;
            for (const auto& k : keys) {
                tabs->setCurrentIndex(tab);
                stop->setFocus(Qt::TabFocusReason);
                ASSERT_EQ(QApplication::focusWidget(), stop);
                QWidget* landed = press(k.key, k.modifiers);
                const std::string what = std::string(stop->metaObject()->className()) + " \"" +
                                         stop->accessibleName().toStdString() + "\" " +
                                         QKeySequence(k.key | k.modifiers).toString().toStdString();
                EXPECT_EQ(tabs->currentIndex(), (tab + count + k.step) % count) << what;
                const auto* button = qobject_cast<FanButton*>(landed);
                EXPECT_FALSE(button && button->isDestructiveRole()) << what << " landed on " << button->text().toStdString();
            }
        }
    }
    EXPECT_GE(popUps, 4) << "the walk met the pop-ups (unit, sources, sound, new file)";
    QWidget* fanControl = tabs->widget(static_cast<int>(SettingsTab::fanControl));
    const auto buttons = fanControl->findChildren<FanButton*>();
    EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [&](FanButton* b) {
        return b->isDestructiveRole() && b->isVisibleTo(fanControl) && b->isEnabled();
    })) << "Fan Control offers its removal";
}

// A focused handle moves its row with Alt+Up and Alt+Down, keeps the focus
// as it goes, and stops at the ends; plain arrows move nothing. It is heard
// with its place and its keys, and its new place as it moves.
TEST_F(SettingsTabs, MenuBarHandlesMoveTheirRowsByKeys) {
    MenuBarSettings tab(settings, [] { return machine(true); });
    tab.resize(580, 560);
    tab.show();
    tab.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
    IndicatorDragHandle* handle = tab.handle("temperature");
    handle->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(showsTabFocus(handle)) << "the handle shows where the keyboard is";
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> order;
    } steps[] = {
        {Qt::Key_Down, Qt::AltModifier, {"secondTemperature", "temperature", "fanSpeed"}},
        {Qt::Key_Down, Qt::AltModifier, {"secondTemperature", "fanSpeed", "temperature"}},
        {Qt::Key_Down, Qt::AltModifier, {"secondTemperature", "fanSpeed", "temperature"}},
        {Qt::Key_Up, {}, {"secondTemperature", "fanSpeed", "temperature"}},
        {Qt::Key_Up, Qt::AltModifier, {"secondTemperature", "temperature", "fanSpeed"}},
        {Qt::Key_Up, Qt::AltModifier, {"temperature", "secondTemperature", "fanSpeed"}},
        {Qt::Key_Up, Qt::AltModifier, {"temperature", "secondTemperature", "fanSpeed"}},
    };
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(handle);
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->text(QAccessible::Name), QStringLiteral("Reorder Temperature"));
    EXPECT_EQ(heard->text(QAccessible::Description), QStringLiteral("1 of 3 · Alt+Up or Alt+Down to move, or drag"));
    for (const auto& step : steps) {
        QTest::keyClick(handle, step.key, step.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(tab.rowIDs(), step.order);
        EXPECT_EQ(tab.handle("temperature"), handle);
        EXPECT_TRUE(handle->hasFocus());
        const auto at = std::find(step.order.begin(), step.order.end(), "temperature") - step.order.begin() + 1;
        EXPECT_EQ(heard->text(QAccessible::Description),
                  QStringLiteral("%1 of 3 · Alt+Up or Alt+Down to move, or drag").arg(at));
    }
    bool said = false;
    for (auto* text : tab.findChildren<TextView*>())
        said = said || text->text().contains(QStringLiteral("Alt+Up and Alt+Down"));
    EXPECT_TRUE(said) << "the caption says the keys";
}

// ----------------------------------------------------------------- Gallery

TEST_F(SettingsTabs, EveryGalleryStateRenders) {
    Gallery gallery;
    registerSettingsTabsGalleryStates(gallery);
    QTemporaryDir folder;
    QStringList failures;
    const int written = gallery.render(folder.path(), {{QStringLiteral("light"), ViewEnvironment{}}}, {}, &failures);
    EXPECT_EQ(written, static_cast<int>(gallery.states().size()));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char(' ')).toStdString();
}

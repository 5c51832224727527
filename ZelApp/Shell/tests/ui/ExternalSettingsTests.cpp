// Settings changed by another program while the program runs (the settings
// tool writing the file): every setting a view shows follows the file within
// two samples wherever it is shown, what a shown setting drives follows it
// too, and a file that comes back from another writer after the program lost
// it costs none of the values the program held.
//
// The program's model and store run on the virtual-time loop; the windows
// are the real ones under a virtual display.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QSystemTrayIcon>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Services/DaemonService.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Shell/AppWindows.h"
#include "ZelApp/Shell/tests/support/QtDesktop.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"
#include "ZelApp/Views/MenuBar/MenuBarStore.h"
#include "ZelApp/Views/Settings/SettingsWindow.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new QtDesktop({}));

// The helper's service, registered and enabled throughout.
class EnabledDaemon final : public platform::DaemonService {
public:
    platform::DaemonStatus status() override { return platform::DaemonStatus::enabled; }
    void registerService() override {}
    void unregister() override {}
};

// What `root` shows, control by control in a fixed order: texts, choices,
// switch states and values of every widget a user can see in it.
std::string shownState(QWidget* root) {
    std::string out;
    auto add = [&out](const QString& text) { out += text.toStdString() + "\n"; };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root)) continue;
        add(QString::fromLatin1(w->metaObject()->className()) + " " + w->objectName() + " [" + w->accessibleName() +
            "|" + w->accessibleDescription() + "] " + (w->isEnabled() ? "on" : "off"));
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(b->text() + (b->isCheckable() ? (b->isChecked() ? " checked" : " unchecked") : QString()));
        else if (auto* c = qobject_cast<QComboBox*>(w))
            add(QString::number(c->currentIndex()) + " " + c->currentText());
        else if (auto* s = qobject_cast<QAbstractSlider*>(w))
            add(QString::number(s->value()));
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            add(e->text());
        else if (auto* n = qobject_cast<QAbstractSpinBox*>(w))
            add(n->text());
        else if (auto* l = qobject_cast<QLabel*>(w))
            add(l->text());
        else if (auto* t = qobject_cast<TextView*>(w))
            add(t->text());
        else if (auto* h = qobject_cast<HottestReadingView*>(w))
            add(h->text());
        else if (auto* m = qobject_cast<ModeSwitcher*>(w))
            add(QString::number(static_cast<int>(m->selected())));
    }
    return out;
}

enum class Place { tray, panel, overview, temperatures, fans, rules, general, fanControl, menuBar, logging };

std::string_view name(Place place) {
    switch (place) {
        case Place::tray: return "tray";
        case Place::panel: return "panel";
        case Place::overview: return "overview";
        case Place::temperatures: return "temperatures";
        case Place::fans: return "fans";
        case Place::rules: return "rules";
        case Place::general: return "general";
        case Place::fanControl: return "fanControl";
        case Place::menuBar: return "menuBar";
        case Place::logging: return "logging";
    }
    return "?";
}

// The program as a user runs it: set up, the helper running, the fans in
// Manual, sampling every 2 s.
struct RunningProgram : CoreTestEnvironment {
    std::unique_ptr<Store> store;
    std::unique_ptr<AppWindows> windows;
    std::vector<rt::Duration> sampleTimes;

    explicit RunningProgram(const PlistDictionary& given = {}) {
        sensors.catalog.sensors = {sensor("Tp01", "CPU Core 1", SensorCategory::cpu),
                                   sensor("Tp05", "CPU Core 2", SensorCategory::cpu),
                                   sensor("Tg0f", "GPU 1", SensorCategory::gpu)};
        sensors.temps = {{"Tp01", 50}, {"Tp05", 61.4}, {"Tg0f", 45}};
        auto& s = appSettings();
        s.set(PlistValue(true), settingsKey::setupCompleted);
        s.set(PlistValue(PlistArray{PlistValue(std::int64_t{2500}), PlistValue(std::int64_t{3000})}),
              settingsKey::userSetMinRPMS);
        for (const auto& [key, value] : given) s.set(value, key);
        StoreSeams seams;
        seams.daemonService = [] { return std::make_unique<EnabledDaemon>(); };
        store = std::make_unique<Store>(makeModel(), std::move(seams));
        model().helperState = HelperInstaller::State::running(4);
        store->applyControlMode(ControlMode::manual);
        model().start();
        EXPECT_TRUE(loop.runUntil([&] { return model().sampleNumber() == 1; }));
        windows = std::make_unique<AppWindows>(*store);
    }
    ~RunningProgram() {
        windows.reset();
        store.reset();
    }

    AppModel& model() { return store->model(); }

    // The sampling timer's next tick and the views' refresh after it.
    void nextSample() {
        const auto before = model().sampleNumber();
        while (!model().isSampling() && model().sampleNumber() == before) ASSERT_TRUE(loop.advanceToNextTimer());
        ASSERT_TRUE(loop.runUntil([&] { return model().sampleNumber() > before; }));
        sampleTimes.push_back(loop.now());
        settle();
    }
    static void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    DashboardView* dashboardView() const { return windows->dashboard()->findChild<DashboardView*>(); }

    static std::optional<DashboardPage> page(Place place) {
        switch (place) {
            case Place::overview: return DashboardPage::overview;
            case Place::temperatures: return DashboardPage::temperatures;
            case Place::fans: return DashboardPage::fans;
            case Place::rules: return DashboardPage::rules;
            default: return std::nullopt;
        }
    }
    static std::optional<SettingsTab> tab(Place place) {
        switch (place) {
            case Place::general: return SettingsTab::general;
            case Place::fanControl: return SettingsTab::fanControl;
            case Place::menuBar: return SettingsTab::menuBar;
            case Place::logging: return SettingsTab::logging;
            default: return std::nullopt;
        }
    }

    void open(Place place) {
        if (place == Place::panel) windows->showMenuBarPanel();
        if (const auto p = page(place)) {
            windows->openDashboard();
            dashboardView()->selectPage(*p);
        }
        if (const auto t = tab(place)) {
            windows->openSettings();
            windows->settingsWindow()->showTab(*t);
        }
        settle();
    }
    // Closed and opened again: what a fresh look at the place shows.
    void reopen(Place place) {
        QWidget* window = place == Place::panel ? windows->panel()
                          : page(place)         ? windows->dashboard()
                          : tab(place)          ? windows->settings()
                                                : nullptr;
        if (!window) return;
        window->hide();
        settle();
        if (place == Place::panel) windows->showMenuBarPanel();
        else if (page(place)) windows->openDashboard();
        else windows->openSettings();
        settle();
    }
    std::string shown(Place place) {
        switch (place) {
            case Place::tray: {
                // A square picture shows the first reading; a wide place
                // (which some trays give) the whole readout.
                const QIcon icon = windows->tray()->icon();
                std::string shown = windows->tray()->toolTip().toStdString();
                for (const QSize size : {icon.availableSizes().value(0), QSize(160, 22)}) {
                    const QImage image = icon.pixmap(size).toImage();
                    const QByteArray bits(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
                    shown += "\n" + QCryptographicHash::hash(bits, QCryptographicHash::Sha256).toHex().toStdString();
                }
                return shown;
            }
            case Place::panel: return shownState(windows->panel());
            default:
                return shownState(page(place) ? windows->dashboard()
                                              : windows->settingsWindow()->tabContent(*tab(place)));
        }
    }
};

// Another program's write: the settings tool opens the file, writes its one
// key and is gone.
void anotherProgramWrites(const std::filesystem::path& folder, std::string_view key, PlistValue value) {
    UserDefaults tool("com.brennick.Zel", folder, [](std::string_view) {});
    tool.set(key, std::move(value));
}

PlistDictionary fileOnDisk(const std::filesystem::path& folder) {
    return UserDefaults("com.brennick.Zel", folder, [](std::string_view) {}).persistentDomain();
}

struct Row {
    Row(std::string key, PlistValue value, Place place, std::function<void(RunningProgram&)> does = {},
        PlistDictionary given = {})
        : key(std::move(key)), value(std::move(value)), place(place), does(std::move(does)), given(std::move(given)) {}
    std::string key;
    PlistValue value;
    Place place;
    // What the program does about it, checked after the two samples.
    std::function<void(RunningProgram&)> does;
    // Stored by the program before it starts.
    PlistDictionary given;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.key << " in " << name(row.place); }

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return info.param.key + "_" + std::string(name(info.param.place));
}

// The fans run as the flags say: the controller took the stored value.
auto controllerTakes(bool FanController::Preferences::*flag, bool value) {
    return [flag, value](RunningProgram& p) {
        EXPECT_EQ(p.model().controller().preferences().*flag, value) << "the fans are driven as shown";
    };
}

void samplesEvery5s(RunningProgram& p) {
    // Another two gaps: the interval shown is the one sampled at.
    p.nextSample();
    p.nextSample();
    const auto n = p.sampleTimes.size();
    for (size_t i = n - 2; i < n; ++i) {
        const double gap = rt::toSeconds(p.sampleTimes[i] - p.sampleTimes[i - 1]);
        EXPECT_GE(gap, 5.0);
        EXPECT_LE(gap, 5.5);
    }
}

void modeShownIsMax(RunningProgram& p) {
    EXPECT_EQ(selectedControlMode(p.model()), ControlMode::maximum);
    EXPECT_FALSE(p.model().controller().preferences().useManualInsteadOfMax) << "and Max is what runs";
}

PlistValue integer(std::int64_t value) { return PlistValue(value); }

const std::vector<Row> rows = {
    // The menu-bar readout.
    {"tempUnit", integer(1), Place::tray},
    {"showTempInMenuBar", false, Place::tray},
    {"showFanInMenuBar", false, Place::tray},
    {"menuBarTwoRows", true, Place::tray},
    {"useShorterTitles", true, Place::tray},
    {"showAppIcon", true, Place::tray},
    {"menuBarTempSensorIndex", integer(0), Place::tray},
    // The panel.
    {"tempUnit", integer(1), Place::panel},
    {"useManualInsteadOfMax", false, Place::panel, modeShownIsMax},
    {"linkFanSpeeds", false, Place::panel, controllerTakes(&FanController::Preferences::linkFanSpeeds, false)},
    // The dashboard's pages.
    {"tempUnit", integer(1), Place::overview},
    {"tempUnit", integer(1), Place::temperatures},
    {"useManualInsteadOfMax", false, Place::fans, modeShownIsMax},
    {"linkFanSpeeds", false, Place::fans, controllerTakes(&FanController::Preferences::linkFanSpeeds, false)},
    {"autoBoostPowerAdapterRulesJSON", PlistData{'[', ']'}, Place::rules},
    // The settings window's tabs. The hot keys and the debug output are
    // applied when the program itself changes them; another program's
    // change shows.
    {"tempUnit", integer(1), Place::general},
    {"updateIntervalSecs", integer(5), Place::general, samplesEvery5s},
    {"enableDebugOutput", true, Place::general},
    {"appMode", integer(0), Place::general},
    {"enableShowWindowHotKey", false, Place::general},
    {"enableToggleDropDownMenuHotKey", false, Place::general},
    {"turnOffFanControlForSleep", false, Place::fanControl,
     controllerTakes(&FanController::Preferences::turnOffFanControlForSleep, false)},
    {"useAutoBoostInsteadOfAutoMax", true, Place::fanControl,
     controllerTakes(&FanController::Preferences::useAutoBoostInsteadOfAutoMax, true)},
    {"useManualInsteadOfMax", false, Place::fanControl, modeShownIsMax},
    {"tempUnit", integer(1), Place::menuBar},
    {"showTempInMenuBar", false, Place::menuBar},
    {"showTemp2InMenuBar", false, Place::menuBar},
    {"showFanInMenuBar", false, Place::menuBar},
    {"menuBarTwoRows", true, Place::menuBar},
    {"useShorterTitles", true, Place::menuBar},
    {"showAppIcon", true, Place::menuBar},
    {"menuBarTempSensorIndex", integer(0), Place::menuBar},
    {"menuBarTemp2SensorIndex", integer(0), Place::menuBar},
    {"menuBarFanSensorIndex", integer(2), Place::menuBar},
    {"logToFile", true, Place::logging},
    {"logTemperatures", false, Place::logging, {}, {{"logToFile", true}}},
    {"logFanSpeeds", false, Place::logging, {}, {{"logToFile", true}}},
    {"logAlerts", false, Place::logging, {}, {{"logToFile", true}}},
    {"logDiagnostics", false, Place::logging, {}, {{"logToFile", true}}},
    {"startNewLogFileMode", integer(2), Place::logging, {}, {{"logToFile", true}}},
    {"useISO8601DatesForLogs", false, Place::logging, {}, {{"logToFile", true}}},
};

struct AnotherProgramsChange : ::testing::TestWithParam<Row> {};

TEST_P(AnotherProgramsChange, ShowsWithinTwoSamplesWhereverTheSettingIsShown) {
    const Row& row = GetParam();
    RunningProgram program(row.given);
    program.open(row.place);
    program.nextSample();
    program.nextSample();
    const std::string before = program.shown(row.place);

    anotherProgramWrites(program.folder.path(), row.key, row.value);
    program.nextSample();
    program.nextSample();
    const std::string after = program.shown(row.place);
    EXPECT_NE(after, before) << "another program's change shows within two samples";
    if (row.place != Place::tray) {
        program.reopen(row.place);
        EXPECT_EQ(program.shown(row.place), after) << "the open view shows what a fresh look shows";
    }
    if (row.does) row.does(program);
    EXPECT_EQ(fileOnDisk(program.folder.path()).at(row.key), row.value) << "the program left the change alone";
}

INSTANTIATE_TEST_SUITE_P(KeysTheViewsShow, AnotherProgramsChange, ::testing::ValuesIn(rows), rowName);

// The file removed (or damaged) under the program running in Manual, then
// the settings tool writing one key: holding nothing else, it makes a file
// of that key alone.
TEST(AFileLostAndWrittenAnewByAnotherProgram, KeepsEveryValueTheProgramHeldAndTheModeShownIsTheModeRunning) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> lose;
    };
    const Case cases[] = {
        {"removed", [](const auto& path) { std::filesystem::remove(path); }},
        {"damaged", [](const auto& path) { std::ofstream(path, std::ios::trunc) << "\x01\x02 not a property list"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProgram program({{"tempUnit", integer(1)}});
        const auto folder = program.folder.path();
        program.open(Place::panel);
        ASSERT_EQ(selectedControlMode(program.model()), ControlMode::manual);
        const PlistDictionary held = fileOnDisk(folder);
        ASSERT_EQ(held.at("useManualInsteadOfMax"), PlistValue(true));

        c.lose(program.model().settings().defaults()->path());
        program.nextSample();
        anotherProgramWrites(folder, "updateIntervalSecs", integer(5));
        program.nextSample();
        program.nextSample();

        auto* panel = program.windows->menuPanel();
        EXPECT_EQ(panel->modeSwitcher()->selected(), ControlMode::manual) << "the mode shown is the mode running";
        EXPECT_EQ(program.model().controller().fanControlType(), FanControlType::manual);
        EXPECT_EQ(panel->hottestReading()->text(), QStringLiteral("143°")) << "still in Fahrenheit";
        EXPECT_FALSE(program.store->showSetup());

        PlistDictionary expected = held;
        expected.insert_or_assign("updateIntervalSecs", integer(5));
        // Whatever the samples themselves stored meanwhile is the program's too.
        const PlistDictionary saved = fileOnDisk(folder);
        for (const auto& [key, value] : expected) {
            ASSERT_TRUE(saved.contains(key)) << key << " is saved";
            EXPECT_EQ(saved.at(key), value) << key;
        }

        // The next change saves the whole set again, and a start after it
        // finds the setup done.
        program.store->applyControlMode(ControlMode::maximum);
        AppSettings nextStart(std::make_shared<UserDefaults>("com.brennick.Zel", folder, [](std::string_view) {}));
        EXPECT_TRUE(nextStart.boolValue(settingsKey::setupCompleted));
        EXPECT_EQ(nextStart.tempUnit(), TempUnit::fahrenheit);
        EXPECT_EQ(nextStart.userSetMinRPMs(), (std::vector<int64_t>{2500, 3000}));
        EXPECT_EQ(nextStart.updateIntervalSecs(), 5);
    }
}

}  // namespace

// The settings tabs for the gallery, each alone at the settings window's
// width: the helper's states, the menu bar's layouts with extra indicators
// and a row in mid-drag, the extra indicators' own rows, the alerts with and
// without mail, and logging on and off.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include "FanUI/Views/Gallery.h"
#include "ZelApp/Views/Controls/AppSettingsStore.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/Settings/MenuBarIndicatorRow.h"
#include "ZelApp/Views/Settings/SettingsTabs.h"

using namespace zel;

namespace {

// The same width SettingsWindow's fixed frame gives its tabs, so each state is drawn at the width
// it has in the window.
constexpr int windowWidth = 580;

// Each state gets its own in-memory store seeded with the registered settings, so values set for
// one state never show up in another; the caller parents the store to its tab, which then deletes
// it.
MemorySettingsStore* freshSettings() { return new MemorySettingsStore(registeredSettings()); }

// Reports fixed values chosen per state and ignores every action, so pressing a button in the
// gallery changes nothing on screen.
class GalleryFanControlHost : public FanControlHost {
public:
    GalleryFanControlHost(HelperInstaller::State state, bool operation, bool fans, bool known, bool paused)
        : state_(std::move(state)), operation_(operation), fans_(fans), known_(known), paused_(paused) {}
    HelperInstaller::State helperState() const override { return state_; }
    bool hasFans() const override { return fans_; }
    bool fansKnown() const override { return known_; }
    bool readingsPaused() const override { return paused_; }
    bool helperOperationRunning() const override { return operation_; }
    void setUpFanControl() override {}
    void removeHelper() override {}
    void applyOverrideSettings() override {}
    void copyText(const std::string&) override {}

private:
    HelperInstaller::State state_;
    bool operation_;
    bool fans_;
    bool known_;
    bool paused_;
};

// Public fields let a state's prepare callback change what the host reports before the tab is
// built; by default it has fans, a battery and allowed notifications.
class GalleryAlertsHost : public AlertsHost {
public:
    bool fans = true, battery = true;
    NotificationPermission permission = NotificationPermission::allowed;
    bool hasFans() const override { return fans; }
    bool hasInternalBattery() const override { return battery; }
    NotificationPermission notificationPermission() const override { return permission; }
    void requestAuthorizationIfNeeded() override {}
    void sendTestEmail(const std::string&, const std::string&, TestCompletion) override {}
    // Always reports a stored password, so the tab's background read ends with a filled password
    // field.
    std::optional<std::string> password() const override { return std::string("fixture-secret"); }
    bool setPassword(const std::string&) override { return true; }
    // A fixed list of sounds; a stored sound name outside it shows how the tab handles an unknown
    // choice.
    std::vector<std::string> soundNames() const override { return {"Basso", "Blow", "Glass", "Ping", "Submarine"}; }
    void playSound(const std::string&) override {}
};

// `file` stays empty unless logging() sets it, and choosing a folder always comes back empty, as
// if the dialog were cancelled.
class GalleryLoggingHost : public LoggingHost {
public:
    std::optional<std::filesystem::path> file;
    std::optional<std::filesystem::path> currentFile() override { return file; }
    void setupLogging() override {}
    void reveal() override {}
    void open() override {}
    std::optional<std::filesystem::path> chooseFolder() override { return std::nullopt; }
};

// Fixed sample readings for the menu bar previews; with `fans` false the snapshot has no fans at
// all, so fan readouts have nothing to show.
MenuBarSnapshot sampleMachine(bool fans) {
    MenuBarSnapshot m;
    m.tempEntries = menuBarTempEntries(44.2, 71.6, 58.4, 71.6,
                                       {{"TC0P", "CPU Proximity", SensorCategory::cpu, 63.1},
                                        {"TG0P", "GPU Proximity", SensorCategory::gpu, 49.8}});
    if (fans) m.fans = {{0, "Left Side", 2456}, {1, "Right Side", 2389}};
    return m;
}

// A host that lives as long as the tab it serves: handed to the tab, whose
// child it then becomes.
template <class T>
class Held : public QObject {
public:
    // Forwards every argument to T's constructor, so a host is built in place inside the QObject
    // and never has to be copied or moved.
    template <class... A>
    explicit Held(A&&... args) : value(std::forward<A>(args)...) {}
    // The host is owned by this QObject, so once the Held is parented to a tab, the host is
    // destroyed only when that tab is destroyed and stays valid for as long as the tab holds a
    // reference to it.
    T value;
};

// Returns an object with no parent; the caller must parent it to the tab it serves, or it is never
// deleted.
template <class T, class... A>
Held<T>* hold(A&&... args) {
    return new Held<T>(std::forward<A>(args)...);
}

// `paused`: the machine stopped answering mid-session.
QWidget* fanControl(HelperInstaller::State state, bool operation, bool manual = false, bool fans = true,
                    bool fansKnown = true, bool paused = false) {
    auto* settings = freshSettings();
    // Written before the tab is built, so the store already holds the manual setting when the tab
    // first reads it.
    if (manual) settings->setValue(qs(settingsKey::useManualInsteadOfMax), true);
    auto* host = hold<GalleryFanControlHost>(std::move(state), operation, fans, fansKnown, paused);
    // The tab keeps references to the store and host->value, so both must outlive it; parenting
    // them to the tab below makes them do so.
    auto* tab = new FanControlSettings(*settings, host->value);
    host->setParent(tab);
    settings->setParent(tab);
    return tab;
}

MenuBarSettings* menuBar(bool fans, std::function<void(SettingsStore&)> prepare = {}) {
    auto* settings = freshSettings();
    if (prepare) prepare(*settings);
    // The lambda captures `fans` by value and builds a fresh snapshot on each call, so the tab
    // always sees the same sample.
    auto* tab = new MenuBarSettings(*settings, [fans] { return sampleMachine(fans); });
    settings->setParent(tab);
    return tab;
}

// Adds a temperature indicator, then a fan-speed one, to the JSON list stored under
// menuBarExtraIndicatorsJSON, written through a byte view of the store.
void addExtras(SettingsStore& settings, bool secondOff) {
    SettingsStoreBytes bytes(settings, qs(settingsKey::menuBarExtraIndicatorsJSON));
    MenuBarExtraIndicators extras(bytes);
    extras.add(MenuBarIndicator::Kind::temperature);
    // `auto` makes `fan` a copy, so turning it off changes nothing stored until update() writes it
    // back.
    auto fan = extras.add(MenuBarIndicator::Kind::fanSpeed);
    if (secondOff) {
        fan.isEnabled = false;
        extras.update(fan);
    }
}

QWidget* alerts(std::function<void(SettingsStore&, GalleryAlertsHost&)> prepare = {}) {
    auto* settings = freshSettings();
    auto* host = hold<GalleryAlertsHost>();
    // Runs before the tab is built, so both the store values and the host's fields are in place
    // when the tab reads them.
    if (prepare) prepare(*settings, host->value);
    auto* tab = new AlertSettings(*settings, host->value);
    host->setParent(tab);
    settings->setParent(tab);
    // The stored password is read in the background: drawn as the tab shows
    // it once the answer is in.
    QElapsedTimer reading;
    reading.start();
    // Pumps events in 10 ms slices until the background read ends, giving up after 5000 ms; if the
    // read never ends, the tab is returned still reading.
    while (tab->readingPassword() && reading.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return tab;
}

QWidget* logging(bool on, std::optional<std::filesystem::path> file) {
    auto* settings = freshSettings();
    // Set before the tab is built, so the tab opens with logging on or off.
    settings->setValue(qs(settingsKey::logToFile), on);
    auto* host = hold<GalleryLoggingHost>();
    host->value.file = std::move(file);
    auto* tab = new LoggingSettings(*settings, host->value);
    host->setParent(tab);
    settings->setParent(tab);
    return tab;
}

// Extra indicators' rows, one above the other.
QWidget* indicatorRows(std::vector<MenuBarIndicator> indicators) {
    // Every row draws its sources from the sample with fans, so a row pointing at a fan finds one,
    // while a key that is not among the two sensors sampleMachine passes finds no match.
    auto sources = [](MenuBarIndicator::Kind kind) { return menuBarIndicatorSources(kind, sampleMachine(true)); };
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (const auto& indicator : indicators)
        layout->addWidget(new MenuBarIndicatorRow(Binding<MenuBarIndicator>::state(indicator), [] {}, sources));
    return box;
}

}  // namespace

void registerSettingsTabsGalleryStates(Gallery& gallery) {
    using State = HelperInstaller::State;
    // fanControl's trailing flags run manual, fans, fansKnown, paused; any that are left out keep
    // their defaults of false, true, true, false.
    gallery.add("settings-fan-control/not-registered", [] { return fanControl(State::notRegistered(), false); },
                windowWidth);
    // Adds the manual setting (true) to a helper waiting for approval.
    gallery.add("settings-fan-control/requires-approval",
                [] { return fanControl(State::requiresApproval(), false, true); }, windowWidth);
    gallery.add("settings-fan-control/running", [] { return fanControl(State::running(4), false); }, windowWidth);
    gallery.add("settings-fan-control/another-account",
                [] { return fanControl(State::notRegistered(false), false); }, windowWidth);
    gallery.add("settings-fan-control/ready-for-another-account",
                [] { return fanControl(State::running(4, false), false); }, windowWidth);
    gallery.add("settings-fan-control/helper-waiting-for-the-machine",
                [] { return fanControl(State::running(4, HelperFanAccess{false, false}), false); }, windowWidth);
    // `operation` is true here, so the tab draws a helper operation in progress on top of a failed
    // state that carries a message.
    gallery.add("settings-fan-control/removing",
                [] { return fanControl(State::failed("Removing the fan helper…"), true); }, windowWidth);
    // Passes fans false but leaves fansKnown at its default of true: the machine is known to have
    // no fans.
    gallery.add("settings-fan-control/no-fans", [] { return fanControl(State::notRegistered(), false, false, false); },
                windowWidth);
    // Passes fans false and fansKnown false: the tab does not yet know whether there are fans.
    gallery.add("settings-fan-control/machine-not-answering",
                [] { return fanControl(State::notRegistered(), false, false, false, false); }, windowWidth);
    gallery.add("settings-fan-control/machine-not-answering-running",
                [] { return fanControl(State::running(4), false, false, false, false); }, windowWidth);
    // Passes fans true, fansKnown true and paused true: the fans are known, but readings have
    // stopped.
    gallery.add("settings-fan-control/readings-paused-running",
                [] { return fanControl(State::running(4), false, false, true, true, true); }, windowWidth);
    gallery.add("settings-fan-control/readings-paused-not-registered",
                [] { return fanControl(State::notRegistered(), false, false, true, true, true); }, windowWidth);

    gallery.add("settings-menu-bar/default", [] { return menuBar(true); }, windowWidth);
    // Two rows, the app icon and two extra indicators, the second of them turned off by addExtras.
    gallery.add("settings-menu-bar/two-rows-with-extras", [] {
        return menuBar(true, [](SettingsStore& s) {
            s.setValue(qs(settingsKey::menuBarTwoRows), true);
            s.setValue(qs(settingsKey::showAppIcon), true);
            addExtras(s, true);
        });
    }, windowWidth);
    // With no fans and both temperature items hidden, the menu bar has nothing to show.
    gallery.add("settings-menu-bar/nothing-visible-no-fans", [] {
        return menuBar(false, [](SettingsStore& s) {
            s.setValue(qs(settingsKey::showTempInMenuBar), false);
            s.setValue(qs(settingsKey::showTemp2InMenuBar), false);
            s.setValue(qs(settingsKey::useShorterTitles), true);
        });
    }, windowWidth);
    gallery.add("settings-menu-bar/mid-drag", [] {
        // Both extra indicators are enabled here, so every row takes part in the drag.
        auto* tab = menuBar(true, [](SettingsStore& s) { addExtras(s, false); });
        // Far enough to pass the next row at every text size, so the state
        // shows where the row would land.
        tab->dragChanged("secondTemperature", QPointF(22, 90));
        // Returned as QWidget*, like the other states' factories.
        return static_cast<QWidget*>(tab);
    }, windowWidth);
    // Drawn 680 wide rather than at the window's width; Uuid::random() gives the rows new ids on
    // each build.
    gallery.add("menubar/indicator-rows", [] {
        return indicatorRows({{Uuid::random(), MenuBarIndicator::Kind::temperature, "sensor:TC0P", true},
                              {Uuid::random(), MenuBarIndicator::Kind::fanSpeed, "fan:1", false},
                              {Uuid::random(), MenuBarIndicator::Kind::temperature, "sensor:GONE", true}});
    }, 680);

    gallery.add("settings-alerts/default", [] { return alerts(); }, windowWidth);
    // Combines email alerts, a CPU limit and a different temperature unit with denied notification
    // permission.
    gallery.add("settings-alerts/email-fahrenheit-denied", [] {
        return alerts([](SettingsStore& s, GalleryAlertsHost& host) {
            s.setValue(qs(settingsKey::useEmailNotifications), true);
            s.setValue(qs(settingsKey::tempUnit), 1);
            s.setValue(qs(settingsKey::showHighestCPUAlerts), true);
            s.setValue(qs(settingsKey::limitForHighestCPU), 90);
            s.setValue(qs(settingsKey::emailSendTo), QStringLiteral("ops@example.com, oncall@example.com"));
            s.setValue(qs(settingsKey::emailOutgoingServer), QStringLiteral("smtp.example.com"));
            s.setValue(qs(settingsKey::emailUsername), QStringLiteral("alerts@example.com"));
            host.permission = NotificationPermission::denied;
        });
    }, windowWidth);
    // Stores a limit of 0 and a sound name missing from the host's list, on a machine the host
    // reports as having neither fans nor a battery.
    gallery.add("settings-alerts/no-fans-no-battery-odd-limit", [] {
        return alerts([](SettingsStore& s, GalleryAlertsHost& host) {
            s.setValue(qs(settingsKey::limitForSpecificArea), 0);
            s.setValue(qs(settingsKey::soundForNotifications), QStringLiteral("Missing"));
            host.fans = false;
            host.battery = false;
        });
    }, windowWidth);

    // With logging off and no current file.
    gallery.add("settings-logging/off", [] { return logging(false, std::nullopt); }, windowWidth);
    // With logging on and a current log file, so the tab has a file path to draw.
    gallery.add("settings-logging/on", [] {
        return logging(true, std::filesystem::path(
                                 "/home/ada/Documents/Logs/Zel Log 6F9619FF-8B86-D011-B42D-00C04FC964FF.csv"));
    }, windowWidth);
}

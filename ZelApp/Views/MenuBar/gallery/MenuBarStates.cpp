// The menu bar's views for the gallery: readout variants, the mode switcher
// in every mode, fan tiles with none, one and two fans, sensor lines and the
// linked-speeds toggle.
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <cmath>
#include <functional>
#include <QVBoxLayout>

#include "FanUI/Views/ProfileEditor.h"
#include "FanUI/Views/ProfilePicker.h"
#include "FanUI/Views/Gallery.h"
#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Controls/LinkedFanSpeedsToggle.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Core/Store/AppModel.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/MenuBar/MenuBarViews.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"
#include "ZelApp/Views/MenuBar/TrayModeItems.h"
#include "ZelApp/Views/Setup/FanAccessNoticeView.h"

using namespace zel;

namespace {

// The gallery only looks: actions go nowhere.
NoCoolingControls& controls() {
    static NoCoolingControls none;
    return none;
}

SettingsStore& settings() {
    static auto* store = new MemorySettingsStore({{qs(settingsKey::linkFanSpeeds), true}});
    return *store;
}

MenuBarSnapshot sampleMachine(int fans) {
    MenuBarSnapshot m;
    m.tempEntries = menuBarTempEntries(44.2, 71.6, 58.4, 71.6,
                                       {{"TC0P", "CPU Proximity", SensorCategory::cpu, 63.1},
                                        {"TG0P", "GPU Proximity", SensorCategory::gpu, 49.8}});
    if (fans > 0) m.fans.push_back({0, "Left Side", 2456});
    if (fans > 1) m.fans.push_back({1, "Right Side", 2389});
    return m;
}

MenuBarReadoutContent readout(MenuBarReadoutSettings s, bool update = false, int fans = 2,
                              std::vector<MenuBarIndicator> extras = {}) {
    MemoryBytes order;
    return makeMenuBarReadoutContent(s, sampleMachine(fans), extras, MenuBarIndicatorOrder(order), update);
}

QWidget* column(std::vector<QWidget*> children, int spacing = 10) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children) layout->addWidget(child);
    return box;
}

TextView* caption(const QString& text) {
    auto* t = new TextView(text, TextStyle::caption);
    t->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    return t;
}

// A readout on a strip the height of a menu bar, its caption beside it.
QWidget* readoutRow(const QString& title, const MenuBarReadoutContent& content) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* view = new MenuBarReadoutView;
    view->setContent(content);
    layout->addWidget(view, 0, Qt::AlignVCenter);
    layout->addWidget(caption(title), 1, Qt::AlignVCenter);
    return row;
}

QWidget* readoutVariants() {
    MenuBarReadoutSettings defaults;
    auto logo = defaults;
    logo.showLogo = true;
    auto noUnits = logo;
    noUnits.hideUnits = true;
    auto two = defaults;
    two.twoRows = true;
    auto twoLogo = logo;
    twoLogo.twoRows = true;
    MenuBarReadoutSettings none;
    none.showTemperature = none.showSecondTemperature = none.showFanSpeed = false;
    auto fanOnly = none;
    fanOnly.showFanSpeed = true;
    fanOnly.fanIndex = 2;
    auto unavailable = defaults;
    unavailable.temperatureIndex = 40;
    const std::vector<MenuBarIndicator> extras{
        {Uuid::random(), MenuBarIndicator::Kind::temperature, "sensor:TG0P", true},
        {Uuid::random(), MenuBarIndicator::Kind::fanSpeed, "fan:1", true}};
    return column({readoutRow(QStringLiteral("defaults"), readout(defaults)),
                   readoutRow(QStringLiteral("logo"), readout(logo)),
                   readoutRow(QStringLiteral("logo, no units"), readout(noUnits)),
                   readoutRow(QStringLiteral("two rows"), readout(two)),
                   readoutRow(QStringLiteral("two rows, logo, update"), readout(twoLogo, true)),
                   readoutRow(QStringLiteral("two extras, two rows"), readout(two, false, 2, extras)),
                   readoutRow(QStringLiteral("logo only"), readout(none)),
                   readoutRow(QStringLiteral("logo only, update"), readout(none, true)),
                   readoutRow(QStringLiteral("one fan"), readout(fanOnly)),
                   readoutRow(QStringLiteral("missing sensor, no fans"), readout(unavailable, false, 0))},
                  8);
}

// The readout in square tray slots of 22 pixels, on a light and on a dark
// tray, in the ink of a light and of a dark desktop: each at its size and
// twice enlarged, pixel for pixel.
class SquareSlotStrip : public QWidget {
    static constexpr int cell = 22 * 2 + 24 + 6;

public:
    SquareSlotStrip() { setFixedSize(8 + 8 * cell, 4 * (22 * 2 + 12) + 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        using Kind = MenuBarReadoutContent::Reading::Kind;
        // As the tray draws them: a fan speed in its short form, the update
        // dot in a corner.
        std::vector<MenuBarReadoutContent> contents(8);
        contents[0].readings = {{Kind::temperature, "48", "x"}};
        contents[1].readings = {{Kind::temperature, "105", "x"}};
        contents[2].readings = {{Kind::fanSpeed, "2456", "x"}};
        contents[3].readings = {{Kind::temperature, "--", "x"}};
        contents[4].readings = {{Kind::temperature, "48", "x"}};
        contents[4].updateAvailable = true;
        contents[5].readings = {{Kind::fanSpeed, "2456", "x"}};
        contents[5].updateAvailable = true;
        contents[6].readings = {{Kind::fanSpeed, "850", "x"}};
        contents[6].updateAvailable = true;
        contents[7].readings = {{Kind::temperature, "48", "x"}};
        contents[7].showUnits = false;
        contents[7].updateAvailable = true;
        QPainter p(this);
        const struct {
            QColor tray, ink;
        } rows[] = {{QColor(0xf2, 0xf2, 0xf2), Qt::black},
                    {QColor(0x2b, 0x2b, 0x2b), Qt::black},
                    {QColor(0x2b, 0x2b, 0x2b), Qt::white},
                    {QColor(0xf2, 0xf2, 0xf2), Qt::white}};
        int y = 4;
        for (const auto& row : rows) {
            p.fillRect(QRect(0, y - 4, width(), 22 * 2 + 12), row.tray);
            int x = 8;
            for (const auto& content : contents) {
                const QImage image = renderTrayReadout(content, row.ink, QSize(22, 22), 1.0);
                p.drawImage(QPoint(x, y + 11), image);
                p.drawImage(QRect(x + 24, y, 44, 44), image);
                x += cell;
            }
            y += 22 * 2 + 12;
        }
    }
};

// The square form at the sizes a status-notifier host is offered, 16 to 64
// pixels, each at its own size on a light and on a dark bar.
class SquareSizesStrip : public QWidget {
public:
    SquareSizesStrip() { setFixedSize(8 + (16 + 22 + 24 + 32 + 48 + 64) + 6 * 8, 4 * (64 + 16) + 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        using Kind = MenuBarReadoutContent::Reading::Kind;
        MenuBarReadoutContent temperatureFirst;
        temperatureFirst.readings = {{Kind::temperature, "61", "x"}, {Kind::fanSpeed, "2400", "x"}};
        MenuBarReadoutContent fanFirst;
        fanFirst.readings = {{Kind::fanSpeed, "2400", "x"}, {Kind::temperature, "61", "x"}};
        fanFirst.updateAvailable = true;
        QPainter p(this);
        const struct {
            QColor tray, ink;
            const MenuBarReadoutContent& content;
        } rows[] = {{QColor(0xf2, 0xf2, 0xf2), Qt::black, temperatureFirst},
                    {QColor(0x2b, 0x2b, 0x2b), Qt::white, temperatureFirst},
                    {QColor(0xf2, 0xf2, 0xf2), Qt::black, fanFirst},
                    {QColor(0x2b, 0x2b, 0x2b), Qt::white, fanFirst}};
        int y = 4;
        for (const auto& row : rows) {
            const MenuBarReadoutContent& content = row.content;
            p.fillRect(QRect(0, y - 4, width(), 64 + 16), row.tray);
            int x = 8;
            for (const int side : {16, 22, 24, 32, 48, 64}) {
                p.drawImage(QPoint(x, y + 4 + (64 - side) / 2),
                            renderTrayReadout(content, row.ink, QSize(side, side), 1.0));
                x += side + 8;
            }
            y += 64 + 16;
        }
    }
};

// The readout live and paused, one above the other, in a square slot (at
// its size and twice enlarged) and in a wide one, on a light and a dark
// tray; under them what the paused one's tooltip and spoken name say.
// A light and a dark tray, each `height` high across `strip`, with the ink
// a readout takes on it: `draw` fills in each, from its top `y`.
void onEachTray(QPainter& p, const QWidget& strip, int height,
                const std::function<void(const QColor& ink, int y)>& draw) {
    const struct {
        QColor tray, ink;
    } rows[] = {{QColor(0xf2, 0xf2, 0xf2), Qt::black}, {QColor(0x2b, 0x2b, 0x2b), Qt::white}};
    int y = 0;
    for (const auto& row : rows) {
        p.fillRect(QRect(0, y, strip.width(), height), row.tray);
        draw(row.ink, y);
        y += height;
    }
}

QWidget* pausedReadouts() {
    class Strip : public QWidget {
    public:
        explicit Strip(MenuBarReadoutContent content) : content_(std::move(content)) {
            setFixedSize(8 + 22 + 8 + 44 + 16 + 150 + 8, 2 * (44 + 12));
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            onEachTray(p, *this, 44 + 12, [&](const QColor& ink, int y) {
                const QImage square = renderTrayReadout(content_, ink, QSize(22, 22), 1.0);
                p.drawImage(QPoint(8, y + 17), square);
                p.drawImage(QRect(8 + 22 + 8, y + 6, 44, 44), square);
                p.drawImage(QPoint(8 + 22 + 8 + 44 + 16, y + 17), renderTrayReadout(content_, ink, QSize(150, 22), 1.0));
            });
        }

    private:
        MenuBarReadoutContent content_;
    };
    const auto live = readout(MenuBarReadoutSettings{});
    auto paused = live;
    paused.pausedNotice = std::string(AppModel::readingsPausedText);
    auto* tip = caption(QString::fromStdString(paused.toolTip()));
    tip->setLineLimit(0);
    return column({caption(QStringLiteral("live")), new Strip(live), caption(QStringLiteral("paused")),
                   new Strip(paused), readoutRow(QStringLiteral("paused, in a window"), paused), tip});
}

// A tray 24 pixels high at a scale of 1.75 gives its icon a slot of 39 × 22
// pixels: the readout drawn for it, live and paused, at its pixels and four
// times enlarged, on a light and a dark tray.
QWidget* shortSlotReadouts() {
    class Strip : public QWidget {
    public:
        Strip() { setFixedSize(8 + 39 + 16 + 39 * 4 + 16 + 39 + 16 + 39 * 4 + 8, 2 * (22 * 4 + 12)); }

    protected:
        void paintEvent(QPaintEvent*) override {
            constexpr double scale = 1.75;
            // The slot in points, as the icon engine is asked to paint it.
            const QSize slot(static_cast<int>(std::lround(39 / scale)), static_cast<int>(std::lround(22 / scale)));
            const auto live = readout(MenuBarReadoutSettings{});
            auto stopped = live;
            stopped.pausedNotice = std::string(AppModel::readingsPausedText);
            const MenuBarReadoutContent& paused = stopped;
            QPainter p(this);
            onEachTray(p, *this, 22 * 4 + 12, [&](const QColor& ink, int y) {
                int x = 8;
                for (const MenuBarReadoutContent* content : {&live, &paused}) {
                    QImage image = renderTrayReadout(*content, ink, slot, scale);
                    image.setDevicePixelRatio(1);
                    p.drawImage(QPoint(x, y + 6 + (22 * 4 - image.height()) / 2), image);
                    p.drawImage(QRect(x + 39 + 16, y + 6, image.width() * 4, image.height() * 4), image);
                    x += 39 + 16 + 39 * 4 + 16;
                }
            });
        }
    };
    return column({caption(QStringLiteral("39 × 22 pixels at 1.75: live, then paused")), new Strip});
}

// The tray icon's menu as the program builds it: the windows, the modes,
// Quit; `reason` set, the modes take no click and say why under them.
QWidget* trayMenu(ControlMode checked, const std::string& reason) {
    auto* menu = new QMenu;
    // Drawn in the page, not as a pop-up of its own.
    menu->setWindowFlags(Qt::Widget);
    menu->addAction(qs(MenuPanelRules::trayOpenDashboardTitle));
    menu->addAction(qs(MenuPanelRules::traySettingsTitle));
    menu->addSeparator();
    auto* items = new TrayModeItems(*menu);
    menu->addSeparator();
    menu->addAction(qs(MenuPanelRules::quitTitle));
    items->show({.hasFans = true, .checked = checked, .unavailableReason = reason});
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(menu, 0, Qt::AlignLeft | Qt::AlignTop);
    return box;
}

ControlMode modeNamed(int i) { return modeChoices[static_cast<std::size_t>(i)].mode; }

FanTileState tile(int index, std::int64_t rpm, std::int64_t target) {
    return {FanNumber(index), index == 0 ? "Left Side" : "Right Side", FanRPM(rpm), FanRPM(1200), FanRPM(6000),
            FanRPM(target)};
}

// The fan column as the panel holds it: 136 points wide beside the header.
QWidget* fanColumn(int fans, bool sliders) {
    std::vector<QWidget*> tiles;
    if (fans > 0) tiles.push_back(new FanTile(controls(), tile(0, 2456, 2400), sliders));
    if (fans > 1) tiles.push_back(new FanTile(controls(), tile(1, 2389, 3100), sliders));
    auto* fanBox = column(tiles, 10);
    fanBox->setFixedWidth(136);
    auto* header = new FanCard(nullptr, temperaturePalette(71.6), 18);
    header->contentLayout()->addWidget(caption(QStringLiteral("Hottest")));
    header->contentLayout()->addWidget(new TextView(QStringLiteral("72°"), TextStyle::largeTitle));
    header->contentLayout()->addWidget(caption(QStringLiteral("CPU Proximity")));
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(header, 1);
    if (fans > 0) layout->addWidget(fanBox, 0);
    return row;
}

QWidget* sensorCard(bool all) {
    auto* card = new FanCard(nullptr, std::nullopt, 18);
    card->contentLayout()->setSpacing(8);
    if (all) {
        card->contentLayout()->addWidget(new SensorLine(QStringLiteral("CPU Proximity"), 63.1, 78.4, TempUnit::celsius));
        card->contentLayout()->addWidget(new SensorLine(QStringLiteral("CPU Performance Core 1 with a long name"),
                                                        71.6, 71.6, TempUnit::celsius));
        card->contentLayout()->addWidget(new SensorLine(QStringLiteral("GPU Proximity"), 49.8, 55, TempUnit::celsius));
        card->contentLayout()->addWidget(new SensorLine(QStringLiteral("Battery"), 0, 0, TempUnit::celsius));
    } else {
        card->contentLayout()->addWidget(new GroupLine(SensorCategory::Group::cpu, 71.6, TempUnit::celsius));
        card->contentLayout()->addWidget(new GroupLine(SensorCategory::Group::gpu, 49.8, TempUnit::celsius));
        card->contentLayout()->addWidget(new GroupLine(SensorCategory::Group::battery, 31.2, TempUnit::fahrenheit));
        card->contentLayout()->addWidget(new GroupLine(SensorCategory::Group::hardDrive, 96, TempUnit::celsius));
        card->contentLayout()->addWidget(new GroupLine(SensorCategory::Group::palmRest, 160, TempUnit::celsius));
    }
    return card;
}

}  // namespace

// A sample machine as the panel reads it from the store.
MenuPanelState sampleMenuPanelState(int fans, ControlMode mode, bool helperRunning = true) {
    MenuPanelState s;
    s.hottest = 71.6;
    s.hottestName = "CPU Performance Core 4";
    s.averageCPU = 63.4;
    s.averageComputer = 47.9;
    if (fans > 0) s.fans.push_back(tile(0, 2456, 2400));
    if (fans > 1) s.fans.push_back(tile(1, 2389, 3100));
    s.selectedMode = mode;
    s.showsSliders = mode == ControlMode::manual;
    s.helperRunning = helperRunning;
    s.groups = {{SensorCategory::Group::cpu, 71.6},
                {SensorCategory::Group::gpu, 49.8},
                {SensorCategory::Group::battery, 31.2},
                {SensorCategory::Group::hardDrive, 38.5}};
    s.sensors = {{"TC0P", "CPU Proximity", 63.1, 78.4},
                 {"Tp09", "CPU Performance Core 4", 71.6, 71.6},
                 {"TG0P", "GPU Proximity", 49.8, 55},
                 {"TB0T", "Battery", 31.2, 33}};
    s.canCheckForUpdates = true;
    s.checkForUpdatesHelp = "Check for a signed update";
    return s;
}

namespace {
QWidget* panel(const MenuPanelState& state, bool allSensors = false) {
    auto* p = new MenuPanel(controls(), settings(), {});
    p->setState(state);
    // The profile menu as the dashboard makes it: the shared picker.
    p->setProfileMenu(new FanProfilePicker(ControlSettings{}, true, true, [](std::optional<FanProfile>) {}));
    p->setShowsAllSensors(allSensors);
    return p;
}
}  // namespace

void registerMenuBarGalleryStates(Gallery& g) {
    g.add(QStringLiteral("menubar/panel-no-fans"), [] { return panel(sampleMenuPanelState(0, ControlMode::automatic)); });
    // As the program shows it on a computer without fans and so without a
    // running helper: the access notice it holds has nothing to say.
    g.add(QStringLiteral("menubar/panel-no-fans-quiet-notice"), [] {
        auto* p = static_cast<MenuPanel*>(panel(sampleMenuPanelState(0, ControlMode::automatic, false)));
        auto* notice = new QWidget;
        notice->hide();
        p->setAccessNotice(notice);
        return p;
    });
    for (int fans : {1, 2}) {
        for (int i = 0; i < 4; ++i) {
            const QString name = QString::fromUtf8(modeChoices[static_cast<std::size_t>(i)].title.data()).toLower();
            g.add(QStringLiteral("menubar/panel-%1-fan%2-%3").arg(fans).arg(fans > 1 ? "s" : "").arg(name),
                  [fans, i] { return panel(sampleMenuPanelState(fans, modeNamed(i))); });
        }
    }
    g.add(QStringLiteral("menubar/panel-all-sensors-update"), [] {
        auto s = sampleMenuPanelState(2, ControlMode::rules);
        s.update = MenuPanelState::UpdateNotice{"Veltrix 2.4 is ready. It installs only when you choose.", true};
        for (int i = 0; i < 14; ++i)
            s.sensors.push_back({"T" + std::to_string(i), "Sensor " + std::to_string(i), 40.0 + i * 3, 60});
        return panel(s, true);
    });
    // On a screen that leaves it 700 points: the middle scrolls between the
    // header row and the footer.
    g.add(QStringLiteral("menubar/panel-short-screen"), [] {
        auto s = sampleMenuPanelState(2, ControlMode::manual);
        s.update = MenuPanelState::UpdateNotice{"Veltrix 2.4 is ready. It installs only when you choose.", true};
        auto* p = static_cast<MenuPanel*>(panel(s, true));
        p->setHeightLimit(700);
        return p;
    });
    // Another account, not at the Mac: the modes shown, taking no click, and
    // the access notice saying why, with no helper (this account may not set
    // it up) and with one running for the user at the Mac.
    for (const bool running : {false, true}) {
        g.add(running ? QStringLiteral("menubar/panel-2-fans-ready-for-another-account")
                      : QStringLiteral("menubar/panel-2-fans-another-account"),
              [running] {
                  auto s = sampleMenuPanelState(2, ControlMode::automatic, running);
                  s.onlyWatches = true;
                  auto* p = static_cast<MenuPanel*>(panel(s));
                  auto* slot = new QWidget;
                  auto* stack = new QVBoxLayout(slot);
                  stack->setContentsMargins(0, 0, 0, 0);
                  auto* notice = new FanAccessNoticeView(stack, 0, nullptr, {});
                  notice->setFacts({.helperRunning = running,
                                    .hasFans = true,
                                    .helperOnlyByOthers = !running,
                                    .helperForAnotherAccount = running});
                  p->setAccessNotice(slot);
                  p->setState(s);
                  return p;
              });
    }
    // The machine stopped answering: the last readings, and why they stay.
    g.add(QStringLiteral("menubar/panel-2-fans-paused"), [] {
        auto s = sampleMenuPanelState(2, ControlMode::automatic);
        s.readingsPaused = true;
        return panel(s);
    });
    g.add(QStringLiteral("menubar/panel-1-fan-manual-paused"), [] {
        auto s = sampleMenuPanelState(1, ControlMode::manual);
        s.readingsPaused = true;
        return panel(s);
    });
    // A helper restarted while the machine stalled, still learning it: Max
    // is the mode held (the fans wait), with why no mode takes a click.
    g.add(QStringLiteral("menubar/panel-2-fans-max-helper-learning-the-machine"), [] {
        auto s = sampleMenuPanelState(2, ControlMode::maximum);
        s.readingsPaused = true;
        s.helperLearnsMachine = true;
        return panel(s);
    });
    g.add(QStringLiteral("menubar/panel-unavailable-readings"), [] {
        auto s = sampleMenuPanelState(1, ControlMode::automatic, false);
        s.hottest = 0;
        s.averageCPU = std::nan("");
        s.hottestName.clear();
        s.groups.clear();
        s.sensors.clear();
        return panel(s);
    });
    g.add(QStringLiteral("menubar/readout-variants"), readoutVariants);
    g.add(QStringLiteral("menubar/readout-square-slots"), [] { return new SquareSlotStrip; });
    g.add(QStringLiteral("menubar/readout-square-sizes"), [] { return new SquareSizesStrip; });
    g.add(QStringLiteral("menubar/readout-paused"), pausedReadouts);
    g.add(QStringLiteral("menubar/readout-short-slot-at-1.75"), shortSlotReadouts, 0);
    // The tray menu agrees with the panel: the mode held, none to pick, and why.
    g.add(QStringLiteral("menubar/tray-menu-max-helper-learning-the-machine"),
          [] { return trayMenu(ControlMode::maximum, machineNotAnsweringModeReason()); }, 0);
    g.add(QStringLiteral("menubar/tray-menu-another-account"), [] {
        return trayMenu(ControlMode::automatic,
                        modeSwitcherUnavailableReason({.hasFans = true, .onlyWatches = true}));
    }, 0);
    for (int i = 0; i < 4; ++i) {
        const QString name = QString::fromUtf8(modeChoices[static_cast<std::size_t>(i)].title.data()).toLower();
        g.add(QStringLiteral("menubar/mode-switcher-") + name, [i] {
            auto* s = new ModeSwitcher(controls());
            s->setSelected(modeNamed(i));
            return s;
        }, 352);
    }
    g.add(QStringLiteral("menubar/mode-switcher-without-fans"), [] {
        auto* s = new ModeSwitcher(controls());
        s->setUnavailableReason(qs(modeSwitcherWithoutFans));
        return s;
    }, 352);
    g.add(QStringLiteral("menubar/fans-none"), [] { return fanColumn(0, false); }, 352);
    g.add(QStringLiteral("menubar/fans-one"), [] { return fanColumn(1, false); }, 352);
    g.add(QStringLiteral("menubar/fans-two"), [] { return fanColumn(2, false); }, 352);
    g.add(QStringLiteral("menubar/fans-two-manual"), [] {
        return column({fanColumn(2, true), new LinkedFanSpeedsToggle(settings(), controls())}, 12);
    }, 352);
    g.add(QStringLiteral("menubar/sensor-groups"), [] { return sensorCard(false); }, 352);
    g.add(QStringLiteral("menubar/sensor-lines"), [] { return sensorCard(true); }, 352);
}

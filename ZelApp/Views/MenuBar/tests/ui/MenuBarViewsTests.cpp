// The menu bar's views on the offscreen platform: the readout drawn with
// real fonts, clicks and drags through QTest reaching a recording store,
// refreshes in place while the user holds a control.
#include <gtest/gtest.h>
#include <tuple>
#include <random>
#include <map>

#include <QAccessible>

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QToolButton>

#include <cmath>

#include "FanUI/Views/Gallery.h"
#include "FanUI/Views/ProfilePicker.h"
#include "ZelApp/Views/Controls/AppSettingsStore.h"
#include "ZelApp/Views/Controls/LinkedFanSpeedsToggle.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Core/Store/AppModel.h"
#include "ZelApp/Views/Controls/ReadingsPausedNotice.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/MenuBar/MenuBarViews.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"
#include "FanUI/tests/support/OffscreenApplication.h"

void registerMenuBarGalleryStates(zel::Gallery& gallery);
zel::MenuPanelState sampleMenuPanelState(int fans, zel::ControlMode mode, bool helperRunning);

using namespace zel;
using zel::testing::app;

namespace {

// Stands in for the store: records what the views ask for.
class RecordingControls : public CoolingControls {
public:
    void selectControlMode(ControlMode mode) override { modes.push_back(mode); }
    void setManualRPM(FanNumber fan, FanRPM target) override { targets.emplace_back(target.value, fan.value); }
    void applyOverrideSettings() override { ++overrides; }

    std::vector<ControlMode> modes;
    std::vector<std::pair<std::int64_t, std::int64_t>> targets;
    int overrides = 0;
};

class MenuBarViews : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    static void show(QWidget* w, int width = 352) {
        ViewEnvironment::apply(w, ViewEnvironment{});
        grabWidget(w, width, 1.0);
    }
};

MenuBarReadoutContent readings(std::vector<MenuBarReadoutContent::Reading::Kind> kinds) {
    MenuBarReadoutContent c;
    for (auto k : kinds) c.readings.push_back({k, "48", "x"});
    return c;
}

}  // namespace

TEST_F(MenuBarViews, ReadoutImageHasTheLayoutsSizeAndDrawsInInk) {
    using Kind = MenuBarReadoutContent::Reading::Kind;
    struct Case {
        const char* name;
        MenuBarReadoutContent content;
    };
    auto logoOnlyUpdate = MenuBarReadoutContent{};
    logoOnlyUpdate.updateAvailable = true;
    auto twoRows = readings({Kind::temperature, Kind::fanSpeed, Kind::temperature});
    twoRows.twoRows = true;
    twoRows.updateAvailable = true;
    auto noUnits = readings({Kind::temperature, Kind::fanSpeed});
    noUnits.showUnits = false;
    const std::vector<Case> cases{{"logo only", MenuBarReadoutContent{}},
                                  {"logo only with the dot", logoOnlyUpdate},
                                  {"two rows", twoRows},
                                  {"no units", noUnits}};
    for (const auto& c : cases) {
        const auto layout = layoutMenuBarReadout(c.content, QtReadoutFontMetrics());
        const QImage image = renderMenuBarReadout(c.content, Qt::red, 2.0);
        EXPECT_EQ(image.width(), static_cast<int>(std::ceil(layout.width * 2))) << c.name;
        EXPECT_EQ(image.height(), static_cast<int>(layout.height * 2)) << c.name;
        if (layout.updateDot) {
            // The dot's centre, counted from the top in pixels.
            const QPoint centre(static_cast<int>((layout.updateDot->x + 2.5) * 2),
                                static_cast<int>((layout.height - layout.updateDot->y - 2.5) * 2));
            EXPECT_EQ(image.pixelColor(centre).rgb(), QColor(Qt::red).rgb()) << c.name;
        }
    }
    EXPECT_EQ(layoutMenuBarReadout(MenuBarReadoutContent{}, QtReadoutFontMetrics()).width, 16);

    // Units cost width: each column narrower by its suffix.
    auto units = noUnits;
    units.showUnits = true;
    const QtReadoutFontMetrics metrics;
    EXPECT_EQ(layoutMenuBarReadout(units, metrics).width - layoutMenuBarReadout(noUnits, metrics).width,
              suffixWidth(units, Kind::temperature, metrics) + suffixWidth(units, Kind::fanSpeed, metrics));
    EXPECT_GT(suffixWidth(units, Kind::fanSpeed, metrics), 2);
}

TEST_F(MenuBarViews, TheTrayIconAndThePreviewSpeakTheReadout) {
    MenuBarReadoutContent c;
    c.readings = {{MenuBarReadoutContent::Reading::Kind::temperature, "52", "Highest: 52°C"}};
    c.updateAvailable = true;

    QSystemTrayIcon tray;
    showReadout(tray, c, Qt::white);
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Veltrix\nHighest: 52°C\nUpdate available"));
    EXPECT_FALSE(tray.icon().isNull());
    // The whole readout at its own size, for the wide slot's proportions.
    const QImage image = renderMenuBarReadout(c, Qt::white, 1.0);
    // A square asked of it, as a picture or drawn into a slot, at any size:
    // the one reading at that size (beside the update dot: at least 40 %
    // of the height), not the whole readout shrunk into it.
    const auto inkedRows = [](const QImage& picture) {
        int first = -1, last = -1;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) > 150) {
                    if (first < 0) first = y;
                    last = y;
                }
        return first < 0 ? 0 : last - first + 1;
    };
    for (const int side : {16, 22, 64}) {
        const QSize slot(side, side);
        EXPECT_EQ(tray.icon().actualSize(slot), slot) << side;
        const QImage picture = tray.icon().pixmap(slot).toImage();
        EXPECT_EQ(picture.size(), slot) << side;
        EXPECT_GE(inkedRows(picture) * 5, side * 2) << side;
        QImage drawn(slot, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        {
            QPainter p(&drawn);
            tray.icon().paint(&p, QRect(QPoint(0, 0), slot));
        }
        EXPECT_GE(inkedRows(drawn) * 5, side * 2) << side;
    }
    // A wide slot: the readout in its proportions, in the middle, not
    // stretched to the slot.
    QImage wide(QSize(200, 24), QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::transparent);
    {
        QPainter p(&wide);
        tray.icon().paint(&p, QRect(0, 0, 200, 24));
    }
    int first = -1, last = -1;
    for (int x = 0; x < wide.width(); ++x)
        for (int y = 0; y < wide.height(); ++y)
            if (qAlpha(wide.pixel(x, y)) > 0) {
                if (first < 0) first = x;
                last = x;
            }
    ASSERT_GE(first, 0);
    EXPECT_GE(first, 2);
    EXPECT_LE(last, 197);
    EXPECT_GT(first, 40) << "centred, not at the start";
    EXPECT_LE(last - first + 1, image.width() * 24 / image.height() + 1) << "in its proportions";

    MenuBarReadoutView view;
    view.setContent(c);
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Veltrix, Highest: 52°C, Update available"));
    EXPECT_EQ(view.toolTip(), tray.toolTip());
    const auto layout = layoutMenuBarReadout(c, QtReadoutFontMetrics());
    EXPECT_EQ(view.sizeHint(), QSize(static_cast<int>(std::ceil(layout.width)), 18));
}

namespace {

// The box of the pixels drawn in `ink`, counted from the image's edges.
struct InkBox {
    int left = 0, top = 0, right = 0, bottom = 0;  // margins in pixels
    int height = 0;
    int rimPixels = 0;  // opaque pixels of the other lightness
};

InkBox inkBox(const QImage& image, bool darkInk) {
    int minX = image.width(), minY = image.height(), maxX = -1, maxY = -1, rim = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 80) continue;
            const bool dark = c.lightness() < 90;
            const bool light = c.lightness() > 170;
            if (c.alpha() >= 150 && (darkInk ? dark : light)) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            } else if (darkInk ? light : dark) {
                ++rim;
            }
        }
    if (maxX < 0) return {};
    return {minX, minY, image.width() - 1 - maxX, image.height() - 1 - maxY, maxY - minY + 1, rim};
}

}  // namespace

// A square slot of the X11 tray: the reading fills the slot's height as far
// as its width allows, with room on both sides, drawn at the slot's own
// pixels, in an ink with a rim of the other lightness for a tray of the
// other kind.
TEST_F(MenuBarViews, ASquareTraySlotShowsOneReadingLargeWithMarginsAndARim) {
    using Kind = MenuBarReadoutContent::Reading::Kind;
    struct Case {
        const char* name;
        Kind kind;
        const char* value;
        int minimumHeight;  // of the inked figure, in pixels of a 22-pixel slot
    };
    for (const Case& c : {Case{"two-digit temperature", Kind::temperature, "48", 10},
                          Case{"three digits", Kind::temperature, "105", 7},
                          Case{"fan speed", Kind::fanSpeed, "2400", 11},
                          Case{"missing", Kind::temperature, "--", 2}}) {
        SCOPED_TRACE(c.name);
        MenuBarReadoutContent content;
        content.readings = {{c.kind, c.value, "x"}};
        for (const QColor& ink : {QColor(Qt::black), QColor(Qt::white)}) {
            const QImage drawn = readoutIcon(content, ink).pixmap(QSize(22, 22)).toImage();
            ASSERT_EQ(drawn.size(), QSize(22, 22)) << "drawn for the slot, not scaled into it";
            const InkBox box = inkBox(drawn, ink == QColor(Qt::black));
            EXPECT_GE(box.height, c.minimumHeight);
            EXPECT_GE(box.left, 1);
            EXPECT_GE(box.right, 1);
            EXPECT_LE(std::abs(box.left - box.right), 2) << "centred: " << box.left << " and " << box.right;
            EXPECT_GT(box.rimPixels, 4) << "a rim in the other ink";
        }
    }

    // The update dot keeps a strip of its own: the figure moves aside.
    MenuBarReadoutContent waiting;
    waiting.readings = {{Kind::temperature, "48", "x"}};
    const auto bottomTrailingInk = [](const QImage& image) {
        int inked = 0;
        for (int y = image.height() / 2; y < image.height(); ++y)
            for (int x = image.width() * 2 / 3; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 150;
        return inked;
    };
    const QImage alone = renderSquareReadout(waiting, Qt::black, 22);
    waiting.updateAvailable = true;
    const QImage dotted = renderSquareReadout(waiting, Qt::black, 22);
    EXPECT_GT(bottomTrailingInk(dotted), bottomTrailingInk(alone) + 4) << "the dot at the trailing foot";
    EXPECT_GE(inkBox(dotted, true).right, 1);
    // Nothing to read: the logo, inside the margins.
    const InkBox logo = inkBox(renderSquareReadout(MenuBarReadoutContent{}, Qt::black, 22), true);
    EXPECT_GE(logo.height, 14);
    EXPECT_GE(logo.left, 1);
}

// Every kind of reading, at every square size a tray uses, stands at least
// half the square's height (a fan speed in thousands from 22 px up); the
// update dot takes a corner and leaves the figure at least 80 % of the
// height it has without it.
TEST_F(MenuBarViews, EveryReadingFillsHalfOfEverySquareAndTheDotTakesOnlyACorner) {
    using Kind = MenuBarReadoutContent::Reading::Kind;
    struct Case {
        const char* name;
        Kind kind;
        const char* value;
        bool units;
        int from;  // the smallest square it must fill half of
    };
    // The figure's height from the ink left of the trailing corner, where
    // the dot never is.
    const auto figureHeight = [](const QImage& image) {
        int first = -1, last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width() * 3 / 5; ++x)
                if (qAlpha(image.pixel(x, y)) > 150 && QColor(image.pixel(x, y)).lightness() < 90) {
                    if (first < 0) first = y;
                    last = y;
                }
        return first < 0 ? 0 : last - first + 1;
    };
    for (const Case& c : {Case{"temperature", Kind::temperature, "48", true, 16},
                          Case{"temperature without units", Kind::temperature, "48", false, 16},
                          Case{"three-digit temperature", Kind::temperature, "105", true, 22},
                          Case{"fan speed in thousands", Kind::fanSpeed, "2400", true, 22},
                          Case{"fan speed over ten thousand", Kind::fanSpeed, "12345", true, 22},
                          Case{"slow fan", Kind::fanSpeed, "850", true, 22},
                          Case{"stopped fan", Kind::fanSpeed, "0", true, 16}}) {
        for (const int side : {16, 22, 24, 32, 48, 64}) {
            if (side < c.from) continue;
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(side));
            MenuBarReadoutContent content;
            content.showUnits = c.units;
            content.readings = {{c.kind, c.value, "x"}};
            const QImage plain = readoutIcon(content, Qt::black).pixmap(QSize(side, side)).toImage();
            content.updateAvailable = true;
            const QImage dotted = readoutIcon(content, Qt::black).pixmap(QSize(side, side)).toImage();
            const int alone = figureHeight(plain), withDot = figureHeight(dotted);
            EXPECT_GE(alone * 2, side);
            EXPECT_GE(withDot * 5, alone * 4) << withDot << " px with the dot, " << alone << " without";
            const InkBox box = inkBox(dotted, true);
            EXPECT_GE(box.right, 0);
            EXPECT_GE(box.bottom, 0);
        }
    }
}

// A status-notifier host tells no slot and takes the pictures it is
// offered, at its own sizes: each one is square, and holds the first
// reading as large as the picture allows.
TEST_F(MenuBarViews, AStatusNotifierHostIsOfferedTheSquareFormAtEverySize) {
    using Kind = MenuBarReadoutContent::Reading::Kind;
    MenuBarReadoutContent content;
    content.showLogo = true;
    content.readings = {{Kind::temperature, "61", "CPU: 61°C"}, {Kind::fanSpeed, "2400", "Fan: 2400 rpm"}};
    QSystemTrayIcon tray;
    showReadout(tray, content, Qt::white);
    EXPECT_EQ(tray.toolTip(), QString::fromStdString(content.toolTip()));
    const auto sizes = tray.icon().availableSizes();
    ASSERT_FALSE(sizes.isEmpty());
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        EXPECT_EQ(size.width(), size.height());
        const QImage picture = tray.icon().pixmap(size).toImage();
        ASSERT_EQ(picture.size(), size);
        const InkBox box = inkBox(picture, false);
        EXPECT_GE(box.height * 2, size.height()) << "the figure fills at least half the height";
        EXPECT_LE(std::abs(box.left - box.right), 2) << "centred";
    }
    EXPECT_TRUE(sizes.contains(QSize(22, 22)));
    EXPECT_TRUE(sizes.contains(QSize(64, 64)));
}

TEST_F(MenuBarViews, ReadoutSettingsComeFromTheStoreWithTheirDefaults) {
    MemorySettingsStore store;
    EXPECT_EQ(readoutSettings(store), MenuBarReadoutSettings{});
    store.setValue(qs(settingsKey::menuBarTwoRows), true);
    store.setValue(qs(settingsKey::menuBarFanSensorIndex), 3);
    store.setValue(qs(settingsKey::showTempInMenuBar), false);
    const auto s = readoutSettings(store);
    EXPECT_TRUE(s.twoRows);
    EXPECT_EQ(s.fanIndex, 3);
    EXPECT_FALSE(s.showTemperature);

    SettingsStoreBytes bytes(store, qs(settingsKey::menuBarExtraIndicatorsJSON));
    const auto added = MenuBarExtraIndicators(bytes).add(MenuBarIndicator::Kind::fanSpeed);
    EXPECT_EQ(MenuBarExtraIndicators(bytes).items(), std::vector<MenuBarIndicator>{added});
}

TEST_F(MenuBarViews, EveryClickOnTheSwitcherReachesTheStore) {
    RecordingControls controls;
    ModeSwitcher switcher(controls);
    switcher.setSelected(ControlMode::maximum);
    show(&switcher);
    for (const auto& choice : modeChoices) {
        auto* b = switcher.button(choice.mode);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->accessibleName().toStdString(), choice.title);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QTest::mouseClick(switcher.button(ControlMode::maximum), Qt::LeftButton);
    EXPECT_EQ(controls.modes, (std::vector<ControlMode>{ControlMode::automatic, ControlMode::manual,
                                                        ControlMode::maximum, ControlMode::rules,
                                                        ControlMode::maximum}));

    // The highlight waits for the store: clicks alone never move it.
    EXPECT_EQ(switcher.selected(), ControlMode::maximum);
    for (auto* b : switcher.buttons()) EXPECT_EQ(b->isChecked(), b->mode() == ControlMode::maximum);
    switcher.setSelected(ControlMode::rules);
    EXPECT_TRUE(switcher.button(ControlMode::rules)->isChecked());
    EXPECT_FALSE(switcher.button(ControlMode::maximum)->isChecked());
    EXPECT_EQ(controls.modes.size(), 5u) << "showing a selection calls nothing";
}

// A screen reader's default action on a segment (and its toggle) selects
// that mode as a click does, leaving the check marks to the store, which
// it reads as each segment's checked state.
TEST_F(MenuBarViews, AScreenReadersActionOnTheSwitcherReachesTheStore) {
    RecordingControls controls;
    ModeSwitcher switcher(controls);
    switcher.setSelected(ControlMode::maximum);
    show(&switcher);
    std::vector<ControlMode> expected;
    for (const auto& choice : modeChoices) {
        QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(switcher.button(choice.mode));
        ASSERT_NE(segment, nullptr);
        ASSERT_NE(segment->actionInterface(), nullptr);
        EXPECT_EQ(segment->state().checked, choice.mode == ControlMode::maximum) << choice.title;
        const QStringList actions = segment->actionInterface()->actionNames();
        ASSERT_GE(actions.size(), 2) << choice.title;
        for (const QString& action : {actions.front(), QAccessibleActionInterface::toggleAction()}) {
            segment->actionInterface()->doAction(action);
            expected.push_back(choice.mode);
            EXPECT_TRUE(QTest::qWaitFor([&] { return controls.modes.size() == expected.size(); }))
                << choice.title << ", " << action.toStdString();
        }
    }
    EXPECT_EQ(controls.modes, expected);
    for (auto* b : switcher.buttons()) EXPECT_EQ(b->isChecked(), b->mode() == ControlMode::maximum);
}

// A ring is drawn only for focus that came by keyboard, and a click on
// another mode takes it away, so no second segment looks selected.
TEST_F(MenuBarViews, TheSwitchersFocusRingIsForTheKeyboardOnly) {
    RecordingControls controls;
    ModeSwitcher switcher(controls);
    // Focus needs a shown, active window.
    ViewEnvironment::apply(&switcher, ViewEnvironment{});
    switcher.resize(352, switcher.heightForWidth(352));
    switcher.show();
    switcher.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&switcher));
    const auto ringed = [&] {
        std::vector<ControlMode> modes;
        for (auto* b : switcher.buttons())
            if (b->showsFocusRing()) modes.push_back(b->mode());
        return modes;
    };
    EXPECT_TRUE(ringed().empty()) << "the window's first focus came by no key";
    switcher.button(ControlMode::manual)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(switcher.button(ControlMode::manual)->hasFocus());
    EXPECT_EQ(ringed(), std::vector<ControlMode>{ControlMode::manual}) << "keyboard focus stays visible";
    QTest::mouseClick(switcher.button(ControlMode::maximum), Qt::LeftButton);
    EXPECT_TRUE(ringed().empty()) << "a click leaves no ring on another segment";
    switcher.button(ControlMode::automatic)->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(ringed(), std::vector<ControlMode>{ControlMode::automatic});
    switcher.button(ControlMode::rules)->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(ringed().empty()) << "focus given by the program, not the keyboard";
}

// A switcher that starts to wait (the helper learning the machine, another
// account at the Mac) keeps the keyboard on the mode it is on: that mode
// refuses keys, clicks and a screen reader's press, says why, and waits
// disabled once the focus leaves it; the others wait disabled at once.
TEST_F(MenuBarViews, AWaitingSwitcherKeepsTheKeyboardOnItsModeAndTakesNothing) {
    RecordingControls controls;
    // A window with a stop after the switcher, for the keyboard to leave to.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* switcherInWindow = new ModeSwitcher(controls);
    ModeSwitcher& switcher = *switcherInWindow;
    layout->addWidget(switcherInWindow);
    auto* after = new QPushButton(QStringLiteral("After"));
    layout->addWidget(after);
    ViewEnvironment::apply(&window, ViewEnvironment{});
    window.resize(380, switcher.heightForWidth(352) + 80);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* manual = switcher.button(ControlMode::manual);
    manual->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(manual->hasFocus());

    const QString why = QStringLiteral("Your Mac is not answering.");
    switcher.setUnavailableReason(why);
    EXPECT_TRUE(manual->hasFocus()) << "the wait took the keyboard away";
    for (auto* b : switcher.buttons()) {
        EXPECT_EQ(b->isEnabled(), b == manual) << b->text().toStdString();
        EXPECT_EQ(b->accessibleDescription(), why) << b->text().toStdString();
    }
    QTest::keyClick(manual, Qt::Key_Space);
    QTest::mouseClick(manual, Qt::LeftButton);
    QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(manual);
    ASSERT_NE(segment, nullptr);
    ASSERT_NE(segment->actionInterface(), nullptr);
    const QString press = segment->actionInterface()->actionNames().front();
    segment->actionInterface()->doAction(press);
    QApplication::processEvents();

    QTest::keyClick(manual, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !manual->isEnabled(); })) << "waits disabled once left";

    // Usable again: a press on Rules reaches the store, and only it, so no
    // press made while waiting went before it.
    switcher.setUnavailableReason(QString());
    for (auto* b : switcher.buttons()) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    QAccessible::queryAccessibleInterface(switcher.button(ControlMode::rules))->actionInterface()->doAction(press);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controls.modes.empty(); }));
    EXPECT_EQ(controls.modes, std::vector<ControlMode>{ControlMode::rules});
}

namespace {

QPoint handleCentre(QSlider* slider) {
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider).center();
}

void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

}  // namespace

TEST_F(MenuBarViews, DraggingASliderSendsWholeTargetsAndSurvivesARefresh) {
    RecordingControls controls;
    FanTileState fan{FanNumber(1), "Right Side", FanRPM(2400), FanRPM(1200), FanRPM(6000), FanRPM(2400)};
    FanTile tile(controls, fan, true);
    show(&tile, 260);
    QSlider* slider = tile.slider();
    ASSERT_TRUE(slider->isVisible());
    EXPECT_EQ(slider->value(), 2400);
    EXPECT_TRUE(controls.targets.empty()) << "showing the value is no change";

    const QPoint start = handleCentre(slider);
    mouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(slider->isSliderDown());
    for (int dx = 3; dx <= 30; dx += 3)
        mouse(slider, QEvent::MouseMove, start + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton);
    const auto movedTo = slider->value();
    ASSERT_GE(controls.targets.size(), 5u) << "every step of the drag, not only its end";
    for (const auto& [rpm, fanNumber] : controls.targets) EXPECT_EQ(fanNumber, 1);
    EXPECT_EQ(controls.targets.back().first, movedTo);
    EXPECT_GT(controls.targets.back().first, 2400);

    // A sample arrives mid-drag: the slider stays where the hand is.
    const QSlider* before = slider;
    fan.actualRPM = FanRPM(2600);
    fan.userSetMinRPM = FanRPM(1500);
    tile.setFan(fan, true);
    EXPECT_EQ(tile.slider(), before);
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(slider->value(), movedTo);
    EXPECT_EQ(tile.speedText()->text(), QStringLiteral("2600"));
    const auto calls = controls.targets.size();
    mouse(slider, QEvent::MouseMove, start + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_GT(controls.targets.size(), calls) << "the drag goes on after the refresh";
    mouse(slider, QEvent::MouseButtonRelease, start + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);

    // Once let go, the next refresh shows the store's target.
    fan.userSetMinRPM = FanRPM(controls.targets.back().first);
    tile.setFan(fan, true);
    EXPECT_EQ(slider->value(), fan.userSetMinRPM.value);

    // Leaving Manual takes the slider away at the next refresh.
    tile.setFan(fan, false);
    EXPECT_FALSE(slider->isVisible());
}

// The keys step a target as the dashboard's fan sliders do, each step a
// write of whole RPM; a screen reader hears the fan's name and the value
// in RPM.
TEST_F(MenuBarViews, KeysStepASliderInFiftiesAndFiveHundredsAndItIsNamedAfterItsFan) {
    RecordingControls controls;
    FanTile tile(controls, {FanNumber(1), "Left Side", FanRPM(2400), FanRPM(1200), FanRPM(5779), FanRPM(1200)}, true);
    show(&tile, 260);
    QSlider* slider = tile.slider();
    slider->setFocus(Qt::TabFocusReason);
    const struct {
        Qt::Key key;
        std::int64_t rpm;
    } steps[] = {{Qt::Key_Right, 1250}, {Qt::Key_PageUp, 1750}, {Qt::Key_Left, 1700},
                 {Qt::Key_End, 5779},   {Qt::Key_PageUp, 5779}, {Qt::Key_Home, 1200}};
    for (const auto& step : steps) {
        QKeyEvent press(QEvent::KeyPress, step.key, Qt::NoModifier);
        QApplication::sendEvent(slider, &press);
        EXPECT_EQ(tile.targetText()->text(), QString::number(step.rpm)) << step.key;
        if (!controls.targets.empty()) EXPECT_EQ(controls.targets.back().first, step.rpm) << step.key;
    }
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Left Side target"));
    ASSERT_NE(node->valueInterface(), nullptr);
    EXPECT_EQ(node->valueInterface()->currentValue().toInt(), 1200);
    EXPECT_EQ(node->valueInterface()->minimumStepSize().toInt(), 50);
}

TEST_F(MenuBarViews, ASliderRangeIsNeverEmpty) {
    RecordingControls controls;
    FanTile tile(controls, {FanNumber(0), "Fan", FanRPM(0), FanRPM(3000), FanRPM(3000), FanRPM(3000)}, true);
    EXPECT_EQ(tile.slider()->minimum(), 3000);
    EXPECT_EQ(tile.slider()->maximum(), 3001);
    EXPECT_EQ(tile.gauge()->fraction(), 0);
}

TEST_F(MenuBarViews, TheLinkToggleAsksTheStoreOnlyForChanges) {
    RecordingControls controls;
    MemorySettingsStore settings({{qs(settingsKey::linkFanSpeeds), true}});
    LinkedFanSpeedsToggle toggle(settings, controls);
    show(&toggle);
    EXPECT_TRUE(toggle.toggle()->isChecked());
    EXPECT_EQ(controls.overrides, 0) << "nothing on first display";

    // On the box itself: a check box takes clicks on its box and title only.
    const QPoint box(8, toggle.toggle()->height() / 2);
    QTest::mouseClick(toggle.toggle(), Qt::LeftButton, {}, box);
    EXPECT_EQ(settings.value(qs(settingsKey::linkFanSpeeds)), QVariant(false));
    EXPECT_EQ(controls.overrides, 1);
    QTest::mouseClick(toggle.toggle(), Qt::LeftButton, {}, box);
    EXPECT_EQ(controls.overrides, 2);

    // Another view writing the same value changes nothing; a new one shows.
    settings.setValue(qs(settingsKey::linkFanSpeeds), true);
    EXPECT_EQ(controls.overrides, 2);
    settings.setValue(qs(settingsKey::linkFanSpeeds), false);
    EXPECT_FALSE(toggle.toggle()->isChecked());
    EXPECT_EQ(controls.overrides, 3);
}

TEST_F(MenuBarViews, LinesShowReadingsAndTheMaximumOnlyAboveTheValue) {
    SensorLine line(QStringLiteral("CPU Proximity"), 60, 60, TempUnit::fahrenheit);
    show(&line);
    EXPECT_EQ(line.reading()->text(), QStringLiteral("140°"));
    EXPECT_FALSE(line.bar()->markerFraction());
    line.setRow(QStringLiteral("CPU Proximity"), 60, 65, TempUnit::celsius);
    EXPECT_EQ(line.bar()->markerFraction(), 0.5);
    EXPECT_EQ(line.reading()->text(), QStringLiteral("60°"));

    GroupLine group(SensorCategory::Group::hardDrive, 151, TempUnit::celsius);
    show(&group);
    EXPECT_EQ(group.title()->text(), QStringLiteral("Hard Drive"));
    EXPECT_EQ(group.reading()->text(), QStringLiteral("--"));
    EXPECT_EQ(group.symbol()->symbol(), "internaldrive");
    EXPECT_EQ(group.bar()->fraction(), 1) << "the bar still follows the raw value";
}

TEST_F(MenuBarViews, GalleryStatesRender) {
    Gallery gallery;
    registerMenuBarGalleryStates(gallery);
    QTemporaryDir folder;
    QStringList failures;
    const int written = gallery.render(folder.path(), {{QStringLiteral("light"), ViewEnvironment{}}},
                                       QStringLiteral("menubar/"), &failures);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(", ").toStdString();
    EXPECT_EQ(written, static_cast<int>(gallery.states().size()));
}

namespace {

struct PanelFixture {
    RecordingControls controls;
    MemorySettingsStore settings{{{qs(settingsKey::linkFanSpeeds), true}}};
    std::vector<std::string> actions;
    MenuPanel panel{controls, settings, [this] {
                        MenuPanelActions a;
                        a.activate = [this] { actions.push_back("activate"); };
                        a.openDashboard = [this] { actions.push_back("dashboard"); };
                        a.openSettings = [this] { actions.push_back("settings"); };
                        a.quit = [this] { actions.push_back("quit"); };
                        a.checkForUpdates = [this] { actions.push_back("check"); };
                        return a;
                    }()};
};

}  // namespace

TEST_F(MenuBarViews, PanelRowsFollowTheState) {
    PanelFixture f;
    auto s = sampleMenuPanelState(0, ControlMode::automatic, true);
    f.panel.setState(s);
    ViewEnvironment::apply(&f.panel, ViewEnvironment{});
    f.panel.show();
    EXPECT_FALSE(f.panel.fanColumn()->isVisible());
    EXPECT_FALSE(f.panel.modeSwitcher()->isVisible());
    EXPECT_FALSE(f.panel.linkedSpeeds()->isVisible());
    EXPECT_GT(f.panel.header()->width(), 300) << "without fans the header takes the width";
    EXPECT_EQ(f.panel.width(), 380);

    s = sampleMenuPanelState(1, ControlMode::manual, true);
    f.panel.setState(s);
    EXPECT_TRUE(f.panel.fanColumn()->isVisible());
    EXPECT_EQ(f.panel.fanColumn()->width(), 136);
    EXPECT_FALSE(f.panel.linkedSpeeds()->isVisible()) << "one fan: nothing to link";
    s = sampleMenuPanelState(2, ControlMode::manual, true);
    f.panel.setState(s);
    EXPECT_TRUE(f.panel.linkedSpeeds()->isVisible());
    EXPECT_EQ(f.panel.modeSwitcher()->selected(), ControlMode::manual);
    EXPECT_EQ(f.panel.fanTiles().size(), 2u);

    // The notice slots show what was put in them, when the rules ask.
    auto* notice = new QWidget;
    f.panel.setAccessNotice(notice);
    EXPECT_FALSE(notice->isVisibleTo(&f.panel)) << "the helper runs";
    s.helperRunning = false;
    f.panel.setState(s);
    EXPECT_TRUE(notice->isVisibleTo(&f.panel));
    // A notice with nothing to say leaves no empty row taking a gap between
    // its neighbours: its slot goes and comes back with it.
    QWidget* noticeSlot = notice->parentWidget();
    notice->hide();
    EXPECT_FALSE(noticeSlot->isVisibleTo(&f.panel));
    notice->show();
    EXPECT_TRUE(noticeSlot->isVisibleTo(&f.panel));

    // Groups, or every sensor in a list that scrolls within 280 points.
    EXPECT_EQ(f.panel.groupLines().size(), 4u);
    EXPECT_TRUE(f.panel.sensorLines().empty()) << "built only when shown";
    for (int i = 0; i < 40; ++i) s.sensors.push_back({"T" + std::to_string(i), "Sensor", 50, 60});
    f.panel.setState(s);
    // Sized to what it holds now, as its popup sizes it.
    QApplication::processEvents();
    f.panel.resize(f.panel.sizeHint());
    QTest::mouseClick(f.panel.sensorToggle(), Qt::LeftButton);
    EXPECT_TRUE(f.panel.showsAllSensors());
    EXPECT_EQ(f.panel.sensorToggle()->text(), QStringLiteral("Less"));
    EXPECT_EQ(f.panel.sensorLines().size(), s.sensors.size());
    EXPECT_LE(f.panel.sensorScroll()->height(), 280);
    // It ends between two lines, never across one.
    QApplication::processEvents();
    const int pitch = f.panel.sensorLines().front()->height() + 6;
    EXPECT_EQ((f.panel.sensorScroll()->height() + 6) % pitch, 0) << f.panel.sensorScroll()->height() << " for " << pitch;
    EXPECT_GT(f.panel.sensorScroll()->height(), 280 - pitch);
    EXPECT_FALSE(f.panel.groupLines().front()->isVisible());

    // Unit and unusable readings.
    s.unit = TempUnit::fahrenheit;
    s.hottest = 100;
    s.averageCPU = 0;
    f.panel.setState(s);
    EXPECT_EQ(f.panel.hottestReading()->text(), QString::fromUtf8("212°"));
    EXPECT_EQ(f.panel.cpuAverage()->text(), QStringLiteral("--"));
    EXPECT_EQ(f.panel.cpuAverage()->accessibleName(), QStringLiteral("Unavailable"));
}

TEST_F(MenuBarViews, PanelRefreshKeepsAnOpenMenuAFocusedControlAndADrag) {
    PanelFixture f;
    auto s = sampleMenuPanelState(2, ControlMode::manual, true);
    f.panel.setState(s);
    auto* profiles = new QComboBox;
    profiles->addItems({QStringLiteral("Quiet"), QStringLiteral("Cool")});
    f.panel.setProfileMenu(profiles);
    ViewEnvironment::apply(&f.panel, ViewEnvironment{});
    f.panel.show();
    ASSERT_TRUE(profiles->isVisible());
    const std::vector<FanTile*> tiles = f.panel.fanTiles();

    profiles->showPopup();
    ASSERT_TRUE(profiles->view()->isVisible());
    f.panel.modeSwitcher()->button(ControlMode::rules)->setFocus();
    QSlider* slider = tiles[0]->slider();
    const QPoint start = handleCentre(slider);
    mouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    mouse(slider, QEvent::MouseMove, start + QPoint(12, 0), Qt::NoButton, Qt::LeftButton);
    const int held = slider->value();

    for (int sample = 1; sample <= 3; ++sample) {
        s.fans[0].actualRPM.value += 40;
        s.fans[0].userSetMinRPM = FanRPM(1300);
        s.hottest += 1;
        s.groups[0].hottest += 1;
        f.panel.setState(s);
    }
    EXPECT_EQ(f.panel.fanTiles(), tiles) << "the same tiles, refreshed in place";
    EXPECT_TRUE(profiles->view()->isVisible()) << "the open menu stays open";
    EXPECT_EQ(f.panel.focusWidget(), f.panel.modeSwitcher()->button(ControlMode::rules));
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(slider->value(), held);
    EXPECT_EQ(tiles[0]->speedText()->text(), QString::number(s.fans[0].actualRPM.value));
    mouse(slider, QEvent::MouseButtonRelease, start + QPoint(12, 0), Qt::LeftButton, Qt::NoButton);
    profiles->hidePopup();
}

// A mode change that hides the slider the user last dragged leaves the
// focus nowhere: passed on down the tab chain it would ring a segment of
// the switcher as if the keyboard had put it there, beside the selected one.
TEST_F(MenuBarViews, ASliderHiddenByAModeChangeLeavesNoRingOnTheSwitcher) {
    PanelFixture f;
    f.panel.setState(sampleMenuPanelState(2, ControlMode::manual, true));
    ViewEnvironment::apply(&f.panel, ViewEnvironment{});
    f.panel.show();
    f.panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.panel));
    QSlider* slider = f.panel.fanTiles()[0]->slider();
    slider->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(slider->hasFocus());

    f.panel.setState(sampleMenuPanelState(2, ControlMode::maximum, true));
    EXPECT_FALSE(slider->isVisible());
    for (auto* b : f.panel.modeSwitcher()->buttons())
        EXPECT_FALSE(b->showsFocusRing()) << b->text().toStdString();
    // The keyboard still reaches the switcher.
    f.panel.modeSwitcher()->button(ControlMode::automatic)->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(f.panel.modeSwitcher()->button(ControlMode::automatic)->showsFocusRing());
}

// An account that only watches: the modes shown, none taking a click, each
// saying why, and the access notice there although the helper runs; an
// account at the Mac gets them back.
TEST_F(MenuBarViews, PanelModesOfAnAccountThatOnlyWatchesTakeNoClickAndSayWhy) {
    PanelFixture f;
    auto s = sampleMenuPanelState(2, ControlMode::automatic, true);
    s.onlyWatches = true;
    auto* notice = new QWidget;
    f.panel.setAccessNotice(notice);
    f.panel.setState(s);
    ViewEnvironment::apply(&f.panel, ViewEnvironment{});
    f.panel.show();
    const QString why =
        QStringLiteral("This account can watch temperatures and fan speeds. Only the user at this Mac can change them.");
    ASSERT_TRUE(f.panel.modeSwitcher()->isVisible());
    EXPECT_EQ(f.panel.modeSwitcher()->toolTip(), why);
    for (auto* b : f.panel.modeSwitcher()->buttons()) {
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
        EXPECT_EQ(b->accessibleDescription(), why);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    EXPECT_TRUE(f.controls.modes.empty());
    EXPECT_TRUE(notice->isVisibleTo(&f.panel));

    s.onlyWatches = false;
    f.panel.setState(s);
    EXPECT_FALSE(notice->isVisibleTo(&f.panel));
    QTest::mouseClick(f.panel.modeSwitcher()->button(ControlMode::manual), Qt::LeftButton);
    EXPECT_EQ(f.controls.modes, std::vector<ControlMode>{ControlMode::manual});
}

TEST_F(MenuBarViews, PanelButtonsReachTheApplication) {
    PanelFixture f;
    f.panel.setState(sampleMenuPanelState(2, ControlMode::automatic, true));
    ViewEnvironment::apply(&f.panel, ViewEnvironment{});
    f.panel.show();
    QTest::mouseClick(f.panel.dashboardButton(), Qt::LeftButton);
    QTest::mouseClick(f.panel.settingsButton(), Qt::LeftButton);
    QTest::mouseClick(f.panel.updateButton(), Qt::LeftButton);
    QTest::mouseClick(f.panel.quitButton(), Qt::LeftButton);
    QTest::mouseClick(f.panel.modeSwitcher()->button(ControlMode::maximum), Qt::LeftButton);
    EXPECT_EQ(f.actions, (std::vector<std::string>{"activate", "dashboard", "activate", "settings", "check", "quit"}));
    // The update check shows its symbol alone: it is still named and explained.
    EXPECT_TRUE(f.panel.updateButton()->isIconOnly());
    EXPECT_EQ(f.panel.updateButton()->accessibleName(), QString::fromUtf8("Check for Updates…"));
    EXPECT_FALSE(f.panel.updateButton()->toolTip().isEmpty());
    EXPECT_EQ(f.controls.modes, std::vector<ControlMode>{ControlMode::maximum});

    // The setup becoming due while the panel is open brings the dashboard;
    // a setup already due when it opened does not.
    f.actions.clear();
    f.panel.restartSetupWatch(true);
    f.panel.setShowSetup(true);
    EXPECT_TRUE(f.actions.empty());
    f.panel.setShowSetup(false);
    f.panel.setShowSetup(true);
    EXPECT_EQ(f.actions, (std::vector<std::string>{"activate", "dashboard"}));
}

namespace {

// Texts drawn smaller than they are: one line elided or squeezed past
// reading, wrapped lines cut off at the bottom.
QStringList clippedTexts(QWidget* root) {
    QStringList clipped;
    for (auto* t : root->findChildren<TextView*>()) {
        if (!t->isVisibleTo(root) || t->text().isEmpty()) continue;
        // Wrapped: as tall as its lines at its width.
        if (t->hasHeightForWidth()) {
            if (t->height() + 1 < t->heightForWidth(t->width())) clipped << t->text();
            continue;
        }
        const double needed = QFontMetricsF(t->currentFont()).horizontalAdvance(t->text());
        if (needed > t->contentsRect().width() + 1) clipped << t->text();
    }
    for (auto* b : root->findChildren<FanButton*>())
        if (b->isVisibleTo(root) && !b->isIconOnly() && b->width() < b->minimumSizeHint().width()) clipped << b->label();
    return clipped;
}

}  // namespace

// At the accessibility text sizes nothing of the panel is cut short: the
// switcher changes its form, the sensor names take a line of their own,
// the header takes the width with the fans under it and the footer keeps
// its titles on more rows. At the default size all stays in one row each.
TEST_F(MenuBarViews, AtLargeTextThePanelLaysOutInsteadOfClipping) {
    for (const TextSize size : {TextSize::large, TextSize::accessibility1, TextSize::accessibility2}) {
        SCOPED_TRACE(static_cast<int>(size));
        const bool large = isAccessibilitySize(size);
        PanelFixture f;
        auto s = sampleMenuPanelState(2, ControlMode::manual, true);
        s.sensors.push_back({"Tm0P", "Memory Proximity Sensor", 44, 52});
        s.update = MenuPanelState::UpdateNotice{"Version 2.4 is ready to install.", true};
        f.panel.setState(s);
        f.panel.setShowsAllSensors(true);
        ViewEnvironment env;
        env.textSize = size;
        ViewEnvironment::apply(&f.panel, env);
        f.panel.show();
        f.panel.resize(f.panel.sizeHint());
        QApplication::processEvents();

        EXPECT_EQ(f.panel.width(), 380);
        EXPECT_EQ(f.panel.stacksTopRow(), large);
        EXPECT_EQ(f.panel.modeSwitcher()->form() == ModeSwitcher::Form::row, !large);
        for (auto* b : f.panel.modeSwitcher()->buttons())
            EXPECT_GE(b->titleScale(b->width()), 0.9) << b->text().toStdString() << " shortened";
        for (auto* line : f.panel.sensorLines()) EXPECT_EQ(line->isStacked(), large);
        EXPECT_EQ(f.panel.footer()->rows(f.panel.footer()->width()) > 1, large);
        EXPECT_EQ(clippedTexts(&f.panel).join(QStringLiteral(" | ")).toStdString(), "");
        // Nothing lies outside the panel.
        for (auto* w : f.panel.findChildren<QWidget*>()) {
            if (w->isVisibleTo(&f.panel) && w->parentWidget() == &f.panel) {
                EXPECT_LE(w->geometry().bottom(), f.panel.height()) << w->metaObject()->className();
            }
        }
    }
}

// While the machine does not answer, the header says so under the readings
// in a sentence shown whole at every text size and appearance, and a screen
// reader is given it as a notification when it comes into sight.
TEST_F(MenuBarViews, ThePausedNoticeIsWholeAndHeardAsANotification) {
    for (const TextSize size : {TextSize::large, TextSize::accessibility1, TextSize::accessibility3}) {
        for (const int fans : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(size)) + ", " + std::to_string(fans) + " fans");
            PanelFixture f;
            auto s = sampleMenuPanelState(fans, ControlMode::automatic, true);
            f.panel.setState(s);
            ViewEnvironment env;
            env.textSize = size;
            env.dark = fans == 1;
            ViewEnvironment::apply(&f.panel, env);
            f.panel.show();
            auto* notice = f.panel.findChild<ReadingsPausedNotice*>();
            ASSERT_NE(notice, nullptr);
            EXPECT_FALSE(notice->isVisibleTo(&f.panel));
            s.readingsPaused = true;
            f.panel.setState(s);
            f.panel.resize(f.panel.sizeHint());
            QApplication::processEvents();
            EXPECT_TRUE(notice->isVisible());
            EXPECT_EQ(clippedTexts(&f.panel).join(QStringLiteral(" | ")).toStdString(), "");
            EXPECT_TRUE(f.panel.header()->rect().contains(notice->geometry().translated(notice->parentWidget()->mapTo(
                f.panel.header(), QPoint()))));
            QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(notice);
            ASSERT_NE(heard, nullptr);
            EXPECT_EQ(heard->role(), QAccessible::Notification);
            EXPECT_EQ(heard->text(QAccessible::Name).toStdString(), AppModel::readingsPausedText);
            EXPECT_EQ(heard->childCount(), 0) << "not read twice";
            s.readingsPaused = false;
            f.panel.setState(s);
            EXPECT_FALSE(notice->isVisibleTo(&f.panel));
        }
    }
}

// On a screen shorter than the panel (large text, Manual, two fans, an
// update waiting), the panel takes the room the screen leaves it: header
// and footer stay whole and in place, the middle scrolls by wheel and keys
// at the content's full width, and Quit is still there to click.
TEST_F(MenuBarViews, ThePanelFitsTheScreenAndItsMiddleScrolls) {
    PanelFixture f;
    auto s = sampleMenuPanelState(2, ControlMode::manual, true);
    s.update = MenuPanelState::UpdateNotice{"Version 2.4 is ready to install.", true};
    f.panel.setState(s);
    ViewEnvironment env;
    env.textSize = TextSize::accessibility1;
    ViewEnvironment::apply(&f.panel, env);
    f.panel.setShowsAllSensors(true);
    f.panel.setAttribute(Qt::WA_DontShowOnScreen);
    f.panel.show();
    QApplication::processEvents();
    const int natural = f.panel.sizeHint().height();
    ASSERT_GT(natural, 1000) << "the case the screen cannot hold";

    f.panel.setHeightLimit(1000);
    QApplication::processEvents();
    f.panel.resize(f.panel.sizeHint());
    QApplication::processEvents();
    EXPECT_LE(f.panel.sizeHint().height(), 1000);
    EXPECT_LE(f.panel.height(), 1000);
    EXPECT_GT(f.panel.height(), 900) << "it uses the room it has";
    EXPECT_EQ(clippedTexts(f.panel.footer()).join(QStringLiteral(" | ")).toStdString(), "");
    for (auto* b : {f.panel.dashboardButton(), f.panel.settingsButton(), f.panel.updateButton(), f.panel.quitButton()}) {
        ASSERT_TRUE(b->isVisible()) << b->label().toStdString();
        EXPECT_TRUE(f.panel.rect().contains(QRect(b->mapTo(&f.panel, QPoint(0, 0)), b->size())))
            << b->label().toStdString();
    }
    EXPECT_TRUE(f.panel.rect().contains(QRect(f.panel.header()->mapTo(&f.panel, QPoint(0, 0)), f.panel.header()->size())));

    QScrollBar* bar = f.panel.middleScroll()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(f.panel.modeSwitcher()->width(), 352) << "the bar takes the margin, not the content's width";
    const QPoint quitAt = f.panel.quitButton()->mapTo(&f.panel, QPoint(0, 0));
    const QPoint headerAt = f.panel.header()->mapTo(&f.panel, QPoint(0, 0));
    QWidget* viewport = f.panel.middleScroll()->viewport();
    const QPointF inside(viewport->width() / 2.0, 10);
    QWheelEvent wheel(inside, viewport->mapToGlobal(inside), {}, QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_GT(bar->value(), 0) << "the wheel scrolls the middle";
    QTest::keyClick(&f.panel, Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    QTest::keyClick(&f.panel, Qt::Key_PageUp);
    EXPECT_LT(bar->value(), bar->maximum()) << "keys page through it";
    QApplication::processEvents();
    EXPECT_EQ(f.panel.quitButton()->mapTo(&f.panel, QPoint(0, 0)), quitAt) << "the footer stays";
    EXPECT_EQ(f.panel.header()->mapTo(&f.panel, QPoint(0, 0)), headerAt) << "the header stays";
    QTest::mouseClick(f.panel.quitButton(), Qt::LeftButton);
    EXPECT_EQ(f.actions, std::vector<std::string>{"quit"});

    // On a screen with room for it, the whole panel again.
    f.panel.setHeightLimit(0);
    QApplication::processEvents();
    EXPECT_EQ(f.panel.sizeHint().height(), natural);
    EXPECT_EQ(bar->maximum(), 0);
}

// The manual slider shows the target it sets, in the digits of the speed
// and the range beside it, and the fan's range at its ends; while the hand holds it the
// figure follows the hand, not the lagging speed or a refresh.
TEST_F(MenuBarViews, TheSliderShowsItsTargetAndTheFansRange) {
    PanelFixture f;
    auto s = sampleMenuPanelState(1, ControlMode::manual, true);
    s.fans[0].minRPM = FanRPM(1200);
    s.fans[0].maxRPM = FanRPM(6000);
    s.fans[0].userSetMinRPM = FanRPM(2400);
    s.fans[0].actualRPM = FanRPM(4181);
    f.panel.setState(s);
    ViewEnvironment::apply(&f.panel, ViewEnvironment{});
    f.panel.show();
    FanTile* tile = f.panel.fanTiles().front();
    EXPECT_EQ(tile->targetText()->text(), QStringLiteral("2400"));
    EXPECT_EQ(tile->speedText()->text(), QStringLiteral("4181"));
    EXPECT_EQ(tile->rangeLowText()->text(), QStringLiteral("1200"));
    EXPECT_EQ(tile->rangeHighText()->text(), QStringLiteral("6000"));
    EXPECT_TRUE(tile->targetText()->isVisible());
    // The value is the slider's own; the description says the unit and the
    // range, and stays true as the value moves.
    EXPECT_EQ(tile->slider()->accessibleDescription(), QStringLiteral("Target in rpm, from 1200 to 6000"));

    QSlider* slider = tile->slider();
    const QPoint start = handleCentre(slider);
    mouse(slider, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    mouse(slider, QEvent::MouseMove, start + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    ASSERT_FALSE(f.controls.targets.empty());
    const std::int64_t asked = f.controls.targets.back().first;
    EXPECT_GT(asked, 2400);
    EXPECT_EQ(tile->targetText()->text().toStdString(), std::to_string(asked));
    s.fans[0].actualRPM = FanRPM(3000);  // a refresh mid-drag: the hand's target stays
    f.panel.setState(s);
    EXPECT_EQ(tile->targetText()->text().toStdString(), std::to_string(asked));
    mouse(slider, QEvent::MouseButtonRelease, start + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);

    // Out of Manual the slider goes, and its figures with it.
    s.selectedMode = ControlMode::automatic;
    s.showsSliders = false;
    f.panel.setState(s);
    EXPECT_FALSE(tile->targetText()->isVisible());
    EXPECT_FALSE(tile->slider()->isVisible());
}

// The keyboard walks the panel in its reading order from the top (the
// switcher, the profile chip, the link switch, the notice, the sensor card,
// the footer), and every stop shows where it is: the selected segment too,
// and no scroll area stands in the way as a stop that shows nothing.
TEST_F(MenuBarViews, TabWalksThePanelFromTheTopAndEveryStopShows) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large text" : "default text");
        PanelFixture f;
        auto s = sampleMenuPanelState(2, ControlMode::manual, true);
        s.helperRunning = false;
        f.panel.setState(s);
        auto* chip = new FanProfilePicker(ControlSettings{}, true, true, [](std::optional<FanProfile>) {});
        f.panel.setProfileMenu(chip);
        auto* notice = new FanButton(QStringLiteral("Set Up…"));
        f.panel.setAccessNotice(notice);
        ViewEnvironment env;
        if (large) env.textSize = TextSize::accessibility1;
        ViewEnvironment::apply(&f.panel, env);
        f.panel.show();
        f.panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f.panel));

        const QList<QWidget*> chain = tabChain(&f.panel);
        const auto at = [&](QWidget* w) { return chain.indexOf(w); };
        const auto switcher = f.panel.modeSwitcher()->buttons();
        // The fans' sliders stand at the top (beside the header, or under
        // it at large text), then the switcher and the rest.
        const int sliders = static_cast<int>(f.panel.fanTiles().size());
        for (int i = 0; i < sliders; ++i) EXPECT_EQ(at(f.panel.fanTiles()[i]->slider()), i);
        EXPECT_EQ(at(switcher.front()), sliders) << "the switcher next";
        EXPECT_EQ(at(switcher.back()), sliders + 3);
        EXPECT_EQ(at(chip), sliders + 4);
        EXPECT_GT(at(f.panel.linkedSpeeds()->toggle()), at(chip));
        EXPECT_GT(at(notice), at(f.panel.linkedSpeeds()->toggle()));
        EXPECT_GT(at(f.panel.sensorToggle()), at(notice));
        EXPECT_EQ(chain.back(), f.panel.quitButton()) << "the footer ends it, Quit last";
        EXPECT_LT(at(f.panel.sensorToggle()), at(f.panel.dashboardButton()));
        for (QWidget* stop : chain) {
            EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr);
            EXPECT_TRUE(showsTabFocus(stop)) << stop->metaObject()->className() << " "
                                             << stop->accessibleName().toStdString();
        }
        // The selected segment shows the keyboard's ring on its fill.
        ASSERT_TRUE(f.panel.modeSwitcher()->button(ControlMode::manual)->isChecked());
        EXPECT_TRUE(showsTabFocus(f.panel.modeSwitcher()->button(ControlMode::manual)));
        // A click leaves no ring on the chip.
        QTest::mouseClick(chip, Qt::LeftButton);
        EXPECT_FALSE(showsKeyboardFocus(chip));
        for (auto* menu : chip->findChildren<QMenu*>()) menu->close();
    }
}

// A frozen reading never looks live: while the machine does not answer every
// reading of the panel loses its temperature colour (the hottest figure, the
// groups' and sensors' bars and figures) and the fans' speeds are dimmed, and
// Manual's targets wait; all of it comes back with the machine.
TEST_F(MenuBarViews, PausedReadingsAreDimmedWhereverThePanelShowsThem) {
    PanelFixture f;
    auto s = sampleMenuPanelState(1, ControlMode::manual, true);
    f.panel.setState(s);
    f.panel.setShowsAllSensors(true);
    f.panel.show();
    QApplication::processEvents();
    // The most saturated pixel of the hottest figure as drawn.
    const auto figureSaturation = [&] {
        const QImage image = f.panel.hottestReading()->grab().toImage();
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 200) most = std::max(most, QColor(image.pixel(x, y)).hsvSaturation());
        return most;
    };
    struct Shown {
        // A slider that waits is disabled, or held with the focus on it;
        // either way it says why.
        bool hottestPaused, barsPaused, sliderWaits;
        QColor speed, groupReading, sensorReading;
    };
    const auto shown = [&] {
        bool bars = true;
        for (auto* line : f.panel.groupLines()) bars = bars && line->bar()->isPaused();
        for (auto* line : f.panel.sensorLines()) bars = bars && line->bar()->isPaused();
        QSlider* slider = f.panel.fanTiles().front()->slider();
        const bool waits =
            !slider->isEnabled() || slider->accessibleDescription() == qs(AppModel::readingsPausedText);
        return Shown{f.panel.hottestReading()->isPaused(), bars, waits,
                     f.panel.fanTiles().front()->speedText()->currentColor(),
                     f.panel.groupLines().front()->reading()->currentColor(),
                     f.panel.sensorLines().front()->reading()->currentColor()};
    };
    ASSERT_FALSE(f.panel.groupLines().empty());
    ASSERT_FALSE(f.panel.sensorLines().empty());
    const Shown live = shown();
    EXPECT_FALSE(live.hottestPaused);
    EXPECT_FALSE(live.sliderWaits);
    const int liveSaturation = figureSaturation();
    EXPECT_GT(liveSaturation, 100) << "71.6° is drawn in its temperature's colour";

    s.readingsPaused = true;
    f.panel.setState(s);
    QApplication::processEvents();
    const Shown paused = shown();
    EXPECT_TRUE(paused.hottestPaused);
    EXPECT_TRUE(paused.barsPaused);
    EXPECT_TRUE(paused.sliderWaits);
    EXPECT_NE(paused.speed, live.speed);
    EXPECT_NE(paused.groupReading, live.groupReading);
    EXPECT_NE(paused.sensorReading, live.sensorReading);
    EXPECT_LT(figureSaturation(), 40) << "no temperature colour on a frozen reading";

    s.readingsPaused = false;
    f.panel.setState(s);
    QApplication::processEvents();
    const Shown again = shown();
    EXPECT_FALSE(again.hottestPaused);
    EXPECT_FALSE(again.sliderWaits);
    EXPECT_EQ(again.speed, live.speed);
    EXPECT_EQ(again.groupReading, live.groupReading);
    EXPECT_EQ(again.sensorReading, live.sensorReading);
    EXPECT_EQ(figureSaturation(), liveSaturation);
}

// The last few pictures of the readout are kept (a reading moves among a
// few figures), but a kept one is never handed out for another figure,
// ink, slot or scale: over a seeded run of them each picture is the one
// drawn for it the first time, and differs from its neighbours'.
TEST_F(MenuBarViews, AKeptReadoutPictureIsOnlyGivenForWhatItShows) {
    using Kind = MenuBarReadoutContent::Reading::Kind;
    const auto content = [](int figure) {
        MenuBarReadoutContent c;
        c.readings = {{Kind::temperature, std::to_string(figure), "Highest: " + std::to_string(figure) + "°C"}};
        return c;
    };
    const std::vector<QColor> inks{QColor(Qt::black), QColor(Qt::white), QColor(20, 20, 20)};
    const std::vector<QSize> slotSizes{QSize(22, 22), QSize(24, 24), QSize(120, 22)};
    const std::vector<double> scales{1.0, 2.0};
    std::map<std::tuple<int, size_t, size_t, size_t>, QImage> first;
    std::mt19937 random(17);
    for (int round = 0; round < 200; ++round) {
        const int figure = 40 + static_cast<int>(random() % 30);
        const size_t ink = random() % inks.size(), slot = random() % slotSizes.size(), scale = random() % scales.size();
        const QImage image = renderTrayReadout(content(figure), inks[ink], slotSizes[slot], scales[scale]);
        const auto key = std::make_tuple(figure, ink, slot, scale);
        const auto [kept, fresh] = first.emplace(key, image);
        ASSERT_TRUE(kept->second == image) << "round " << round;
        if (!fresh) continue;
        for (const auto& [other, picture] : first)
            if (other != key && std::get<2>(other) == slot && std::get<3>(other) == scale)
                ASSERT_FALSE(picture == image) << "two readouts drawn alike at round " << round;
    }
}

// The tray's picture of paused readings is the same picture, faded: every
// slot it may be drawn for (square and wide), in a light and a dark ink.
TEST_F(MenuBarViews, ThePausedReadoutIsDrawnFadedInEverySlot) {
    using Kind = MenuBarReadoutContent::Reading::Kind;
    MenuBarReadoutContent live;
    live.readings = {{Kind::temperature, "44", "Highest: 44°C"}, {Kind::fanSpeed, "2400", "Fan: 2400 rpm"}};
    auto paused = live;
    paused.pausedNotice = std::string(AppModel::readingsPausedText);
    const auto opaquest = [](const QImage& image) {
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) most = std::max(most, qAlpha(image.pixel(x, y)));
        return most;
    };
    for (const QColor ink : {QColor(Qt::black), QColor(Qt::white)}) {
        for (const QSize slot : {QSize(22, 22), QSize(32, 32), QSize(120, 22)}) {
            SCOPED_TRACE(std::to_string(slot.width()) + "×" + std::to_string(slot.height()));
            const QImage on = renderTrayReadout(live, ink, slot, 1.0);
            const QImage off = renderTrayReadout(paused, ink, slot, 1.0);
            ASSERT_EQ(on.size(), off.size());
            EXPECT_GE(opaquest(on), 250) << "drawn whole (a wide slot scales it)";
            EXPECT_LE(opaquest(off), static_cast<int>(std::ceil(255 * MenuBarReadoutMetrics::pausedOpacity)) + 1);
            EXPECT_GT(opaquest(off), 64) << "still there to be read";
        }
    }
}

// The widget kit every window is built from, on the offscreen platform:
// its switch, segmented control, pop-up button, slider and the alert.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <random>

#include "FanUI/Views/Alerts.h"
#include "FanUI/Views/Kit.h"
#include "FanUI/Views/Style.h"
#include "FanUI/tests/support/OffscreenApplication.h"

using namespace zel;
using zel::testing::app;

namespace {

ViewEnvironment sized(TextSize size) {
    ViewEnvironment e;
    e.textSize = size;
    return e;
}

// Answers the alert that opens next with `act` once it is on screen.
void whenAlertOpens(std::function<void(FanAlert&)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (FanAlert* alert = FanAlert::current(); alert && alert->isVisible()) {
            poll->stop();
            poll->deleteLater();
            act(*alert);
        }
    });
    poll->start(10);
}

class Kit : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

}  // namespace

TEST_F(Kit, SwitchGrowsWithTheTextSizeAndWrapsItsTitle) {
    FormToggle small(QStringLiteral("Release fan control before the Mac sleeps"));
    FormToggle large(QStringLiteral("Release fan control before the Mac sleeps"));
    ViewEnvironment::apply(&small, sized(TextSize::large));
    ViewEnvironment::apply(&large, sized(TextSize::accessibility3));
    EXPECT_GT(large.trackSize().height(), small.trackSize().height() * 1.3);
    EXPECT_GT(large.sizeHint().height(), small.sizeHint().height());
    // Narrower than its one-line title: it asks for the lines it needs.
    EXPECT_GT(small.heightForWidth(150), small.heightForWidth(2000));

    QSignalSpy toggled(&small, &QAbstractButton::toggled);
    small.resize(small.sizeHint());
    QTest::mouseClick(&small, Qt::LeftButton, {}, QPoint(5, small.height() / 2));
    EXPECT_TRUE(small.isChecked()) << "the title is part of the switch";
    EXPECT_EQ(toggled.count(), 1);
}

TEST_F(Kit, SegmentedControlTellsOnlyTheUsersChoice) {
    FanSegmentedControl control({QStringLiteral("Single row"), QStringLiteral("Two rows")});
    QSignalSpy chosen(&control, &FanSegmentedControl::chosen);
    control.setSelectedIndex(1);
    EXPECT_EQ(control.selectedIndex(), std::optional<std::size_t>(1));
    EXPECT_EQ(chosen.count(), 0);
    control.segment(0)->click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.front().front().value<std::size_t>(), 0u);
    EXPECT_FALSE(control.segment(1)->isChecked());
}

// Titles of unequal length each get the room they need, chosen or not
// (a short and a long title once shared the room equally, cutting the long one).
TEST_F(Kit, EverySegmentShowsItsWholeTitle) {
    FanSegmentedControl control({QStringLiteral("Both"), QStringLiteral("Power Adapter"), QStringLiteral("Battery")});
    control.setSelectedIndex(1);
    control.resize(control.sizeHint());
    control.show();
    QApplication::processEvents();
    const QFontMetricsF chosen(fanFont(TextStyle::callout, ViewEnvironment::of(&control), QFont::DemiBold));
    for (std::size_t i = 0; i < control.count(); ++i) {
        SCOPED_TRACE(control.segment(i)->text().toStdString());
        EXPECT_GE(control.segment(i)->width(), chosen.horizontalAdvance(control.segment(i)->text()));
    }
}

TEST_F(Kit, PopUpButtonShowsItsPlaceholderAndKeepsAnOpenList) {
    FanPopUpButton picker;
    picker.setPlaceholderText(QStringLiteral("Choose a sound"));
    QSignalSpy activated(&picker, &QComboBox::activated);
    QSignalSpy changed(&picker, &QComboBox::currentIndexChanged);
    picker.setItems({QStringLiteral("Glass"), QStringLiteral("Ping")}, {QStringLiteral("Glass"), QStringLiteral("Ping")},
                    std::nullopt);
    EXPECT_EQ(picker.currentIndex(), -1);
    EXPECT_EQ(changed.count(), 0) << "a refresh is not the user's change";

    // The empty picker draws its placeholder, not a blank field.
    picker.resize(picker.sizeHint());
    const QImage empty = picker.grab().toImage();
    picker.setPlaceholderText(QString());
    const QImage blank = picker.grab().toImage();
    EXPECT_NE(empty, blank);
    EXPECT_GT(picker.sizeHint().width(), QFontMetrics(picker.font()).horizontalAdvance(QStringLiteral("Glass")));

    picker.setItems({QStringLiteral("Glass"), QStringLiteral("Ping")}, {QStringLiteral("Glass"), QStringLiteral("Ping")},
                    1);
    EXPECT_EQ(picker.currentText(), QStringLiteral("Ping"));
    picker.show();
    picker.showPopup();
    ASSERT_TRUE(picker.isOpen());
    picker.setItems({QStringLiteral("Other")}, {QStringLiteral("Other")}, 0);
    EXPECT_EQ(picker.count(), 2) << "the list the user has open keeps its rows";
    picker.hidePopup();
    EXPECT_EQ(activated.count(), 0);
}

TEST_F(Kit, SliderJumpsToWhereTheTrackIsPressedAndDrags) {
    FanSlider slider;
    slider.setRange(0, 100);
    slider.resize(218, 30);
    slider.show();
    QSignalSpy pressed(&slider, &QAbstractSlider::sliderPressed);
    QSignalSpy released(&slider, &QAbstractSlider::sliderReleased);
    const int knob = static_cast<int>(slider.knobSide());
    // The knob's travel keeps room for its focus ring at either end.
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(knob / 2 + (218 - knob) * 3 / 4, 15));
    EXPECT_NEAR(slider.value(), 75, 2);
    EXPECT_TRUE(slider.isSliderDown());
    QTest::mouseMove(&slider, QPoint(knob / 2 + (218 - knob) / 4, 15));
    EXPECT_NEAR(slider.value(), 25, 2);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(knob / 2 + (218 - knob) / 4, 15));
    EXPECT_FALSE(slider.isSliderDown());
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);
}

TEST_F(Kit, AlertAnswersWithTheChosenButtonOrNone) {
    struct Case {
        std::function<void(FanAlert&)> act;
        int answer;
    };
    const std::vector<Case> cases{
        {[](FanAlert& a) { a.buttons().at(1)->click(); }, 1},
        {[](FanAlert& a) { QTest::keyClick(&a, Qt::Key_Escape); }, -1},
        {[](FanAlert& a) { QTest::keyClick(&a, Qt::Key_Return); }, 0},
        {[](FanAlert& a) { a.close(); }, -1},
    };
    for (const auto& c : cases) {
        whenAlertOpens([&](FanAlert& alert) {
            // The kit's look: the default is the prominent capsule, the other
            // a bordered one; the message starts at the margin, no gutter.
            EXPECT_FALSE(alert.buttons().at(0)->isBordered());
            EXPECT_TRUE(alert.buttons().at(1)->isBordered());
            EXPECT_LE(alert.messageText()->geometry().left(), 24);
            EXPECT_EQ(alert.messageText()->font().family(), alert.informativeText()->font().family());
            c.act(alert);
        });
        EXPECT_EQ(runFanAlert("Enable Manual fan control?", "Your Mac’s fans stay where you set them.",
                              {"Enable", "Cancel"}),
                  c.answer);
        EXPECT_EQ(FanAlert::current(), nullptr);
    }
}

// An action that cannot be undone opens with Cancel as the default: it has
// the focus, Return and Space take it, and "Reset" is reached on purpose.
TEST_F(Kit, IrreversibleAlertOpensOnItsSafeChoice) {
    const struct {
        Qt::Key key;
        int answer;
    } cases[] = {{Qt::Key_Return, 1}, {Qt::Key_Space, 1}, {Qt::Key_Enter, 1}};
    for (const auto& c : cases) {
        whenAlertOpens([&](FanAlert& alert) {
            EXPECT_TRUE(alert.buttons().at(0)->isBordered());
            EXPECT_FALSE(alert.buttons().at(1)->isBordered()) << "the safe choice is the prominent one";
            ASSERT_EQ(alert.focusWidget(), alert.buttons().at(1));
            QTest::keyClick(alert.focusWidget(), c.key);
        });
        EXPECT_EQ(runFanAlert("Reset all settings?", "", {"Reset", "Cancel"}, nullptr, 1), c.answer) << int(c.key);
    }
}

TEST_F(Kit, AlertOpensOverThePanelThatAskedAndLeavesItOpen) {
    QWidget window;
    window.setGeometry(330, 100, 420, 400);
    window.show();
    QWidget panel(nullptr, Qt::Popup);
    panel.setGeometry(100, 30, 300, 400);
    panel.show();
    ASSERT_EQ(QApplication::activePopupWidget(), &panel);
    QRect placed;
    whenAlertOpens([&](FanAlert& alert) {
        placed = alert.frameGeometry();
        alert.buttons().front()->click();
    });
    EXPECT_EQ(runFanAlert("Enable Manual fan control?", "", {"Enable", "Cancel"}), 0);
    EXPECT_TRUE(panel.isVisible()) << "the panel stays open under the alert";
    EXPECT_EQ(QApplication::activePopupWidget(), &panel);
    EXPECT_NEAR(placed.center().x(), panel.geometry().center().x(), 2) << "centred over the panel, not the screen";
    EXPECT_GE(placed.top(), panel.geometry().top());
    panel.hide();

    // Over a window: across its top like a sheet.
    whenAlertOpens([&](FanAlert& alert) {
        placed = alert.frameGeometry();
        alert.finish(1);
    });
    EXPECT_EQ(runFanAlert("Reset all settings?", "", {"Reset", "Cancel"}, &window), 1);
    EXPECT_NEAR(placed.center().x(), window.frameGeometry().center().x(), 2);
    EXPECT_LT(placed.top(), window.frameGeometry().center().y());
}

// A 760 px wide window of `height`, shown, with a 52 px toolbar a sheet
// hangs under.
namespace {
void showWithToolbar(QWidget& window, int height) {
    window.setGeometry(0, 0, 760, height);
    auto* toolbar = new QWidget(&window);
    toolbar->setObjectName(QLatin1String(FanSheet::anchorName));
    toolbar->setGeometry(0, 0, 760, 52);
    window.show();
}
}  // namespace

// A sheet hangs under its window's toolbar, centred across the window, with
// the window dimmed behind it while it shows and not after; it follows the
// window as that moves.
TEST_F(Kit, SheetHangsUnderTheToolbarOverADimmedWindow) {
    // Within the offscreen screen, so nothing is pushed back onto it.
    QWidget window;
    showWithToolbar(window, 560);
    FanSheet sheet(&window);
    sheet.resize(400, 300);
    sheet.show();
    QApplication::processEvents();
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(sheet.pos().y(), origin.y() + 52);
    EXPECT_NEAR(sheet.geometry().center().x(), origin.x() + 380, 1);
    ASSERT_TRUE(sheet.scrim());
    EXPECT_TRUE(sheet.scrim()->isVisible());
    EXPECT_EQ(sheet.scrim()->geometry(), window.rect());
    EXPECT_EQ(sheet.scrim()->sheetRect(), QRect(QPoint(180, 52), QSize(400, 300)));
    EXPECT_GT(FanSheetScrim::dimming(ViewEnvironment{}), 0.0);

    window.move(20, 10);
    QApplication::processEvents();
    EXPECT_EQ(sheet.pos(), window.mapToGlobal(QPoint(180, 52)));

    sheet.hide();
    QApplication::processEvents();
    EXPECT_FALSE(sheet.scrim()) << "the window is not dimmed once the sheet is gone";
    EXPECT_TRUE(window.findChildren<FanSheetScrim*>().isEmpty());
}

// A window shows one sheet, no taller than the room under its toolbar, and
// a sheet that goes out of sight by any way but its own end still ends, so
// whoever opened it hears so and can open the next.
TEST_F(Kit, AWindowShowsOneSheetThatAlwaysEnds) {
    QWidget window;
    showWithToolbar(window, 460);
    auto* first = new FanSheet(&window);
    first->setPreferredSize(QSize(400, 580));
    ASSERT_TRUE(first->present());
    QApplication::processEvents();
    EXPECT_EQ(first->size(), QSize(400, 460 - 52)) << "ends at the window's bottom edge";
    EXPECT_EQ(FanSheet::shownOn(&window), first);
    FanSheet second(&window);
    EXPECT_FALSE(second.present()) << "one sheet at a time";
    EXPECT_FALSE(second.isVisible());

    int ended = 0;
    QObject::connect(first, &QDialog::finished, [&] { ++ended; });
    first->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 1; }, 1000)) << "hidden, yet never ended";
    EXPECT_EQ(FanSheet::shownOn(&window), nullptr);
    EXPECT_TRUE(second.present());
    QApplication::processEvents();
    second.reject();
    EXPECT_EQ(ended, 1);
    delete first;
}

// A button's ring shows for focus reached from the keyboard only: a sheet
// opened by a click gives Cancel the focus without one.
TEST_F(Kit, FocusRingFollowsTheKeyboardOnly) {
    QWidget window;
    auto* cancel = new FormActionButton(QStringLiteral("Cancel"), {}, false, &window);
    auto* other = new FormActionButton(QStringLiteral("Other"), {}, false, &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    cancel->setFocus(Qt::ActiveWindowFocusReason);
    EXPECT_TRUE(cancel->hasFocus());
    EXPECT_FALSE(cancel->showsFocusRing());
    other->setFocus(Qt::MouseFocusReason);
    cancel->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(cancel->showsFocusRing());
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(cancel->showsFocusRing());
}

namespace {
// The pixels of `w` the keyboard's focus changes, in its own coordinates.
QRect ringBounds(QWidget* w) {
    w->clearFocus();
    QApplication::processEvents();
    const QImage before = w->grab().toImage();
    w->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage after = w->grab().toImage();
    QRect changed;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    const qreal ratio = before.devicePixelRatio();
    return QRect((QPointF(changed.topLeft()) / ratio).toPoint(), (QSizeF(changed.size()) / ratio).toSize());
}
}  // namespace

// Every control of the kit shows the keyboard's focus, in light and dark:
// a filled button too (inside its fill), and a slider's ring stays whole
// with the knob at either end of its track, as a switch's does.
TEST_F(Kit, EveryControlShowsTheKeyboardsFocusWhole) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        ViewEnvironment env;
        env.dark = dark;
        auto* column = new QVBoxLayout(&window);
        auto* prominent = new FanButton(QStringLiteral("Enable Manual"));
        auto* destructive = new FanButton(QStringLiteral("Reset"), FanDesign::ButtonKind::destructive);
        auto* tinted = new FanButton(QStringLiteral("Copy"), FanDesign::ButtonKind::tinted);
        auto* bordered = new FanButton(QStringLiteral("Cancel"));
        bordered->setBordered(true);
        auto* action = new FormActionButton(QStringLiteral("Add Point"));
        auto* toggle = new FormToggle(QStringLiteral("Launch at login"));
        auto* atMinimum = new FanSlider;
        atMinimum->setRange(0, 100);
        atMinimum->setValue(0);
        auto* atMaximum = new FanSlider;
        atMaximum->setRange(0, 100);
        atMaximum->setValue(100);
        auto* popUp = new FanPopUpButton;
        popUp->addItem(QStringLiteral("CPU"));
        const std::vector<QWidget*> controls{prominent, destructive, tinted, bordered, action,
                                             toggle,    atMinimum,   atMaximum, popUp};
        for (QWidget* w : controls) column->addWidget(w);
        ViewEnvironment::apply(&window, env);
        window.resize(320, window.sizeHint().height());
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        for (QWidget* w : controls) {
            const std::string what = w->metaObject()->className() + (" " + w->accessibleName().toStdString());
            const QRect ring = ringBounds(w);
            EXPECT_FALSE(ring.isEmpty()) << what << ": no ring";
            if (w == atMinimum || w == atMaximum || w == toggle) {
                EXPECT_GT(ring.left(), 0) << what << ": cut at the leading end";
                EXPECT_LT(ring.right(), w->width() - 1) << what << ": cut at the trailing end";
            }
        }
    }
}

TEST_F(Kit, StockScrollBarsAndProgressBarsTakeTheKitsLook) {
    // The first window that takes an environment makes the kit's style the
    // application's, so every scroll area and progress bar follows it.
    QWidget window;
    ViewEnvironment::apply(&window, ViewEnvironment{});
    QStyle* style = QApplication::style();
    ASSERT_NE(qobject_cast<FanKitStyle*>(style), nullptr);

    QScrollBar bar(Qt::Vertical);
    bar.resize(FanKitStyle::scrollBarExtent, 200);
    const auto image = [](QWidget& w) {
        QImage i(w.size(), QImage::Format_ARGB32_Premultiplied);
        i.fill(Qt::transparent);
        w.render(&i, {}, {}, QWidget::DrawChildren);
        return i;
    };
    const auto inked = [](const QImage& i) {
        int n = 0;
        for (int y = 0; y < i.height(); ++y)
            for (int x = 0; x < i.width(); ++x) n += qAlpha(i.pixel(x, y)) > 0;
        return n;
    };
    // Nothing to scroll: the bar keeps its room and draws nothing.
    bar.setRange(0, 0);
    EXPECT_EQ(inked(image(bar)), 0);
    // Half the content in view: a thumb half the bar long, no arrow buttons.
    bar.setRange(0, 100);
    bar.setPageStep(100);
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 100;
    option.pageStep = 100;
    option.sliderPosition = 0;
    option.subControls = QStyle::SC_All;
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddLine, &bar).isEmpty());
    EXPECT_TRUE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubLine, &bar).isEmpty());
    EXPECT_EQ(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar).height(), 100);
    const QImage drawn = image(bar);
    EXPECT_GT(qAlpha(drawn.pixel(FanKitStyle::scrollBarExtent / 2, 50)), 0);
    EXPECT_EQ(qAlpha(drawn.pixel(FanKitStyle::scrollBarExtent / 2, 150)), 0);

    // A progress bar: the accent up to its value on a quiet track.
    QProgressBar progress;
    ViewEnvironment::apply(&progress, ViewEnvironment{});
    progress.setTextVisible(false);
    progress.setRange(0, 100);
    progress.setValue(50);
    progress.resize(120, 6);
    const QImage track = image(progress);
    const QColor accent = resolve(FanDesign::accentPalette(), ViewEnvironment{});
    EXPECT_EQ(track.pixelColor(30, 3).rgb(), accent.rgb());
    EXPECT_NE(track.pixelColor(90, 3).rgb(), accent.rgb());
    EXPECT_GT(qAlpha(track.pixel(90, 3)), 0);
}

// A translucent fill in bands covers every pixel once, exactly as one fill:
// across seeded rectangles, colours and scales (a fractional scale puts
// band edges between device pixels).
TEST_F(Kit, AFillInBandsDrawsWhatOneFillDraws) {
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> coordinate(0, 300), extent(1, 400), channel(0, 255);
    for (const double scale : {1.0, 1.25, 1.75, 2.0}) {
        for (int round = 0; round < 40; ++round) {
            const QRect area(coordinate(random), coordinate(random), extent(random), extent(random));
            const QColor color(channel(random), channel(random), channel(random), std::max(1, channel(random)));
            SCOPED_TRACE(::testing::Message() << "scale " << scale << " area " << area.x() << "," << area.y() << " "
                                            << area.width() << "x" << area.height() << " alpha " << color.alpha());
            const auto draw = [&](bool bands) {
                QImage image(QSize(720, 720) * scale, QImage::Format_ARGB32_Premultiplied);
                image.setDevicePixelRatio(scale);
                image.fill(QColor(30, 120, 200));
                QPainter p(&image);
                if (bands) fillInBands(p, area, color);
                else p.fillRect(area, color);
                return image;
            };
            ASSERT_EQ(draw(true), draw(false));
        }
    }
}

// The colour a card tells for its plain face is the colour it draws there,
// in every appearance, tinted or not, faded while redacted, on the device
// formats a window or a picture of it uses.
TEST_F(Kit, ACardTellsTheColourItsFaceIsDrawnIn) {
    for (const bool dark : {false, true})
        for (const bool contrast : {false, true})
            for (const bool opaque : {false, true})
                for (const bool tinted : {false, true})
                    for (const bool redacted : {false, true})
                        for (const auto format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
                            SCOPED_TRACE(::testing::Message() << dark << contrast << opaque << tinted << redacted << format);
                            ViewEnvironment env;
                            env.dark = dark;
                            env.increasedContrast = contrast;
                            env.reduceTransparency = opaque;
                            FanCard card(nullptr, tinted ? std::optional(FanDesign::accentPalette()) : std::nullopt);
                            ViewEnvironment::apply(&card, env);
                            if (redacted) setRedacted(&card, true);
                            card.resize(200, 120);
                            const QColor backdrop = dark ? QColor(28, 28, 30) : QColor(242, 242, 247);
                            QImage image(card.size(), format);
                            image.fill(backdrop);
                            card.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
                            EXPECT_EQ(card.faceOver(backdrop, format), image.pixelColor(100, 60));
                        }
}

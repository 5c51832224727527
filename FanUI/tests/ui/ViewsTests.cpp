// The shared views on the offscreen platform: interaction through QTest and
// structural probes of rendered images (a colour at a point, a size).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <random>

#include "FanUI/Views/Kit.h"
#include "FanUI/Views/Gallery.h"
#include "FanUI/tests/support/OffscreenApplication.h"

// Forward declaration used by EveryGalleryStateRenders, which fills a Gallery through it and then
// renders every state it registered.
void registerFanUIGalleryStates(zel::Gallery& gallery);

using namespace zel;
using zel::testing::app;

namespace {

// Fixture shared by every test below; SetUp calls app() before each test body, so no widget is
// built before it has run.
class Views : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    // Only dark and textSize are set, so every other field keeps the ViewEnvironment default.
    // env() is light at TextSize::large. The contrast and motion tests copy this result and flip
    // one flag, so the default is their baseline.
    static ViewEnvironment env(bool dark = false, TextSize size = TextSize::large) {
        ViewEnvironment e;
        e.dark = dark;
        e.textSize = size;
        return e;
    }

    // Shows `w` offscreen at `width` in an environment and lays it out.
    static void show(QWidget* w, const ViewEnvironment& e, int width = 360) {
        // The environment goes on first so that grabWidget lays the widget out with that
        // environment's fonts and colours rather than with whatever it held before.
        ViewEnvironment::apply(w, e);
        grabWidget(w, width, 1.0);
    }
};

// Compares red, green and blue only, and alpha is ignored. The pressed button therefore checks
// alpha on its own. With the default tolerance of 6, (100,100,100) and (106,94,100) match, but
// (107,100,100) does not.
bool near(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace

TEST_F(Views, ProminentButtonIsFilledWithTheAccentOfItsAppearance) {
    // Each pass builds a fresh button, so nothing from the light pass carries into the dark one.
    for (bool dark : {false, true}) {
        FanButton button(QStringLiteral("Apply Changes"));
        ViewEnvironment::apply(&button, env(dark));
        const QImage image = grabWidget(&button, 0, 1.0);
        // Inside the rounded end, clear of the label.
        const QColor fill = image.pixelColor(6, image.height() / 2);
        // On failure, the appearance and the sampled colour's name are printed.
        EXPECT_TRUE(near(fill, resolve(FanDesign::accentPalette(), env(dark)))) << dark << " " << fill.name().toStdString();
        EXPECT_GE(image.height(), 24);
        // The 24 to 40 px window is what the test takes as a single line of label; a wrapped label
        // would exceed it.
        EXPECT_LT(image.height(), 40);  // one line of label
    }
    FanButton disabled(QStringLiteral("Apply"));
    disabled.setEnabled(false);
    ViewEnvironment::apply(&disabled, env());
    // y = 12 is used as the mid-line here, which relies on the height being at least 24 as checked
    // above.
    EXPECT_TRUE(near(grabWidget(&disabled, 0, 1.0).pixelColor(6, 12),
                     resolve(FanDesign::disabledButtonFillPalette(), env())));

    FanButton pressed(QStringLiteral("Apply"));
    pressed.setDown(true);
    ViewEnvironment::apply(&pressed, env());
    // The pressed face is judged by its alpha alone: 0.7 within 0.02, not by colour.
    EXPECT_NEAR(grabWidget(&pressed, 0, 1.0, false).pixelColor(6, 12).alphaF(), 0.7, 0.02);
}

TEST_F(Views, TintedButtonWithADestructiveRoleIsDrawnDestructive) {
    FanButton button(QStringLiteral("Remove"), FanDesign::ButtonKind::tinted);
    button.setDestructiveRole(true);
    ViewEnvironment::apply(&button, env());
    // Built as tinted, but the destructive role makes the effective kind destructive, and the fill
    // must follow that kind.
    EXPECT_EQ(button.effectiveKind(), FanDesign::ButtonKind::destructive);
    EXPECT_TRUE(near(grabWidget(&button, 0, 1.0).pixelColor(6, 12),
                     resolve(FanDesign::destructiveButtonFillPalette(), env())));
}

TEST_F(Views, ButtonMetricsAndWrapping) {
    FanButton large(QStringLiteral("Continue"));
    large.setLargeControl(true);
    show(&large, env(), 0);
    // Width 0 is passed to show(); the large control must then come out exactly 50 px high.
    EXPECT_EQ(large.height(), 50);

    FanButton full(QStringLiteral("Continue"));
    full.setFullWidth(true);
    QWidget box;
    // Zero margins make the box's whole 300 × 120 available to the button, so its size can be
    // compared with the box exactly.
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&full);
    ViewEnvironment::apply(&box, env());
    box.resize(300, 120);
    box.show();
    layout->activate();
    // Both dimensions match the box: full width lets the button stretch vertically too, not only
    // horizontally.
    EXPECT_EQ(full.width(), 300);
    EXPECT_EQ(full.height(), 120);  // grows in height as well
    // `full` is a stack object declared before `box`, so box is destroyed first and would delete
    // its child. Taking the button out of the layout and unparenting it prevents that delete of a
    // stack object.
    layout->removeWidget(&full);
    full.setParent(nullptr);

    FanButton longLabel(QStringLiteral("Copy rules to Power Adapter and keep the battery list as it is"),
                        FanDesign::ButtonKind::tinted);
    ViewEnvironment::apply(&longLabel, env());
    // At 160 px, the long label needs more than a single 24 px line, so heightForWidth must report
    // more.
    EXPECT_GT(longLabel.heightForWidth(160), 24);

    // Laid out in a narrow card, beside others or alone and full width, a
    // wrapping label gets the height it needs at the width it is given.
    for (bool fullWidth : {false, true}) {
        // A fresh card per pass; the heap-allocated buttons are reparented to it by addWidget and
        // go away with it.
        FanCard card;
        auto* wrapping = new FanButton(QStringLiteral("Copy rules to Power Adapter and keep the battery list as it is"),
                                       FanDesign::ButtonKind::tinted);
        wrapping->setFullWidth(fullWidth);
        card.contentLayout()->addWidget(wrapping);
        card.contentLayout()->addWidget(new FanButton(QStringLiteral("Apply Changes")));
        ViewEnvironment::apply(&card, env());
        card.contentLayout()->activate();
        // The card is sized to the height it asks for at 220 px. processEvents then lets the
        // layout settle before the child heights are read.
        card.resize(220, card.heightForWidth(220));
        card.show();
        QApplication::processEvents();
        EXPECT_GT(wrapping->height(), 40) << fullWidth;
        // The button must be at least as tall as it asks to be at its actual width, so no wrapped
        // line is clipped.
        EXPECT_GE(wrapping->height(), wrapping->heightForWidth(wrapping->width())) << fullWidth;
    }
}

// One family of buttons: a symbol before the title takes room of its own,
// and the symbol alone makes a round button whose title stays its name and
// becomes its tooltip.
TEST_F(Views, AButtonLeadsWithASymbolOrShowsItAlone) {
    FanButton plain(QStringLiteral("Dashboard"), FanDesign::ButtonKind::tinted);
    FanButton symbol(QStringLiteral("Dashboard"), "rectangle.grid.2x2", FanDesign::ButtonKind::tinted);
    ViewEnvironment::apply(&plain, env());
    ViewEnvironment::apply(&symbol, env());
    // The symbol adds more than 8 px of width but no height, so the symbol sits beside the title
    // within the same row height.
    EXPECT_GT(symbol.sizeHint().width(), plain.sizeHint().width() + 8);
    EXPECT_EQ(symbol.sizeHint().height(), plain.sizeHint().height());
    EXPECT_GT(symbol.minimumSizeHint().width(), plain.minimumSizeHint().width());

    symbol.setIconOnly(true);
    // Icon-only gives a square size hint, and the title moves into the tooltip while label() keeps
    // it.
    EXPECT_EQ(symbol.sizeHint().width(), symbol.sizeHint().height());
    EXPECT_EQ(symbol.toolTip(), QStringLiteral("Dashboard"));
    EXPECT_EQ(symbol.label(), QStringLiteral("Dashboard"));
    // Drawn: the symbol in the middle of a round face, its corners clear.
    show(&symbol, env(), 0);
    // Rendering onto a transparent image, rather than grabbing, keeps uncovered pixels at alpha 0,
    // so the clear corner at (0,0) is observable.
    QImage face(symbol.size(), QImage::Format_ARGB32_Premultiplied);
    face.fill(Qt::transparent);
    symbol.render(&face, {}, {}, QWidget::DrawChildren);
    EXPECT_EQ(qAlpha(face.pixel(0, 0)), 0);
    // The centre (symbol ink) must differ from a pixel 3 px in from the left edge at the same
    // height.
    EXPECT_NE(face.pixel(face.width() / 2, face.height() / 2), face.pixel(3, face.height() / 2));
    symbol.setIconOnly(false);
    // Leaving icon-only clears the tooltip again.
    EXPECT_TRUE(symbol.toolTip().isEmpty());
}

// Figures keep one width as they change: every digit takes the cell of the
// widest, so "1111" is as wide as "0000" and a right-aligned value stays put.
TEST_F(Views, TabularDigitsKeepAFiguresWidth) {
    QFont font;
    font.setFamilies({QStringLiteral("Inter")});
    font.setPixelSize(40);
    // The metrics are for Inter at 40 px, large enough that digit widths differ by whole pixels.
    const QFontMetricsF fm(font);
    // Precondition, not the property under test: if this face's "1111" is not narrower than
    // "0000", the comparison below would prove nothing, so the test stops.
    ASSERT_LT(fm.horizontalAdvance(QStringLiteral("1111")), fm.horizontalAdvance(QStringLiteral("0000")))
        << "a face with proportional digits shows the difference";
    EXPECT_DOUBLE_EQ(TabularDigits::width(fm, QStringLiteral("1111")), TabularDigits::width(fm, QStringLiteral("0000")));
    // Non-digit characters such as the degree sign are measured normally, so only the digits
    // differ between these two strings.
    EXPECT_DOUBLE_EQ(TabularDigits::width(fm, QString::fromUtf8("41°")), TabularDigits::width(fm, QString::fromUtf8("48°")));
    // "--" has no digits, so its tabular width is exactly its plain advance.
    EXPECT_DOUBLE_EQ(TabularDigits::width(fm, QStringLiteral("--")), fm.horizontalAdvance(QStringLiteral("--")));

    TextView one(QStringLiteral("1111"), TextStyle::title3);
    TextView zero(QStringLiteral("0000"), TextStyle::title3);
    for (TextView* t : {&one, &zero}) {
        t->setLineLimit(1);
        t->setMonospacedDigits(true);
        ViewEnvironment::apply(t, env());
    }
    // With monospaced digits on, the two views ask for identical sizes.
    EXPECT_EQ(one.sizeHint(), zero.sizeHint());
    // Right-aligned in the same box, both figures start in the same cell
    // (proportional digits would start "1111" a digit's width later).
    auto firstInkColumn = [](TextView& t) {
        t.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        t.resize(200, t.sizeHint().height());
        const QImage image = t.grab().toImage();
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qAlpha(image.pixel(x, y)) > 128) return x;
        return -1;
    };
    const double cell = TabularDigits::cellWidth(QFontMetricsF(one.currentFont()));
    // The allowed gap is half a digit cell. Proportional digits would be off by about a whole
    // digit's width.
    EXPECT_NEAR(firstInkColumn(one), firstInkColumn(zero), cell / 2);
}

// A view keeps the widths it measured last; whatever it is given, in
// whatever font, its size is that of the text it holds now. A seeded run of
// more texts than it keeps, changes of text size, style and digit cells.
TEST_F(Views, AReadingsSizeIsAlwaysThatOfItsTextInItsFont) {
    // Twelve texts mixing digits, units, dashes and words, used as a pool for the random run.
    const QStringList texts{QStringLiteral("41°"), QStringLiteral("48°"), QStringLiteral("111°"),
                            QStringLiteral("52.5 °C"), QStringLiteral("—"), QStringLiteral("1,200 rpm"),
                            QStringLiteral("0"), QStringLiteral("W"), QStringLiteral("99°"),
                            QStringLiteral("7"), QStringLiteral("Waiting…"), QStringLiteral("3,450 rpm")};
    TextView view(texts[0], TextStyle::title3);
    view.setLineLimit(1);
    ViewEnvironment::apply(&view, env(false, TextSize::large));
    // A fixed seed of 5 makes every run take the same 300 steps, so a failure reproduces.
    std::mt19937 random(5);
    // Mirrors the view's monospaced-digit setting so that the expected width is computed the same
    // way the view should compute it.
    bool cells = false;
    for (int step = 0; step < 300; ++step) {
        // Cases 0 to 2 each come up one time in eight: text size, style and digit cells. The
        // default, five times in eight, swaps the text, so text changes dominate.
        switch (random() % 8) {
            case 0: ViewEnvironment::apply(&view, env(false, random() % 2 ? TextSize::large : TextSize::xSmall)); break;
            case 1: view.setStyle(random() % 2 ? TextStyle::title3 : TextStyle::body); break;
            case 2:
                cells = random() % 2 == 0;
                view.setMonospacedDigits(cells);
                break;
            default: view.setText(texts[static_cast<int>(random() % texts.size())]); break;
        }
        const QFontMetricsF fm(view.currentFont());
        const double width = cells ? TabularDigits::width(fm, view.text()) : fm.horizontalAdvance(view.text());
        // The size hint must be the measured width rounded up: a width of 37.2 gives 38. The step
        // and text are printed on failure.
        EXPECT_EQ(view.sizeHint().width(), ceilInt(width)) << step << " " << view.text().toStdString();
    }
}

TEST_F(Views, ClickingThePaddingActivatesAButtonButNotTheCornerOutsideIt) {
    FanButton button(QStringLiteral("Apply Changes"));
    show(&button, env(), 0);
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    // x = 4 at half height is in the padding beside the label; the click must still count.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, button.height() / 2));
    EXPECT_EQ(clicked.count(), 1);
    // (1,1) lies outside the rounded corner, so the click count must stay at 1.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));  // (0, 0) would mean the centre
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(Views, ACardRepaintsAPatchAsItDrawsTheWholeCard) {
    // A child's patch inside the outline takes the plain fill; one over a
    // corner or the hairline draws the outline: either way the pixels are
    // those of the whole card.
    FanCard card(nullptr, FanDesign::accentPalette(), 18);
    ViewEnvironment::apply(&card, env());
    card.resize(300, 200);
    QImage whole(card.size(), QImage::Format_ARGB32_Premultiplied);
    whole.fill(Qt::transparent);
    // Reference image of the full card with its children, against which every patch is compared.
    card.render(&whole, {}, {}, QWidget::DrawChildren);
    struct Case {
        QRect patch;
        bool plain;
    };
    // Each case pairs a rectangle with whether clearOfOutline should call it plain. In every case,
    // the pixels must match the whole card either way.
    const Case cases[] = {
        {{16, 16, 120, 30}, true},     // a text near the top-left corner, inside its arc
        {{16, 40, 268, 144}, true},    // a chart to the card's padding
        {{2, 2, 40, 40}, false},       // over the top-left arc
        {{250, 150, 50, 50}, false},   // over the bottom-right arc and the hairline
        {{100, 0, 50, 20}, false},     // over the top hairline
    };
    for (const auto& c : cases) {
        // The card's own classification of the patch must agree with the case's expectation.
        EXPECT_EQ(card.clearOfOutline(c.patch), c.plain) << c.patch.x() << "," << c.patch.y();
        QImage patch(card.size(), QImage::Format_ARGB32_Premultiplied);
        patch.fill(Qt::transparent);
        // The patch lands at the target's offset, here its own place.
        card.render(&patch, c.patch.topLeft(), QRegion(c.patch), QWidget::DrawChildren);
        int differing = 0;
        // QRect's bottom() and right() are inclusive (top + height - 1), so the loops cover the
        // patch exactly.
        for (int y = c.patch.top(); y <= c.patch.bottom(); ++y)
            for (int x = c.patch.left(); x <= c.patch.right(); ++x)
                if (patch.pixel(x, y) != whole.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0) << c.patch.x() << "," << c.patch.y();
    }
}

TEST_F(Views, CardBorderStrengthensWithIncreasedContrastAndSurfaceTurnsOpaque) {
    // A fresh card per environment, grabbed 200 px wide. It returns the top-edge pixel at x = 100
    // (the hairline) and the pixel at mid-height (the surface).
    auto probe = [](ViewEnvironment e) {
        FanCard card;
        ViewEnvironment::apply(&card, e);
        const QImage image = grabWidget(&card, 200, 1.0, false);
        return std::pair{image.pixelColor(100, 0), image.pixelColor(100, image.height() / 2)};
    };
    ViewEnvironment standard = env();
    const auto [border, inside] = probe(standard);
    ViewEnvironment contrast = standard;
    contrast.increasedContrast = true;
    const auto [strongBorder, strongInside] = probe(contrast);
    // The hairline darkens the surface by its opacity: about 7 % and 35 %.
    const double faint = (inside.lightnessF() - border.lightnessF());
    const double strong = (strongInside.lightnessF() - strongBorder.lightnessF());
    EXPECT_GT(faint, 0.03);
    EXPECT_LT(faint, 0.12);
    EXPECT_GT(strong, 0.25);
    // In the standard environment, the surface is about 92 % opaque. With reduceTransparency set,
    // it must be fully opaque.
    EXPECT_NEAR(inside.alphaF(), 0.92, 0.01);

    ViewEnvironment opaque = standard;
    opaque.reduceTransparency = true;
    EXPECT_EQ(probe(opaque).second.alpha(), 255);
}

TEST_F(Views, SymbolCatalogueRendersEveryNameAndNothingForAnUnknownOne) {
    // Every catalogue name is rendered at 24 px in black. More than 12 pixels above half alpha
    // count as a drawn symbol.
    for (const std::string& name : SymbolCatalog::names()) {
        const QImage image = SymbolCatalog::pixmap(name, 24, QBrush(Qt::black), 1.0).toImage();
        ASSERT_FALSE(image.isNull()) << name;
        int ink = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) ink += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(ink, 12) << name;
    }
    // An unknown name yields a null pixmap, not a blank image; this call also uses the default for
    // the last argument.
    EXPECT_TRUE(SymbolCatalog::pixmap("no.such.symbol", 24, QBrush(Qt::black)).isNull());
    // Holes in filled symbols stay clear: the tick of a filled check circle.
    const QImage check = SymbolCatalog::pixmap("checkmark.circle.fill", 48, QBrush(Qt::red), 1.0).toImage();
    // At 48 px in red, the test expects (24,2) fully transparent and (12,24) at full red.
    EXPECT_EQ(qAlpha(check.pixel(24, 2)), 0);
    EXPECT_EQ(qRed(check.pixel(12, 24)), 255);
}

TEST_F(Views, PickerOpensAListChoosesAndCloses) {
    ConfigurationMenuPicker picker(QStringLiteral("Fan"));
    // The binding maps an absent value to -1 for the picker. Any negative value written back
    // becomes absent again. `writes` counts every setter call.
    std::optional<int64_t> stored;  // the caller's value: absent means all fans
    int writes = 0;
    Binding<int64_t> fan([&] { return stored.value_or(-1); },
                         [&](const int64_t& v) {
                             stored = v < 0 ? std::nullopt : std::optional(v);
                             ++writes;
                         });
    // Three options in this order, so row 0 is All fans, row 1 is Left Side and row 2 is Right
    // Side.
    bindMenuPicker<int64_t>(&picker, {{-1, "All fans"}, {0, "Left Side"}, {1, "Right Side"}}, fan);
    show(&picker, env());
    EXPECT_EQ(picker.selectedTitle(), "All fans");
    EXPECT_FALSE(picker.isExpanded());

    // The click lands near the trailing edge of the field, not on its title, and must still open
    // the list.
    QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(picker.width() - 5, 10));
    ASSERT_TRUE(picker.isExpanded());
    // The open list is 154 px high for three rows and takes the 360 px width the picker was shown
    // at.
    EXPECT_EQ(picker.popover()->height(), 154);
    EXPECT_EQ(picker.popover()->width(), 360);

    QWidget* right = picker.popover()->rows()[2];
    QTest::mouseClick(right, Qt::LeftButton, {}, QPoint(right->width() - 3, right->height() / 2));
    // Choosing row 2 writes 1, closes the list and updates the field label's value.
    EXPECT_EQ(stored, 1);
    EXPECT_FALSE(picker.isExpanded());
    EXPECT_EQ(picker.fieldLabel()->value(), "Right Side");

    picker.expand();
    QWidget* same = picker.popover()->rows()[2];
    QTest::mouseClick(same, Qt::LeftButton, {}, QPoint(5, same->height() / 2));
    // Picking the row that is already selected still calls the setter, so the write count reaches
    // 2.
    EXPECT_EQ(writes, 2);  // the same value is written again
    EXPECT_FALSE(picker.isExpanded());

    picker.expand();
    QWidget* all = picker.popover()->rows()[0];
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(5, all->height() / 2));
    // Row 0 carries -1, which the setter turns back into an absent value.
    EXPECT_EQ(stored, std::nullopt);

    // From the keyboard: open, move down from the selection, choose.
    picker.setFocus();
    QTest::keyClick(&picker, Qt::Key_Space);
    ASSERT_TRUE(picker.isExpanded());
    QTest::keyClick(picker.popover(), Qt::Key_Down);
    QTest::keyClick(picker.popover(), Qt::Key_Down);
    // Starting from the selection at row 0, two Down presses leave the current row at 1 (Left
    // Side), so Return stores 0.
    EXPECT_EQ(picker.popover()->currentRow(), 1u);
    QTest::keyClick(picker.popover(), Qt::Key_Return);
    EXPECT_EQ(stored, 0);
    EXPECT_FALSE(picker.isExpanded());
    QTest::keyClick(&picker, Qt::Key_Space);
    // Escape closes the list without writing, so the stored value stays 0.
    QTest::keyClick(picker.popover(), Qt::Key_Escape);
    EXPECT_FALSE(picker.isExpanded());
    EXPECT_EQ(stored, 0);
}

TEST_F(Views, PickerListHeightCapsAtEightRowsAndCentresTheSelection) {
    std::vector<QString> titles;
    for (int i = 0; i < 20; ++i) titles.push_back(QStringLiteral("Sensor %1").arg(i));
    // Selection 0 should leave the list scrolled to the top. Selection 10 should be scrolled to
    // the middle of the viewport.
    for (auto [selected, expectTop] : {std::pair<std::size_t, bool>{0, true}, {10, false}}) {
        ConfigurationMenuPopover list(titles, selected);
        show(&list, env(), 360);
        list.scrollToSelection();
        // Twenty rows would be far taller, so the list is capped at 384 px.
        EXPECT_EQ(list.height(), 384);
        QScrollBar* bar = list.scrollArea()->verticalScrollBar();
        if (expectTop) {
            EXPECT_EQ(bar->value(), 0);
        } else {
            QWidget* row = list.rows()[selected];
            // Row centre in viewport coordinates is the row's y plus half its height, minus the
            // scroll offset. It must be within 2 px of the viewport's middle.
            const int centre = row->y() + row->height() / 2 - bar->value();
            EXPECT_NEAR(centre, list.scrollArea()->viewport()->height() / 2, 2);
        }
    }
    ConfigurationMenuPopover empty({}, std::nullopt);
    // An empty list with no selection is 16 px high.
    EXPECT_EQ(empty.height(), 16);

    ConfigurationMenuPicker none(QStringLiteral("Power source"));
    // State 2 is neither option's value, so the picker shows "Unavailable". Duplicate titles do
    // not change that.
    bindMenuPicker<int>(&none, {{0, "Power Adapter"}, {1, "Power Adapter"}}, Binding<int>::state(2));
    EXPECT_EQ(none.selectedTitle(), "Unavailable");
}

// A list of long titles keeps each on one line at every text size, so no
// row breaks while its siblings fit ("…Core 13" as "…Core 12"): the list is
// its 360 points until a title needs more, then as wide as that one.
TEST_F(Views, PickerListHoldsEachTitleOnOneLineAtEveryTextSize) {
    std::vector<QString> titles;
    for (int i = 0; i < 20; ++i) titles.push_back(QStringLiteral("CPU Performance Core %1").arg(i + 1));
    for (TextSize size : {TextSize::large, TextSize::xxxLarge, TextSize::accessibility1, TextSize::accessibility3}) {
        // Failures are tagged with the text size's integer value.
        SCOPED_TRACE(static_cast<int>(size));
        ConfigurationMenuPopover list(titles, 12);
        show(&list, env(false, size));
        // Only at the default size is the width pinned to 360. Larger sizes may widen the list.
        if (size == TextSize::large) EXPECT_EQ(list.width(), 360);
        const QFontMetricsF fm(fanFont(TextStyle::body, env(false, size)));
        for (QWidget* row : list.rows()) {
            auto* title = row->findChild<TextView*>();
            ASSERT_TRUE(title);
            // Less than two body lines at that size means the title stayed on one line at its
            // laid-out width.
            EXPECT_LT(title->heightForWidth(title->width()), 2 * fm.height()) << title->text().toStdString();
        }
    }
}

TEST_F(Views, FieldLabelsAndEntryRowsStackFromXxLarge) {
    ConfigurationFieldLabel label(QStringLiteral("Mode"), QStringLiteral("Rules"));
    show(&label, env(false, TextSize::xLarge));
    // At xLarge the label sits side by side; from xxLarge it stacks.
    EXPECT_FALSE(label.isStacked());
    show(&label, env(false, TextSize::xxLarge));
    EXPECT_TRUE(label.isStacked());
    // Stacked at xxLarge, the value uses the body size for that text size. At accessibility3 it
    // uses subheadline.
    EXPECT_EQ(label.valueText()->currentFont().pixelSize(),
              fanFont(TextStyle::body, TextSize::xxLarge).pixelSize());
    show(&label, env(false, TextSize::accessibility3));
    EXPECT_EQ(label.valueText()->currentFont().pixelSize(),
              fanFont(TextStyle::subheadline, TextSize::accessibility3).pixelSize());
    // The chevron stops growing at the first accessibility size.
    const double chevronAt1 = [&] {
        show(&label, env(false, TextSize::accessibility1));
        return label.chevron()->side();
    }();
    show(&label, env(false, TextSize::accessibility5));
    EXPECT_EQ(label.chevron()->side(), chevronAt1);

    auto* field = new QLineEdit;
    ConfigurationEntryRow row(QStringLiteral("Left Side"), ConfigurationFieldLayout::rpmFieldWidth, std::nullopt,
                              std::nullopt, field);
    show(&row, env(), 360);
    EXPECT_FALSE(row.isStacked());
    // At 360 px and the default size, the row stays side by side and the field is 90 px wide.
    EXPECT_EQ(field->width(), 90);
    show(&row, env(false, TextSize::accessibility2), 120);
    EXPECT_TRUE(row.isStacked());
    // Stacked at 120 px and accessibility2, the field may shrink below its scaled width but not
    // exceed it.
    EXPECT_LE(field->width(), row.scaledFieldWidth());
    // geometry().right() is x + width - 1, so this puts the field's last column at the row's last
    // column.
    EXPECT_EQ(field->geometry().right(), row.width() - 1);  // at the trailing edge
}

TEST_F(Views, DisclosureHeaderTogglesFromAnywhereInItsRow) {
    auto* content = new TextView(QStringLiteral("Rules"));
    ConfigurationDisclosureGroup group(new TextView(QStringLiteral("Battery")), content, false);
    show(&group, env());
    // The header is exposed to accessibility as a button named by its title, expandable and
    // collapsed while shut.
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(group.header());
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->role(), QAccessible::Button);
    EXPECT_EQ(heard->text(QAccessible::Name), "Battery");
    EXPECT_TRUE(heard->state().expandable);
    EXPECT_TRUE(heard->state().collapsed);
    EXPECT_FALSE(content->isVisible());
    QSignalSpy toggled(&group, &ConfigurationDisclosureGroup::expandedChanged);
    // The click is 4 px from the header's right end, far from the title, yet it must toggle.
    QTest::mouseClick(group.header(), Qt::LeftButton, {}, QPoint(group.header()->width() - 4, 10));
    EXPECT_TRUE(group.isExpanded());
    EXPECT_TRUE(content->isVisible());
    // The same interface pointer reports the new state, so the state is read live, not captured at
    // query time.
    EXPECT_TRUE(heard->state().expanded);
    EXPECT_FALSE(heard->state().collapsed);
    EXPECT_EQ(toggled.count(), 1);
}

// The keyboard opens and closes a row as a click does, on its header's stop.
TEST_F(Views, DisclosureHeaderOpensAndClosesByKeys) {
    auto* content = new TextView(QStringLiteral("Rules"));
    ConfigurationDisclosureGroup group(new TextView(QStringLiteral("Rule 1")), content, false);
    ViewEnvironment::apply(&group, env());
    group.resize(360, 200);
    group.show();
    group.activateWindow();
    // The window must be active for keyboard focus to reach the header. If it never activates, the
    // key steps would be meaningless, so the test stops.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&group));
    EXPECT_TRUE(group.header()->focusPolicy() & Qt::TabFocus);
    group.header()->setFocus(Qt::TabFocusReason);
    // Traced from closed: Space opens, then Space closes; Return opens; Right keeps it open; Left
    // closes, and a second Left keeps it closed; Enter opens; Return closes. Space, Return and
    // Enter toggle, Right only opens and Left only closes.
    const struct {
        Qt::Key key;
        bool open;
    } steps[] = {{Qt::Key_Space, true},  {Qt::Key_Space, false}, {Qt::Key_Return, true}, {Qt::Key_Right, true},
                 {Qt::Key_Left, false},  {Qt::Key_Left, false},  {Qt::Key_Enter, true},  {Qt::Key_Return, false}};
    for (const auto& step : steps) {
        QTest::keyClick(group.header(), step.key);
        EXPECT_EQ(group.isExpanded(), step.open) << int(step.key);
        EXPECT_EQ(content->isVisible(), step.open);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(group.header())->state().expanded, step.open);
    }
    // The focused header must also show that it holds tab focus.
    EXPECT_TRUE(showsTabFocus(group.header())) << "the stop shows where it is";
}

TEST_F(Views, SpeedCardJumpsWithReducedMotionAndSpeaksItsValue) {
    FanSpeedCard card(QStringLiteral("Left Side"), 1800, 6000, false, false);
    ViewEnvironment calm = env();
    calm.reduceMotion = true;
    show(&card, calm);
    // 1800 of 6000 rpm is 0.3, shown at once because reduced motion skips the animation. A later
    // reading of 6000 jumps straight to 1.0.
    EXPECT_DOUBLE_EQ(card.gauge()->displayedFraction(), 0.3);
    card.setReading(6000, 6000);
    EXPECT_DOUBLE_EQ(card.gauge()->displayedFraction(), 1.0);

    show(&card, env());
    card.setReading(0, 6000);
    // Without reduced motion, a drop to 0 is still above 0 just after the call, while the spoken
    // description already gives the new value.
    EXPECT_GT(card.gauge()->displayedFraction(), 0.0);  // still on its way down
    EXPECT_EQ(card.accessibleDescription(), "0 rpm, stopped");
    card.setReading(std::nullopt, std::nullopt);
    // No reading shows "--" on screen but is spoken as "Unavailable".
    EXPECT_EQ(card.speedText()->text(), "--");
    EXPECT_EQ(card.speedText()->accessibleName(), "Unavailable");
}

TEST_F(Views, TemperatureCardShowsANonFiniteReadingAsUnavailable) {
    // A NaN reading is treated as no reading: "--" shown, "Unavailable" spoken.
    FanTemperatureCard card(QStringLiteral("Battery"), std::nan(""), std::nullopt, false);
    show(&card, env());
    EXPECT_EQ(card.valueText()->text(), "--");
    EXPECT_EQ(card.valueText()->accessibleName(), "Unavailable");
    card.setReading(96, true);
    // With true as the second argument, 96 is shown as 205°: 96 × 9/5 + 32 = 204.8, rounded. The
    // colour still comes from the value 96.
    EXPECT_EQ(card.valueText()->text(), "205°");
    EXPECT_EQ(card.valueText()->currentColor(), temperatureColor(96, env()));
}

TEST_F(Views, SummaryPutsFansUnderTheCardWhenTheWidthIsShortAndReadsAsOneElement) {
    auto* fans = new FanSpeedCard(QStringLiteral("Left"), 2000, 6000, false, true);
    FanOverviewSummary summary(72.4, QStringLiteral("CPU Die"), 60, std::nullopt, false, std::nullopt, fans);
    // At 560 px the fans sit beside the card. At 240 px they move below it, so their y passes the
    // card's height.
    show(&summary, env(), 560);
    EXPECT_TRUE(summary.fansBeside());
    show(&summary, env(), 240);
    EXPECT_FALSE(summary.fansBeside());
    EXPECT_GT(fans->y(), summary.card()->height());
    // The spoken name rounds 72.4 to 72° and joins the reading, sensor and average into one
    // sentence.
    EXPECT_EQ(summary.card()->accessibleName(), "Hottest 72°, CPU Die. CPU average 60°");

    FanOverviewSkeleton skeleton;
    EXPECT_EQ(skeleton.accessibleName(), "Loading Mac readings");
}

TEST_F(Views, LogoDrawsFromCompiledInArtworkAndTakesNoSpaceWithoutIt) {
    // With the default resource root, the menu bar artwork loads.
    EXPECT_FALSE(FanLogo::menuBarImage().isNull());
    FanLogo adaptive(FanLogo::Appearance::adaptive, FanLogo::Variant::bold);
    ViewEnvironment::apply(&adaptive, env(true));
    EXPECT_TRUE(adaptive.glyphIsWhite());
    ViewEnvironment::apply(&adaptive, env(false));
    EXPECT_FALSE(adaptive.glyphIsWhite());
    FanLogo white(FanLogo::Appearance::white, FanLogo::Variant::micro);
    EXPECT_TRUE(white.glyphIsWhite());

    // Points the logo lookup at an empty resource path. Every check until the restore is an
    // EXPECT, so the original root is always put back for later tests.
    FanLogoBundle::setResourceRoot(QStringLiteral(":/nowhere"));
    FanLogo missing(FanLogo::Appearance::blue, FanLogo::Variant::micro);
    EXPECT_FALSE(missing.hasImage());
    EXPECT_TRUE(missing.isHidden());
    // Without artwork the logo hides itself and asks for no space.
    EXPECT_EQ(missing.sizeHint(), QSize(0, 0));
    EXPECT_TRUE(FanLogo::menuBarImage().isNull());
    FanLogoBundle::setResourceRoot(QStringLiteral(":/fanui/logo"));
}

TEST_F(Views, SettingsStoreBindingsReadDefaultsAndSignalChanges) {
    // The store starts with two keys. The interval binding's own default of 0 is shadowed by the
    // stored 2.
    MemorySettingsStore store({{QStringLiteral("logToFile"), false}, {QStringLiteral("updateIntervalSecs"), 2}});
    auto interval = storedBinding<int>(store, QStringLiteral("updateIntervalSecs"), 0);
    // A key that was never stored reads as the binding's default.
    auto missing = storedBinding<QString>(store, QStringLiteral("emailSendTo"), QString());
    EXPECT_EQ(interval.get(), 2);
    EXPECT_EQ(missing.get(), QString());
    QObject context;
    int refreshes = 0;
    // Only updateIntervalSecs changes count, so the logToFile write below leaves `refreshes` at 1.
    onSettingChanged(store, QStringLiteral("updateIntervalSecs"), &context, [&] { ++refreshes; });
    interval.set(5);
    store.setValue(QStringLiteral("logToFile"), true);
    EXPECT_EQ(interval.get(), 5);
    EXPECT_EQ(refreshes, 1);
    // Writing an empty QVariant removes the value. Reading then gives 2, the store's initial
    // value, not the binding's 0, and the removal still signals a change.
    store.setValue(QStringLiteral("updateIntervalSecs"), QVariant());
    EXPECT_EQ(interval.get(), 2);  // back to the registered default
    EXPECT_EQ(refreshes, 2);
}

TEST_F(Views, ControlBindingsShowTheValueAndWriteOnlyUserChanges) {
    MemorySettingsStore store({{QStringLiteral("logToFile"), false}});
    int writes = 0;
    // Counts every change the store announces, from any source.
    QObject::connect(&store, &SettingsStore::changed, [&] { ++writes; });
    QCheckBox toggle;
    // bindToggle shows the stored value without writing and returns a refresh function for later
    // store changes.
    auto refresh = bindToggle(&toggle, storedBinding<bool>(store, QStringLiteral("logToFile"), false));
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(writes, 0);
    toggle.click();
    EXPECT_TRUE(store.value(QStringLiteral("logToFile")).toBool());
    EXPECT_EQ(writes, 1);
    store.setValue(QStringLiteral("logToFile"), false);
    refresh();
    EXPECT_FALSE(toggle.isChecked());
    // One write from the click and one from setValue. Refreshing the toggle from the store wrote
    // nothing back.
    EXPECT_EQ(writes, 2);  // the refresh itself wrote nothing

    QString name = QStringLiteral("Quiet");
    QLineEdit field;
    // The getter and setter capture `name` by reference, so the test can inspect and change it
    // directly.
    bindText(&field, Binding<QString>([&] { return name; }, [&](const QString& v) { name = v; }));
    EXPECT_EQ(field.text(), "Quiet");
    field.selectAll();
    QTest::keyClicks(&field, QStringLiteral("Ni"));
    // selectAll makes the first key replace "Quiet". The setter runs per keystroke, so `name` is
    // already "Ni".
    EXPECT_EQ(name, "Ni");  // at every keystroke, before editing ends
    name = QStringLiteral("Elsewhere");
    field.setFocus();
    // `name` was changed behind the field's back, but the field still holds "Ni". Typing appends
    // to that, and the setter overwrites "Elsewhere" with "Night".
    QTest::keyClicks(&field, QStringLiteral("ght"));
    EXPECT_EQ(name, "Night");
}

// Rows of one list start their bars at one x, whatever their names' lengths.
TEST_F(Views, TemperatureRowsOfOneListAlignTheirBars) {
    QWidget list;
    auto* column = new QVBoxLayout(&list);
    std::vector<FanTemperatureRow*> rows;
    for (const char* name : {"CPU Performance Core 1", "Ambient", "GPU"})
        column->addWidget(rows.emplace_back(new FanTemperatureRow(QString::fromUtf8(name), "cpu", 50, false)));
    list.resize(520, 200);
    // Shown without a window on screen, then processEvents lets the layout assign geometry before
    // positions are read.
    list.setAttribute(Qt::WA_DontShowOnScreen);
    list.show();
    QCoreApplication::processEvents();
    // Each bar's origin, mapped into the list's coordinates, must share the first row's x, even
    // though the names differ in length.
    for (auto* row : rows) EXPECT_EQ(row->bar()->mapTo(&list, QPoint()).x(), rows[0]->bar()->mapTo(&list, QPoint()).x());
    EXPECT_GT(rows[0]->bar()->width(), 100);
}

TEST_F(Views, EnvironmentComesFromTheNearestAncestorAndReachesEveryView) {
    QWidget root;
    auto* inner = new QWidget(&root);
    auto* row = new FanTemperatureRow(QStringLiteral("CPU"), "cpu", 50, false, inner);
    // Applied at the root, the environment reaches a row two levels down, both its appearance and
    // its fonts.
    ViewEnvironment::apply(&root, env(true, TextSize::accessibility2));
    EXPECT_TRUE(ViewEnvironment::of(row).dark);
    EXPECT_EQ(row->readingText()->currentFont().pixelSize(),
              fanFont(TextStyle::callout, TextSize::accessibility2, QFont::DemiBold).pixelSize());
    // A nearer ancestor overrides for its subtree only; the root keeps dark.
    ViewEnvironment::apply(inner, env(false));
    EXPECT_FALSE(ViewEnvironment::of(row).dark);
    EXPECT_TRUE(ViewEnvironment::of(&root).dark);
    // A palette built from white is read as a light environment.
    EXPECT_FALSE(ViewEnvironment::fromPalette(QPalette(Qt::white)).dark);

}

TEST_F(Views, EveryGalleryStateRenders) {
    Gallery gallery;
    registerFanUIGalleryStates(gallery);
    ASSERT_FALSE(gallery.states().empty());
    // The temporary folder is removed when the test ends, so rendered files do not persist.
    QTemporaryDir folder;
    QStringList failures;
    const auto variants = Gallery::standardVariants();
    // Renders every state in two of the standard variants, the first and the fourth, collecting
    // failures instead of stopping.
    const int written = gallery.render(folder.path(), {variants[0], variants[3]}, {}, &failures);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral(", ")).toStdString();
    // Exactly one file per state per variant, so twice the number of states.
    EXPECT_EQ(written, static_cast<int>(gallery.states().size() * 2));
}

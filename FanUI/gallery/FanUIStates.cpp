// The shared views' states for the gallery.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

#include <cmath>

#include "FanUI/Views/Alerts.h"
#include "FanUI/Core/FanConfigurationPresentation.h"
#include "FanUI/Views/ProfileEditor.h"
#include "FanUI/Views/ProfilePicker.h"
#include "FanUI/Views/Kit.h"
#include "FanUI/Views/Gallery.h"
#include "RemoteControl/ControlFailure.h"

using namespace zel;

namespace {

// Stacks the children top to bottom with no outer margins, so a state's own spacing is the only
// gap between them. The box is returned without a parent, and the caller places it.
QWidget* column(std::initializer_list<QWidget*> children, int spacing = 12) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children) layout->addWidget(child);
    return box;
}

// Lays the children out left to right with no margins. The trailing stretch takes the spare width,
// so the children keep their natural widths at the leading edge and are not spread across the
// gallery frame.
QWidget* row(std::initializer_list<QWidget*> children, int spacing = 10) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children) layout->addWidget(child);
    layout->addStretch(1);
    return box;
}

// A small note beside a state, in the caption style at the secondary foreground level, so it reads
// as a label and not as part of the view being shown.
TextView* caption(const QString& text) {
    auto* t = new TextView(text, TextStyle::caption);
    t->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    return t;
}

// One colour sample: a filled check symbol at the title2 text size, coloured by `role`, followed
// by its name. The symbol takes the colour, so every ColorRole can be shown the same way, whether
// it is a palette, a level or a computed temperature colour.
QWidget* swatch(const QString& name, ColorRole role) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* chip = new SymbolView("checkmark.circle.fill");
    chip->setTextStyle(TextStyle::title2);
    chip->setColor(role);
    layout->addWidget(chip);
    layout->addWidget(new TextView(name));
    layout->addStretch(1);
    return box;
}

// Builds a button in a fixed state. `down` calls setDown, which holds the pressed look without a
// mouse press, so the pressed appearance can be shown still.
FanButton* button(const QString& text, FanDesign::ButtonKind kind, bool enabled = true, bool down = false) {
    auto* b = new FanButton(text, kind);
    b->setEnabled(enabled);
    b->setDown(down);
    return b;
}

// Two compact fan cards with spacing 10. The three overview summaries below pass this column as
// the fan views that sit beside their card or above it.
QWidget* fanColumn() {
    return column({new FanSpeedCard(QStringLiteral("Left Side"), 2450, 6000, false, true),
                   new FanSpeedCard(QStringLiteral("Right Side"), 2380, 6000, false, true)},
                  10);
}

// A sensor picker with `count` titles, numbered from 1. For example, count 4 and selected 2 select
// "CPU Performance Core 3". A negative `selected` skips setSelectedIndex, so the picker is shown
// with nothing chosen.
QWidget* pickerWith(int count, int selected) {
    auto* picker = new ConfigurationMenuPicker(QStringLiteral("Temperature sensor"));
    std::vector<QString> titles;
    for (int i = 0; i < count; ++i) titles.push_back(QStringLiteral("CPU Performance Core %1").arg(i + 1));
    picker->setOptions(titles);
    if (selected >= 0) picker->setSelectedIndex(static_cast<std::size_t>(selected));
    return picker;
}

// Starts from two fans, id 0 and id 1, with different ranges, then resizes to `count`. A count of
// 1 keeps only the left fan, as the one-fan profile state needs. A count of 2 returns the pair
// unchanged.
std::vector<FanCapability> galleryFans(int count = 2) {
    std::vector<FanCapability> fans{{0, "Left Side", 1200, 6000}, {1, "Right Side", 1000, 5000}};
    fans.resize(static_cast<std::size_t>(count));
    return fans;
}

// The sensor identifiers offered by every form state here. The two "sensor:" entries have matching
// keys in galleryNames, so the forms can show a readable name for them.
const std::vector<std::string> gallerySensors{"always", "any", "cpu.highest", "cpu.average", "sensor:TG0D",
                                              "sensor:TB0T"};
// Maps the sensor keys used above to the names the forms display in their place.
const SensorNames galleryNames{{"TG0D", "GPU Die"}, {"TB0T", "Battery Cell"}};

// A curve on "cpu.highest" with five points that rise in both coordinates, from {40, 20} to {80,
// 100}. `source` and `enabled` let a state show a curve limited to one power source, or a disabled
// one.
FanCurve galleryCurve(const char* name, std::optional<CoolingPowerSource> source, bool enabled = true) {
    FanCurve c;
    c.id = Uuid::random();
    c.name = name;
    c.sensor = "cpu.highest";
    c.enabled = enabled;
    c.powerSource = source;
    c.points = {{40, 20}, {47.5, 35}, {55, 50}, {70, 80}, {80, 100}};
    return c;
}

// A profile in rules mode with content in every list: two power rules, one battery rule, two
// manual speeds and two curves. The second curve is battery-only and disabled. rampTime is set
// only when `withRampTime` is true; otherwise it keeps the FanProfile default.
FanProfile galleryProfile(bool withRampTime) {
    FanProfile p;
    p.id = Uuid::random();
    p.name = "Quiet Evening";
    p.mode = ControlMode::rules;
    p.manualRPMs = {2400, 2000};
    p.linkFanSpeeds = true;
    p.powerRules = {{"cpu.highest", std::nullopt, 85, 100, true}, {"sensor:TG0D", 1, 90, 80, false}};
    p.batteryRules = {{"cpu.average", std::nullopt, 75, 60, true}};
    p.curves = {galleryCurve("Balanced", std::nullopt), galleryCurve("Battery saver", CoolingPowerSource::battery, false)};
    if (withRampTime) p.rampTime = 20;
    return p;
}

// Builds the settings for the profile picker states. State 0 returns the default-constructed
// settings, with no profiles.
ControlSettings pickerSettings(int state) {
    // 0: no profiles; 1: active; 2: modified; 3: unknown identifier.
    ControlSettings s;
    if (state == 0) return s;
    // Starts from the gallery profile, then clears every rule, curve and manual speed and sets the
    // mode to automatic, so the picker shows a profile with no content of its own.
    FanProfile quiet = galleryProfile(false);
    quiet.name = "Quiet Evening";
    quiet.mode = ControlMode::automatic;
    quiet.powerRules.clear();
    quiet.batteryRules.clear();
    quiet.curves.clear();
    quiet.manualRPMs.clear();
    quiet.linkFanSpeeds = false;
    // The copy shares the quiet profile's id until it is given its own. Without the new id, the
    // two profiles could not be told apart by id.
    FanProfile render = quiet;
    render.id = Uuid::random();
    render.name = "Rendering at full speed while plugged in";
    render.mode = ControlMode::maximum;
    s.profiles = {quiet, render};
    // State 3 selects a new random id that belongs to neither profile. The other states select the
    // quiet profile.
    s.selectedProfileID = state == 3 ? Uuid::random() : quiet.id;
    // The selected profile's mode is automatic, so setting rules here makes the settings differ
    // from the profile. This is the "modified" state.
    if (state == 2) s.mode = ControlMode::rules;
    return s;
}

// Puts the picker in a row so it keeps its natural width. The callback ignores the chosen profile,
// because a gallery state has nothing to apply.
QWidget* pickerState(int state, bool enabled = true) {
    auto* p = new FanProfilePicker(pickerSettings(state), enabled, true, [](std::optional<FanProfile>) {});
    return row({p});
}

}  // namespace

// Registers each state under a path-like name with a factory lambda, so every state builds new
// widgets each time it is shown. An optional trailing number is a width for the state; per the
// comments below, 0 lets the state take the width it needs.
void registerFanUIGalleryStates(Gallery& g) {
    using FanDesign::ButtonKind;

    g.add("tokens/palettes", [] {
        auto* card = new FanCard;
        auto* l = card->contentLayout();
        l->setSpacing(8);
        l->addWidget(swatch("Accent", paletteRole(FanDesign::accentPalette())));
        l->addWidget(swatch("Warning", paletteRole(FanDesign::warningPalette())));
        l->addWidget(swatch("Critical", paletteRole(FanDesign::criticalPalette())));
        // One swatch for each sample temperature. The label pairs the step number that FanDesign
        // gives for that temperature with the temperature itself.
        for (double t : {30.0, 55.0, 75.0, 90.0, 100.0}) {
            // The lambda captures `t` by value, so each swatch keeps its own temperature after the
            // loop moves on.
            l->addWidget(swatch(QStringLiteral("Step %1 · %2 °C").arg(FanDesign::temperatureStep(t)).arg(t),
                                [t](const ViewEnvironment& env) { return temperatureColor(t, env); }));
        }
        return card;
    });

    g.add("tokens/symbols", [] {
        auto* card = new FanCard;
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(10);
        int i = 0;
        // Places every catalogue symbol in a grid nine columns wide: row i / 9, column i % 9. For
        // example, the eleventh symbol (i = 10) lands in row 1, column 1. The tooltip carries the
        // symbol's name.
        for (const std::string& name : SymbolCatalog::names()) {
            auto* s = new SymbolView(name);
            s->setSide(22);
            s->setToolTip(QString::fromStdString(name));
            grid->addWidget(s, i / 9, i % 9);
            ++i;
        }
        card->contentLayout()->addLayout(grid);
        return card;
    });

    g.add("tokens/fan-symbols-large", [] {
        auto* r = new QWidget;
        auto* l = new QHBoxLayout(r);
        l->setSpacing(16);
        // The four fan symbols at a side of 72, in the brand gradient instead of a colour role.
        for (const char* name : {"fanblades", "fanblades.fill", "fanblades.slash", "fanblades.slash.fill"}) {
            auto* s = new SymbolView(name);
            s->setSide(72);
            s->setBrand(true);
            l->addWidget(s);
        }
        l->addStretch(1);
        return r;
    }, 400);

    g.add("cards/plain-and-tinted", [] {
        auto* plain = new FanCard;
        plain->contentLayout()->addWidget(new TextView(QStringLiteral("A card without a tint")));
        // The second argument is the tint, so this card shows the critical palette behind its
        // surface. The third card keeps no tint and sets the corner radius to 0.
        auto* tinted = new FanCard(nullptr, FanDesign::criticalPalette());
        tinted->contentLayout()->addWidget(new TextView(QStringLiteral("A card tinted critical")));
        auto* square = new FanCard(nullptr, std::nullopt, 0);
        square->contentLayout()->addWidget(new TextView(QStringLiteral("Radius 0")));
        return column({plain, tinted, square});
    });

    g.add("buttons/kinds", [] {
        // A tinted button that also has the destructive role, shown next to the plain destructive
        // kind so the two can be compared.
        auto* destructiveRole = button("Remove", ButtonKind::tinted);
        destructiveRole->setDestructiveRole(true);
        // The rows show, in order, each kind enabled, the destructive role, each kind disabled,
        // and two kinds held pressed.
        return column({row({button("Apply Changes", ButtonKind::prominent), button("Reload", ButtonKind::tinted),
                            button("Delete", ButtonKind::destructive)}),
                       row({destructiveRole, caption("tinted with a destructive role")}),
                       row({button("Apply Changes", ButtonKind::prominent, false),
                            button("Reload", ButtonKind::tinted, false), button("Delete", ButtonKind::destructive, false)}),
                       row({button("Apply Changes", ButtonKind::prominent, true, true),
                            button("Reload", ButtonKind::tinted, true, true), caption("pressed")})});
        // At the width the kinds need, so no title wraps here; wrapping has
        // a state of its own below.
    }, 0);

    g.add("buttons/large-full-width-and-wrapping", [] {
        auto* large = button("Set Up Fan Control…", ButtonKind::prominent);
        large->setLargeControl(true);
        auto* full = button("Continue", ButtonKind::prominent);
        full->setLargeControl(true);
        full->setFullWidth(true);
        // The title is too long for one line, so this button shows how FanButton grows through
        // heightForWidth.
        auto* wrapping = button("Copy rules to Power Adapter and keep the battery list as it is", ButtonKind::tinted);
        auto* icons = row({new FanIconButton("minus.circle", FanDesign::criticalPalette()),
                           new FanIconButton("plus", FanDesign::accentPalette()),
                           [] {
                               auto* b = new FanIconButton("plus", FanDesign::accentPalette());
                               b->setEnabled(false);
                               return b;
                           }()});
        return column({row({large}), full, wrapping, icons});
    });

    g.add("kit/controls", [] {
        auto* on = new FormToggle(QStringLiteral("Release fan control before the Mac sleeps"));
        on->setChecked(true);
        auto* off = new FormToggle(QStringLiteral("Custom rule speeds"));
        auto* disabled = new FormToggle(QStringLiteral("Unavailable"));
        disabled->setEnabled(false);
        auto* segments = new FanSegmentedControl({QStringLiteral("Single row"), QStringLiteral("Two rows")});
        segments->setSelectedIndex(1);
        auto* chosen = new FanPopUpButton;
        // Two titles, their values 0 and 1, and index 0 chosen. The second pop-up below passes
        // std::nullopt, so nothing is chosen and the placeholder text set before applies.
        chosen->setItems({QStringLiteral("Each launch"), QStringLiteral("Daily")}, {0, 1}, 0);
        chosen->setAccessibleName(QStringLiteral("Start a new file"));
        auto* empty = new FanPopUpButton;
        empty->setPlaceholderText(QStringLiteral("Choose a sound"));
        empty->setAccessibleName(QStringLiteral("Sound"));
        empty->setItems({QStringLiteral("Glass")}, {QStringLiteral("Glass")}, std::nullopt);
        auto* field = new FanTextField;
        field->setText(QStringLiteral("smtp.example.com"));
        auto* placeholder = new FanTextField(72);
        placeholder->setPlaceholderText(QStringLiteral("587"));
        auto* slider = new FanSlider;
        slider->setRange(0, 100);
        slider->setValue(60);
        auto* bordered = button("Choose Folder…", ButtonKind::prominent);
        // A prominent button with a border set on it, shown next to a form action button in the
        // last row.
        bordered->setBordered(true);
        auto* section = new FormSection(QStringLiteral("Section header"));
        section->rows()->addWidget(formTitledRow(QStringLiteral("Layout"), segments));
        section->rows()->addWidget(on);
        section->rows()->addWidget(off);
        section->rows()->addWidget(disabled);
        section->rows()->addWidget(formTitledRow(QStringLiteral("Start a new file"), chosen));
        section->rows()->addWidget(formTitledRow(QStringLiteral("Play sound"), empty));
        section->rows()->addWidget(formTitledRow(QStringLiteral("SMTP server"), field));
        section->rows()->addWidget(formTitledRow(QStringLiteral("Port"), placeholder));
        section->rows()->addWidget(slider);
        section->rows()->addWidget(row({bordered, new FormActionButton(QStringLiteral("Privacy Policy"))}));
        return column({section});
    }, 420);

    g.add("kit/alert", [] {
        auto* alert = new FanAlert(QStringLiteral("Enable Manual fan control?"),
                                   QStringLiteral("Your Mac’s fans stay at the speeds you set until you choose another "
                                                  "mode. Fans that run too slowly can let your Mac get hot."),
                                   {QStringLiteral("Enable Manual"), QStringLiteral("Cancel")});
        // Qt::Widget clears the window flags, so the alert is laid out inside the gallery frame as
        // a child widget instead of opening as a window of its own.
        alert->setWindowFlags(Qt::Widget);
        return alert;
    }, 340);

    g.add("cards/fan-speed", [] {
        // Covers a speed within range, a speed above the maximum (7000 of 6000), a stopped fan, a
        // fan with no reading and no maximum, and a sample card next to a compact card with a long
        // name.
        return column({new FanSpeedCard(QStringLiteral("Left Side"), 1800, 6000, false, false),
                       new FanSpeedCard(QStringLiteral("Right Side"), 7000, 6000, false, false),
                       new FanSpeedCard(QStringLiteral("Exhaust"), 0, 6000, false, false),
                       new FanSpeedCard(QStringLiteral("Unavailable fan"), std::nullopt, std::nullopt, false, false),
                       row({new FanSpeedCard(QStringLiteral("Sample"), std::nullopt, std::nullopt, true, true),
                            new FanSpeedCard(QStringLiteral("Compact fan with a long name"), 2210, 5000, false, true)})});
    });

    g.add("cards/temperature", [] {
        // Covers a fractional Celsius value with a subtitle, a value shown in Fahrenheit, a card
        // without a subtitle and a NaN reading.
        return column({row({new FanTemperatureCard(QStringLiteral("CPU"), 36.6, QStringLiteral("Efficiency cores"), false),
                            new FanTemperatureCard(QStringLiteral("GPU"), 96, std::nullopt, true)}),
                       row({new FanTemperatureCard(QStringLiteral("SSD"), 72, QStringLiteral("Drive 1"), false),
                            new FanTemperatureCard(QStringLiteral("Battery"), std::nan(""), QStringLiteral("No reading"), false)})});
    });

    g.add("logo/variants", [] {
        auto* grid = new QWidget;
        auto* l = new QGridLayout(grid);
        int c = 0;
        // One column per appearance and one row per variant. After the inner loop, r is 2, so each
        // caption sits under its two logos.
        for (auto appearance : {FanLogo::Appearance::blue, FanLogo::Appearance::white, FanLogo::Appearance::adaptive}) {
            int r = 0;
            for (auto variant : {FanLogo::Variant::micro, FanLogo::Variant::bold}) {
                auto* logo = new FanLogo(appearance, variant);
                logo->setFixedSize(56, 56);
                l->addWidget(logo, r++, c);
            }
            l->addWidget(caption(appearance == FanLogo::Appearance::blue    ? "blue"
                                 : appearance == FanLogo::Appearance::white ? "white"
                                                                             : "adaptive"),
                         r, c, Qt::AlignHCenter);
            ++c;
        }
        return grid;
    }, 260);

    g.add("overview/temperature-rows", [] {
        auto* card = new FanCard;
        auto* l = card->contentLayout();
        l->setSpacing(8);
        // Covers a mid temperature, a low one, a value shown in Fahrenheit, a value of 200 well
        // above the others for the bar's fraction, and a row with no reading.
        l->addWidget(new FanTemperatureRow(QStringLiteral("CPU Performance Core 1"), "cpu", 65, false));
        l->addWidget(new FanTemperatureRow(QStringLiteral("Ambient"), "thermometer.medium", 15, false));
        l->addWidget(new FanTemperatureRow(QStringLiteral("GPU Cluster"), "square.stack.3d.up", 88.4, true));
        l->addWidget(new FanTemperatureRow(QStringLiteral("Runaway sensor"), "memorychip", 200, false));
        l->addWidget(new FanTemperatureRow(QStringLiteral("Battery"), "battery.75percent", std::nullopt, false));
        return card;
    });

    g.add("overview/summary-wide", [] {
        // At 520 the width can hold the summary card and the fan column side by side.
        return new FanOverviewSummary(72.4, QStringLiteral("CPU Performance Core 3"), 60, 51.2, false, std::nullopt,
                                      fanColumn());
    }, 520);

    // A narrow width, where the summary moves the fans above its card if both do not fit, together
    // with the limit caption and no overall average.
    g.add("overview/summary-narrow-with-caption", [] {
        return new FanOverviewSummary(97, QStringLiteral("GPU Cluster"), 88, std::nullopt, false,
                                      QStringLiteral("Near the temperature limit"), fanColumn());
    }, 300);

    g.add("overview/summary-unavailable", [] {
        // Every reading is missing, so the card shows its unavailable form, with Fahrenheit turned
        // on.
        return new FanOverviewSummary(std::nullopt, QStringLiteral("No sensor"), std::nullopt, std::nullopt, true,
                                      std::nullopt, fanColumn());
    }, 520);

    // The neutral placeholder the overview shows before its first readings arrive.
    g.add("overview/skeleton", [] { return new FanOverviewSkeleton; }, 520);

    g.add("forms/field-labels-and-pickers", [] {
        auto* fan = new ConfigurationMenuPicker(QStringLiteral("Fan"));
        // The -1 key stands for all fans, and the binding starts on it, so "All fans" is selected.
        bindMenuPicker<int64_t>(fan, {{-1, "All fans"}, {0, "Left Side"}, {1, "Right Side"}},
                                Binding<int64_t>::state(-1));
        auto* missing = new ConfigurationMenuPicker(QStringLiteral("Power source"));
        // The bound value 2 matches neither key, and the two options share one title. This shows
        // the picker when its value is not among its options.
        bindMenuPicker<int>(missing, {{0, "Power Adapter"}, {1, "Power Adapter"}}, Binding<int>::state(2));
        return column({fan, missing, new ConfigurationFieldLabel(QStringLiteral("Mode"), QStringLiteral("Rules"))}, 8);
    });

    g.add("forms/picker-list-short", [] {
        return new ConfigurationMenuPopover({QStringLiteral("Both"), QStringLiteral("Power Adapter"), QStringLiteral("Battery")}, 1);
    }, 360);

    g.add("forms/picker-list-long", [] {
        std::vector<QString> titles;
        for (int i = 0; i < 20; ++i) titles.push_back(QStringLiteral("CPU Performance Core %1").arg(i + 1));
        // Twenty titles give the popover a list longer than the short case above.
        auto* p = new ConfigurationMenuPopover(titles, 12);
        return p;
    }, 360);

    g.add("forms/entry-rows", [] {
        // The kit's fields, as the editors place them in these rows.
        const auto field = [](const char* text) {
            auto* f = new FanTextField;
            f->setText(QString::fromUtf8(text));
            return f;
        };
        auto* left = field("2400");
        auto* right = field("2600");
        auto* threshold = field("80");
        return column({new ConfigurationEntryRow(QStringLiteral("Left Side"), ConfigurationFieldLayout::rpmFieldWidth,
                                                 std::nullopt, std::nullopt, left),
                       new ConfigurationEntryRow(QStringLiteral("Right Side"), ConfigurationFieldLayout::rpmFieldWidth,
                                                 std::nullopt, std::nullopt, right),
                       new ConfigurationEntryRow(QStringLiteral("Threshold °C"),
                                                 ConfigurationFieldLayout::thresholdFieldWidth, std::nullopt,
                                                 std::nullopt, threshold)},
                      8);
    });

    g.add("forms/disclosure-groups", [] {
        // The last argument sets whether the group starts expanded. The closed group hides its
        // content, and the open one shows a picker and a field label.
        auto* closed = new ConfigurationDisclosureGroup(new TextView(QStringLiteral("Battery rules")),
                                                        new TextView(QStringLiteral("Hidden")), false);
        auto* open = new ConfigurationDisclosureGroup(
            new TextView(QStringLiteral("Power adapter rules")),
            column({pickerWith(4, 2), new ConfigurationFieldLabel(QStringLiteral("Fan speed"), QStringLiteral("80%"))}, 8),
            true);
        return column({closed, open}, 4);
    });

    g.add("texts/configuration", [] {
        namespace P = FanConfigurationPresentation;
        auto* card = new FanCard;
        auto* l = card->contentLayout();
        l->setSpacing(8);
        // A secondary line uses the caption style and the secondary level. A primary line keeps
        // the body style and the default colour.
        auto add = [l](const std::string& text, bool secondary = false) {
            auto* t = new TextView(QString::fromStdString(text), secondary ? TextStyle::caption : TextStyle::body);
            if (secondary) t->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
            l->addWidget(t);
        };
        add(std::string(P::profileExplanation), true);
        FanProfile profile;
        profile.mode = ControlMode::manual;
        profile.manualRPMs = {2400, 3100};
        profile.rampTime = 10;
        // A manual profile with two speeds and a ramp time of 10, described against two fans that
        // both range from 1200 to 6000.
        add(P::profileActivationMessage(profile, {{0, "Left Side", 1200, 6000}, {1, "Right Side", 1200, 6000}}));
        FanCurve curve;
        curve.enabled = true;
        curve.powerSource = CoolingPowerSource::battery;
        // Joins two counts and a curve status with " · ", for a battery-only curve while the mode
        // is rules.
        add(P::count(3, "curve") + " · " + P::count(1, "rule") + " · " + P::curveStatus(curve, ControlMode::rules), true);
        // The message text for two failure codes, one for invalid curve points and one for an
        // unsupported value.
        add(P::validationMessage(ControlFailure("invalid_curve_points")));
        add(P::validationMessage(ControlFailure("unsupported_value")));
        return card;
    });

    g.add("chart/curve-selected", [] {
        auto* chart = new FanCurveEditorChart(Binding<FanCurve>::state(galleryCurve("Balanced", std::nullopt)));
        // The model changes first, then refresh, so the chart redraws with the second point,
        // {47.5, 35}, selected.
        chart->model().select(1);
        chart->refresh();
        return chart;
    }, 420);

    g.add("chart/one-point-and-empty", [] {
        FanCurve one = galleryCurve("One", std::nullopt);
        // A curve with one point, and a copy with no points at all, so the chart's degenerate
        // cases are shown one above the other.
        one.points = {{60, 50}};
        FanCurve none = one;
        none.points.clear();
        return column({new FanCurveEditorChart(Binding<FanCurve>::state(one)),
                       new FanCurveEditorChart(Binding<FanCurve>::state(none))}, 20);
    }, 420);

    // The same curve as the selected-point state, at 260 wide.
    g.add("chart/narrow", [] {
        return new FanCurveEditorChart(Binding<FanCurve>::state(galleryCurve("Balanced", std::nullopt)));
    }, 260);

    g.add("forms/curve-with-battery", [] {
        return new FanCurveFields(Binding<FanCurve>::state(galleryCurve("Balanced", std::nullopt)), galleryFans(),
                                  gallerySensors, true, galleryNames);
    }, 420);

    g.add("forms/curve-without-battery-two-points", [] {
        FanCurve c = galleryCurve("Quiet", CoolingPowerSource::powerAdapter, false);
        c.points = {{45, 0}, {90, 100}};
        // galleryFans returns ids 0 and 1 only, so id 7 matches neither.
        c.fanID = 7;  // a fan this computer does not have
        return new FanCurveFields(Binding<FanCurve>::state(c), galleryFans(), gallerySensors, false, galleryNames);
    }, 420);

    g.add("forms/curve-sixteen-points", [] {
        FanCurve c = galleryCurve("Stepped", CoolingPowerSource::battery);
        c.points.clear();
        // Sixteen points that step by 5 and by 6: i = 0 gives {30, 0} and i = 15 gives {105, 90}.
        for (int i = 0; i < 16; ++i) c.points.push_back({30.0 + i * 5, i * 6});
        return new FanCurveFields(Binding<FanCurve>::state(c), galleryFans(), gallerySensors, true, galleryNames);
    }, 420);

    g.add("forms/cooling-setup-at-limits", [] {
        FanProfile full = galleryProfile(true);
        // 32 copies of one curve and 64 identical power rules, the counts this "at limits" state
        // is built around.
        full.curves.assign(32, galleryCurve("Saved copy", std::nullopt));
        full.powerRules.assign(64, ControlRule{"cpu.highest", std::nullopt, 80, 100, true});
        return new CoolingSetupFields(Binding<FanProfile>::state(full), galleryFans(), gallerySensors, false,
                                      {galleryCurve("Silent", std::nullopt)}, galleryNames);
    }, 460);

    g.add("forms/rules-empty", [] {
        return new ConfigurationRulesFields(Binding<std::vector<ControlRule>>::state({}), galleryFans(), gallerySensors,
                                            galleryNames);
    }, 420);

    g.add("forms/rules-one-open", [] {
        auto* rules = new ConfigurationRulesFields(
            Binding<std::vector<ControlRule>>::state(galleryProfile(true).powerRules), galleryFans(), gallerySensors,
            galleryNames);
        // The gallery profile has two power rules, so index 1 exists. It opens the second rule's
        // group.
        rules->groups()[1].group->setExpanded(true);
        return rules;
    }, 420);

    g.add("forms/rules-at-limit", [] {
        // 64 identical rules, passed to the rules form on its own, without the rest of a profile.
        std::vector<ControlRule> full(64, ControlRule{"cpu.highest", std::nullopt, 70, 100, true});
        auto* rules = new ConfigurationRulesFields(Binding<std::vector<ControlRule>>::state(full), galleryFans(),
                                                   gallerySensors, galleryNames);
        return rules;
    }, 420);

    g.add("forms/cooling-setup-with-battery", [] {
        auto* form = new CoolingSetupFields(Binding<FanProfile>::state(galleryProfile(true)), galleryFans(),
                                            gallerySensors, true, {galleryCurve("Silent", std::nullopt)}, galleryNames);
        // Expands the first entry in the model, then refreshes so the form shows it open.
        form->model().setExpanded(0, true);
        form->refresh();
        return form;
    }, 460);

    g.add("forms/cooling-setup-battery-only", [] {
        auto* form = new CoolingSetupFields(Binding<FanProfile>::state(galleryProfile(false)), galleryFans(),
                                            gallerySensors, true, {}, galleryNames);
        // Switches the setup to the battery source after construction, the same way a user's
        // choice would.
        form->chooseSource(CoolingPowerSource::battery);
        return form;
    }, 460);

    g.add("forms/cooling-setup-without-battery-empty", [] {
        // A default-constructed profile, so the setup starts with no curves or rules, and with
        // battery turned off.
        FanProfile empty;
        return new CoolingSetupFields(Binding<FanProfile>::state(empty), galleryFans(), gallerySensors, false, {},
                                      galleryNames);
    }, 460);

    g.add("forms/profile", [] {
        return new FanProfileFields(Binding<FanProfile>::state(galleryProfile(true)), galleryFans(), gallerySensors,
                                    true, true, {galleryCurve("Silent", std::nullopt)}, galleryNames, false);
    }, 460);

    g.add("forms/profile-legacy-one-fan-planning", [] {
        FanProfile p = galleryProfile(false);
        // An unsupported mode with no curves, shown with a single fan.
        p.mode = ControlMode::unsupported;
        p.curves.clear();
        return new FanProfileFields(Binding<FanProfile>::state(p), galleryFans(1), gallerySensors, false, true, {},
                                    galleryNames, true);
    }, 460);

    g.add("profiles/picker-states", [] {
        // States 0 to 3 in the order of the pickerSettings comment, then state 1 again with the
        // picker disabled.
        return column({pickerState(0), pickerState(1), pickerState(2), pickerState(3), pickerState(1, false)}, 10);
    }, 380);

    g.add("profiles/indicator-long-name", [] {
        ControlSettings s = pickerSettings(1);
        // Selects the second profile, which has the long name, together with the maximum mode. The
        // second indicator shows the modified state.
        s.selectedProfileID = s.profiles[1].id;
        s.mode = ControlMode::maximum;
        return column({new FanProfileIndicator(s), new FanProfileIndicator(pickerSettings(2))}, 10);
    }, 240);

    // The menus at their own width, as they open: a long name is never cut
    // by the gallery's frame. The active one carries the check.
    for (const auto& [name, state] : {std::pair{"profiles/picker-menu", 2}, std::pair{"profiles/picker-menu-active", 1}}) {
        // The init-capture copies the state into the lambda, because the lambda runs when the
        // gallery builds the state, after this loop has finished.
        g.add(name, [active = state] {
            auto* picker = new FanProfilePicker(pickerSettings(active), true, true, [](std::optional<FanProfile>) {});
            QMenu* menu = picker->menu();
            // Qt deletes a widget's children along with it, so the menu is given no parent before
            // the picker goes. deleteLater deletes the picker later, from the event loop, and the
            // returned menu stays alive.
            menu->setParent(nullptr);
            picker->deleteLater();
            return static_cast<QWidget*>(menu);
        }, 0);
    }
}

/*
 * Builds what the menu-bar readout shows and where it goes. makeMenuBarReadoutContent puts one
 * Reading per shown item into a map keyed by order id, from the fixed temperatures, the fan speed
 * and the enabled extras, then keeps those the reconciled order lists, in that order.
 * layoutMenuBarReadout then places the readings in columns sized from fixed templates through the
 * given font metrics, with the optional logo on the left and the update dot at the right.
 */
#include "ZelApp/Views/MenuBar/Model/MenuBarReadout.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "FanUI/Core/FanReadingText.h"
#include "RemoteControl/AppBrand.h"

namespace zel {

namespace {

using Reading = MenuBarReadoutContent::Reading;

// Zero and below, above 150, NaN and infinities all count as missing.
bool isValid(double celsius) { return std::isfinite(celsius) && celsius > 0 && celsius <= 150; }

// A valid value draws the formatter's text without the degree sign and speaks its full text; an
// invalid one draws "--" and speaks "Title: Unavailable".
Reading temperatureReading(const std::string& title, double celsius, TempUnit unit) {
    const TempFormatter formatter(unit);
    const bool valid = isValid(celsius);
    return {Reading::Kind::temperature,
            valid ? formatter.stringNoDegrees(celsius) : std::string(MenuBarReadoutContent::missingValue),
            title + ": " + (valid ? formatter.string(celsius) : std::string(MenuBarReadoutContent::missingLabel))};
}

// The readout never draws a negative speed, and the spoken text says what
// is drawn.
Reading fanReading(const std::string& title, std::optional<std::int64_t> rpm) {
    if (!rpm)
        return {Reading::Kind::fanSpeed, std::string(MenuBarReadoutContent::missingValue),
                title + ": " + std::string(MenuBarReadoutContent::missingLabel)};
    // A reported -120 draws "0" and speaks "Title: 0 rpm".
    const std::string shown = std::to_string(std::max<std::int64_t>(*rpm, 0));
    return {Reading::Kind::fanSpeed, shown, title + ": " + shown + " rpm"};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::vector<std::string> MenuBarReadoutContent::descriptions() const {
    std::vector<std::string> out{std::string(AppBrand::name)};
    for (const auto& r : readings) out.push_back(r.label);
    if (updateAvailable) out.emplace_back("Update available");
    // Last: it ends on its own full stop, and says what all of the above is.
    if (pausedNotice) out.push_back(*pausedNotice);
    return out;
}

std::string MenuBarReadoutContent::accessibilityLabel() const { return join(descriptions(), ", "); }
std::string MenuBarReadoutContent::toolTip() const { return join(descriptions(), "\n"); }

MenuBarReadoutContent makeMenuBarReadoutContent(const MenuBarReadoutSettings& settings, const MenuBarSnapshot& model,
                                                const std::vector<MenuBarIndicator>& extras,
                                                const MenuBarIndicatorOrder& order, bool updateAvailable) {
    // Hidden fixed items and disabled extras get no entry here, which is how they drop out at the
    // final ordering; std::less<> lets lookups take any string-like key.
    std::map<std::string, Reading, std::less<>> byID;

    auto fixedTemperature = [&](std::string_view id, bool shown, std::int64_t index) {
        if (!shown) return;
        // A position outside the list or on a separator has no entry: the reading is titled
        // "Temperature" and, with 0 failing the validity check, shows as missing.
        const auto* entry = model.entry(index);
        byID[std::string(id)] =
            temperatureReading(entry ? entry->title() : std::string("Temperature"), entry ? entry->celsius : 0,
                               model.unit);
    };
    fixedTemperature(MenuBarOrderID::temperature, settings.showTemperature, settings.temperatureIndex);
    fixedTemperature(MenuBarOrderID::secondTemperature, settings.showSecondTemperature,
                     settings.secondTemperatureIndex);

    // Without fans there is no fan-speed reading at all, even when the setting shows it.
    if (settings.showFanSpeed && !model.fans.empty()) {
        // Titles by selector: the average, a position without a title, then
        // every fan.
        std::string title = "Fan speed";
        if (settings.fanIndex == 0) title = "Average RPM";
        // Selector 0 is titled "Average RPM", 1 keeps "Fan speed", 2 and up name fan selector − 2;
        // selector 3 with two fans titles fans[1] and reads its speed, while selector 5 keeps "Fan
        // speed" and reads the average.
        const std::int64_t fanPosition = settings.fanIndex - 2;
        if (fanPosition >= 0 && fanPosition < static_cast<std::int64_t>(model.fans.size()))
            title = model.fans[static_cast<std::size_t>(fanPosition)].name;
        byID[std::string(MenuBarOrderID::fanSpeed)] = fanReading(title, model.fanRPM(settings.fanIndex));
    }

    const auto temperatureSources = menuBarIndicatorSources(MenuBarIndicator::Kind::temperature, model);
    const auto fanSources = menuBarIndicatorSources(MenuBarIndicator::Kind::fanSpeed, model);
    // The fixed ids and every extra's id, enabled or not, are always available, so the stored
    // order keeps their places while they are hidden.
    std::vector<std::string> available{std::string(MenuBarOrderID::temperature),
                                       std::string(MenuBarOrderID::secondTemperature),
                                       std::string(MenuBarOrderID::fanSpeed)};
    for (const auto& indicator : extras) {
        available.push_back(indicator.orderID());
        if (!indicator.isEnabled) continue;
        const auto& sources =
            indicator.kind == MenuBarIndicator::Kind::temperature ? temperatureSources : fanSources;
        // The source is matched by its stored id, so a sensor or fan that has gone is not found
        // and the reading is titled unavailable with its value missing.
        const auto source = std::find_if(sources.begin(), sources.end(),
                                         [&](const MenuBarIndicatorSource& s) { return s.id == indicator.source; });
        const bool found = source != sources.end();
        if (indicator.kind == MenuBarIndicator::Kind::temperature) {
            const auto* entry = found ? model.entry(source->index) : nullptr;
            byID[indicator.orderID()] = temperatureReading(found ? source->title : "Temperature unavailable",
                                                           entry ? entry->celsius : 0, model.unit);
        } else {
            std::optional<std::int64_t> rpm;
            // fanRPM would give 0 without fans; leaving rpm empty makes the reading show "--"
            // instead.
            if (found && !model.fans.empty()) rpm = model.fanRPM(source->index);
            byID[indicator.orderID()] = fanReading(found ? source->title : "Fan unavailable", rpm);
        }
    }

    MenuBarReadoutContent content;
    content.showLogo = settings.showLogo;
    content.showUnits = !settings.hideUnits;
    content.twoRows = settings.twoRows;
    content.updateAvailable = updateAvailable;
    // Ids with no entry in byID are skipped, so only shown items appear, in the reconciled order.
    for (const auto& id : order.orderedIDs(available)) {
        const auto it = byID.find(id);
        if (it != byID.end()) content.readings.push_back(it->second);
    }
    return content;
}

double suffixWidth(const MenuBarReadoutContent& content, MenuBarReadoutContent::Reading::Kind kind,
                   const ReadoutFontMetrics& metrics) {
    if (!content.showUnits) return 0;
    if (kind == Reading::Kind::fanSpeed)
        return std::ceil(metrics.width("rpm", ReadoutFont::unit, content.twoRows)) + MenuBarReadoutMetrics::unitGap;
    return std::ceil(metrics.width("°", ReadoutFont::value, content.twoRows));
}

MenuBarReadoutLayout layoutMenuBarReadout(const MenuBarReadoutContent& content, const ReadoutFontMetrics& metrics) {
    namespace M = MenuBarReadoutMetrics;
    const bool two = content.twoRows;
    MenuBarReadoutLayout layout;
    layout.height = two ? M::twoRowHeight : M::oneRowHeight;

    // Each reading reserves its template's width, rounded up, plus its unit space, whatever its
    // value is.
    auto reservation = [&](Reading::Kind kind) {
        const auto templ = kind == Reading::Kind::fanSpeed ? M::fanSpeedTemplate : M::temperatureTemplate;
        return std::ceil(metrics.width(templ, ReadoutFont::value, two)) + suffixWidth(content, kind, metrics);
    };

    // Columns: one reading each, or pairs stacked top then bottom.
    const std::size_t perColumn = two ? 2 : 1;
    std::vector<std::vector<std::size_t>> columns;
    // With two rows, readings 0 to 4 make columns {0,1}, {2,3} and {4}; with one row each reading
    // is its own column.
    for (std::size_t i = 0; i < content.readings.size(); ++i) {
        if (i % perColumn == 0) columns.emplace_back();
        columns.back().push_back(i);
    }
    for (const auto& column : columns) {
        double w = 0;
        for (std::size_t r : column) w = std::max(w, reservation(content.readings[r].kind));
        layout.columnWidths.push_back(w);
    }

    // With no readings the logo is drawn anyway, so the item always has something to show.
    const bool logo = content.showLogo || content.readings.empty();
    const std::size_t items = columns.size() + (logo ? 1 : 0);
    double width = 0;
    for (double w : layout.columnWidths) width += w;
    if (logo) width += M::logoSide;
    // Example: a logo, columns 30 and 25 wide and an update give 16 + 30 + 25 + 2 gaps of 4 + 7 =
    // 86.
    if (items > 1) width += M::itemGap * static_cast<double>(items - 1);
    if (content.updateAvailable) width += M::dotExtraWidth;
    layout.width = width;

    // The font's ascender-to-descender band is centred on the row.
    const double valueBand = metrics.ascender(ReadoutFont::value, two) + metrics.descender(ReadoutFont::value, two);
    double x = 0;
    if (logo) {
        layout.logo = MenuBarReadoutLayout::Rect{0, two ? 3.0 : 1.0, M::logoSide, M::logoSide};
        x = M::logoSide + M::itemGap;
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const double w = layout.columnWidths[c];
        const double right = x + w;
        layout.columnLefts.push_back(x);
        for (std::size_t j = 0; j < columns[c].size(); ++j) {
            const std::size_t r = columns[c][j];
            const auto& reading = content.readings[r];
            // Two rows of height 22 centre the top row at 16.5 and the bottom at 5.5; one row
            // centres at 9, half of 18.
            const double centre = two ? layout.height - 11.0 * (static_cast<double>(j) + 0.5) : 9.0;
            MenuBarReadoutLayout::Item item;
            item.reading = r;
            item.column = c;
            item.row = j;
            // The value ends where its unit's reserved width begins, leaving that width up to the
            // column's right edge.
            item.valueRight = right - suffixWidth(content, reading.kind, metrics);
            // With ascender 10 and descender −3 the band is 7, so a one-row baseline sits at 5.5
            // and the text spans 2.5 to 15.5, centred on 9.
            item.baseline = centre - valueBand / 2;
            item.unitRight = right;
            // A missing value draws "--" with no unit, but its unit space stays reserved so the
            // width does not change.
            if (content.showUnits && reading.value != MenuBarReadoutContent::missingValue) {
                const bool fan = reading.kind == Reading::Kind::fanSpeed;
                item.unit = fan ? "rpm" : "°";
                item.unitFont = fan ? ReadoutFont::unit : ReadoutFont::value;
            }
            layout.items.push_back(std::move(item));
        }
        x += w + M::itemGap;
    }
    if (content.updateAvailable)
        layout.updateDot = MenuBarReadoutLayout::Rect{width - M::dotSide, two ? 15.0 : 11.0, M::dotSide, M::dotSide};
    return layout;
}

}  // namespace zel

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZelApp/Views/MenuBar/Model/MenuBarIndicator.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarSnapshot.h"

namespace zel {

// The stored settings the readout follows, with their registered defaults.
struct MenuBarReadoutSettings {
    bool showLogo = false;               // "showAppIcon"
    bool showTemperature = true;         // "showTempInMenuBar"
    bool showSecondTemperature = true;   // "showTemp2InMenuBar"
    bool showFanSpeed = true;            // "showFanInMenuBar"
    std::int64_t temperatureIndex = 1;   // "menuBarTempSensorIndex"
    std::int64_t secondTemperatureIndex = 3;  // "menuBarTemp2SensorIndex"
    std::int64_t fanIndex = 0;           // "menuBarFanSensorIndex"
    bool hideUnits = false;              // "useShorterTitles"
    bool twoRows = false;                // "menuBarTwoRows"
    bool operator==(const MenuBarReadoutSettings&) const = default;
};

// What the menu-bar readout shows, worked out afresh at every refresh: the
// visible readings in display order, each as drawn and as spoken.
struct MenuBarReadoutContent {
    struct Reading {
        enum class Kind { temperature, fanSpeed };
        Kind kind = Kind::temperature;
        std::string value;  // the number as drawn, no unit; "--" when missing
        std::string label;  // title, ": ", the value with its unit or "Unavailable"
        bool operator==(const Reading&) const = default;
    };

    static constexpr std::string_view missingValue = "--";
    static constexpr std::string_view missingLabel = "Unavailable";

    bool showLogo = false;
    bool showUnits = true;
    std::vector<Reading> readings;
    bool twoRows = false;
    bool updateAvailable = false;
    // Set while the machine does not answer: the readings are the last ones
    // read, drawn dimmed, and this sentence follows them where they are spoken.
    std::optional<std::string> pausedNotice;

    // The product name, every reading's label, the paused notice while the
    // readings are paused, then "Update available" when an update waits.
    std::vector<std::string> descriptions() const;
    // The spoken text (", " between the descriptions) and the tooltip (one
    // per line).
    std::string accessibilityLabel() const;
    std::string toolTip() const;

    bool operator==(const MenuBarReadoutContent&) const = default;
};

// Builds the content from the settings, the live model, the stored extra
// indicators and the stored order.
MenuBarReadoutContent makeMenuBarReadoutContent(const MenuBarReadoutSettings& settings, const MenuBarSnapshot& model,
                                                const std::vector<MenuBarIndicator>& extras,
                                                const MenuBarIndicatorOrder& order, bool updateAvailable);

// --- Measuring ---

// The two fonts of the readout, at the size of its row mode.
enum class ReadoutFont { value, unit };

// How the fonts measure, in points. The descender is negative (below the
// baseline), as the drawing formulas expect.
class ReadoutFontMetrics {
public:
    virtual ~ReadoutFontMetrics() = default;
    virtual double width(std::string_view text, ReadoutFont font, bool twoRows) const = 0;
    virtual double ascender(ReadoutFont font, bool twoRows) const = 0;
    virtual double descender(ReadoutFont font, bool twoRows) const = 0;
};

// Where everything of the readout goes. Coordinates have their origin at the
// bottom left and grow upwards; the drawing turns them over.
struct MenuBarReadoutLayout {
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };
    struct Item {
        std::size_t reading = 0;   // index into the content's readings
        std::size_t column = 0;
        std::size_t row = 0;       // 0 is the top row
        double valueRight = 0;     // right edge of the value text
        double baseline = 0;       // shared by the value and its unit
        std::optional<std::string> unit;  // "°" or "rpm" when drawn
        ReadoutFont unitFont = ReadoutFont::value;
        double unitRight = 0;      // the column's right edge
    };

    double width = 0;
    double height = 0;
    std::optional<Rect> logo;
    std::vector<double> columnWidths;
    std::vector<double> columnLefts;
    std::vector<Item> items;
    std::optional<Rect> updateDot;
};

namespace MenuBarReadoutMetrics {
inline constexpr double oneRowHeight = 18;
inline constexpr double twoRowHeight = 22;
inline constexpr double valuePointSize = 11;
inline constexpr double twoRowValuePointSize = 9;
inline constexpr double unitPointSize = 8;
inline constexpr double twoRowUnitPointSize = 7;
inline constexpr double itemGap = 4;
inline constexpr double logoSide = 16;
inline constexpr double unitGap = 2;
inline constexpr double dotSide = 5;
inline constexpr double dotExtraWidth = 7;
// The smallest text the readout draws at its own size (a unit in two
// rows): a tray slot that would draw it smaller gets the first reading
// alone.
inline constexpr double smallestLegibleText = twoRowUnitPointSize;
// How opaque the whole readout is drawn while its readings are paused.
inline constexpr double pausedOpacity = 0.45;
inline constexpr std::string_view temperatureTemplate = "000";
inline constexpr std::string_view fanSpeedTemplate = "00000";
}  // namespace MenuBarReadoutMetrics

// Width reserved right of a value for its unit: 0 without units; for a fan
// speed "rpm" in the unit font (whole points up) plus 2; for a temperature
// "°" in the value font (whole points up).
double suffixWidth(const MenuBarReadoutContent& content, MenuBarReadoutContent::Reading::Kind kind,
                   const ReadoutFontMetrics& metrics);

// Measures from fixed templates, never from the values, so the item keeps
// its width while the numbers change.
MenuBarReadoutLayout layoutMenuBarReadout(const MenuBarReadoutContent& content, const ReadoutFontMetrics& metrics);

}  // namespace zel

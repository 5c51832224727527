#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"

#include <algorithm>
#include <cmath>

namespace zel {

bool MenuPanelRules::showsFanControls(const MenuPanelState& state) { return !state.fans.empty(); }

bool MenuPanelRules::showsLinkedSpeeds(const MenuPanelState& state) {
    return state.showsSliders && state.fans.size() >= 2;
}

bool MenuPanelRules::showsAccessNotice(const MenuPanelState& state) {
    return !state.helperRunning || state.onlyWatches;
}

std::string_view MenuPanelRules::sensorToggleTitle(bool showAllSensors) {
    return showAllSensors ? "Less" : allSensorsTitle;
}

bool SetupWatch::changed(bool showSetup) {
    const auto before = last_;
    last_ = showSetup;
    return before && *before != showSetup && showSetup;
}

namespace {
constexpr int panelGap = 4;
constexpr int screenMargin = 4;

// What the panel is placed by: the icon, else the pointer while it is on
// the screen (a click on a tray that tells no geometry), else nothing.
std::optional<ScreenRect> trayAnchor(const TrayLocation& tray) {
    if (tray.icon.isValid()) return tray.icon;
    const ScreenRect& screen = tray.screen.isValid() ? tray.screen : tray.area;
    if (tray.pointer && screen.contains(tray.pointer->x, tray.pointer->y))
        return ScreenRect{tray.pointer->x, tray.pointer->y, 1, 1};
    return std::nullopt;
}

int areaRight(const ScreenRect& r) { return r.x + r.width; }
int areaBottom(const ScreenRect& r) { return r.y + r.height; }
}  // namespace

TrayEdge trayEdge(const TrayLocation& tray) {
    const auto anchor = trayAnchor(tray);
    if (!anchor) return TrayEdge::none;
    const ScreenRect& area = tray.area;
    // Twice the centre, so odd sizes need no rounding.
    const int cx = 2 * anchor->x + anchor->width, cy = 2 * anchor->y + anchor->height;
    // A bar that reserves its edge leaves the icon outside the area, on
    // that side.
    if (cy < 2 * area.y) return TrayEdge::top;
    if (cy >= 2 * areaBottom(area)) return TrayEdge::bottom;
    if (cx < 2 * area.x) return TrayEdge::left;
    if (cx >= 2 * areaRight(area)) return TrayEdge::right;
    // Else the nearest edge; a side edge only when clearly nearer, as an
    // icon in a corner most likely sits in a bar along the top or bottom.
    const int vertical = std::min(cy - 2 * area.y, 2 * areaBottom(area) - cy);
    const int horizontal = std::min(cx - 2 * area.x, 2 * areaRight(area) - cx);
    const int size = 2 * std::max(anchor->width, anchor->height);
    if (horizontal + size < vertical) return cx - 2 * area.x <= 2 * areaRight(area) - cx ? TrayEdge::left : TrayEdge::right;
    return cy - 2 * area.y <= 2 * areaBottom(area) - cy ? TrayEdge::top : TrayEdge::bottom;
}

ScreenPoint menuPanelOrigin(const TrayLocation& tray, int panelWidth, int panelHeight) {
    constexpr int gap = panelGap;
    constexpr int margin = screenMargin;
    const ScreenRect& area = tray.area;
    const int left = area.x + margin, top = area.y + margin;
    const int right = areaRight(area) - margin, bottom = areaBottom(area) - margin;
    ScreenPoint origin{right - panelWidth, top};
    if (const auto anchor = trayAnchor(tray)) {
        const ScreenRect& a = *anchor;
        switch (trayEdge(tray)) {
            case TrayEdge::top:
                origin = {a.x + a.width / 2 - panelWidth / 2, std::max(a.y + a.height + gap, top)};
                break;
            case TrayEdge::bottom:
                origin = {a.x + a.width / 2 - panelWidth / 2, std::min(a.y - gap, bottom) - panelHeight};
                break;
            case TrayEdge::left: origin = {std::max(a.x + a.width + gap, left), a.y}; break;
            case TrayEdge::right: origin = {std::min(a.x - gap, right) - panelWidth, a.y}; break;
            case TrayEdge::none: break;
        }
    }
    origin.x = std::max(left, std::min(origin.x, right - panelWidth));
    origin.y = std::max(top, std::min(origin.y, bottom - panelHeight));
    return origin;
}

int menuPanelHeightLimit(const TrayLocation& tray) {
    const ScreenRect& area = tray.area;
    const int top = area.y + screenMargin;
    const int bottom = areaBottom(area) - screenMargin;
    int limit = bottom - top;
    if (const auto anchor = trayAnchor(tray)) {
        switch (trayEdge(tray)) {
            case TrayEdge::top: limit = bottom - std::max(anchor->y + anchor->height + panelGap, top); break;
            case TrayEdge::bottom: limit = std::min(anchor->y - panelGap, bottom) - top; break;
            default: break;
        }
    }
    return std::max(0, limit);
}

std::string compactFanSpeed(const std::string& value) {
    if (value.empty() || value.size() > 9 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return value;
    const long rpm = std::stol(value);
    if (rpm < 1000) return value;
    // Tenths of thousands, rounded half up; a whole thousand drops its ".0",
    // and from ten thousand on the tenth is left out.
    const long tenths = (rpm + 50) / 100;
    if (tenths >= 100) return std::to_string((rpm + 500) / 1000) + "k";
    if (tenths % 10 == 0) return std::to_string(tenths / 10) + "k";
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "k";
}

WholeReadoutNeeds wholeReadoutNeeds(const MenuBarReadoutContent& content, const MenuBarReadoutLayout& layout) {
    namespace M = MenuBarReadoutMetrics;
    WholeReadoutNeeds needs{layout.width, layout.height, std::nullopt};
    const auto size = [&](ReadoutFont font) {
        if (font == ReadoutFont::value) return content.twoRows ? M::twoRowValuePointSize : M::valuePointSize;
        return content.twoRows ? M::twoRowUnitPointSize : M::unitPointSize;
    };
    for (const auto& item : layout.items) {
        double smallest = size(ReadoutFont::value);
        if (item.unit) smallest = std::min(smallest, size(item.unitFont));
        needs.smallestText = std::min(needs.smallestText.value_or(smallest), smallest);
    }
    return needs;
}

double trayReadoutScale(double readoutWidth, double readoutHeight, double slotWidth, double slotHeight) {
    if (!(readoutWidth > 0 && readoutHeight > 0)) return 1;
    const double ends = std::min(4.0, std::floor(slotWidth / 8)) * 2;
    return std::max(0.0, std::min({1.0, (slotWidth - ends) / readoutWidth, slotHeight / readoutHeight}));
}

bool trayNeedsCompactReadout(const WholeReadoutNeeds& whole, int slotPixelWidth, int slotPixelHeight,
                             double devicePixelRatio) {
    if (slotPixelWidth <= 0 || slotPixelHeight <= 0 || !(devicePixelRatio > 0)) return false;
    if (slotPixelWidth <= slotPixelHeight) return true;
    const double scale = trayReadoutScale(whole.width, whole.height, slotPixelWidth / devicePixelRatio,
                                          slotPixelHeight / devicePixelRatio);
    // The logo alone reads at any size it keeps.
    if (!whole.smallestText) return scale < 1;
    return *whole.smallestText * scale < MenuBarReadoutMetrics::smallestLegibleText;
}

MenuBarReadoutContent compactReadout(const MenuBarReadoutContent& content) {
    MenuBarReadoutContent compact = content;
    compact.showLogo = false;
    compact.twoRows = false;
    compact.readings.clear();
    // The reading the user put first is the one they look for first.
    if (!content.readings.empty()) compact.readings.push_back(content.readings.front());
    if (!compact.readings.empty() && compact.readings.front().kind == MenuBarReadoutContent::Reading::Kind::fanSpeed)
        compact.readings.front().value = compactFanSpeed(compact.readings.front().value);
    // Nothing to read: the logo stands in, as in the full readout.
    if (compact.readings.empty()) compact.showLogo = true;
    return compact;
}

}  // namespace zel

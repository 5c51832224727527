#include "ZelApp/Views/MenuBar/Model/MenuPanelModel.h"

#include <algorithm>

namespace zel {

bool MenuPanelRules::showsFanControls(const MenuPanelState& state) { return !state.fans.empty(); }

bool MenuPanelRules::showsLinkedSpeeds(const MenuPanelState& state) {
    return state.showsSliders && state.fans.size() >= 2;
}

bool MenuPanelRules::showsAccessNotice(const MenuPanelState& state) { return !state.helperRunning; }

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
}  // namespace

ScreenPoint menuPanelOrigin(const ScreenRect& icon, const std::optional<ScreenPoint>& pointer, int panelWidth,
                            int panelHeight, const ScreenRect& screen) {
    constexpr int gap = panelGap;
    constexpr int margin = screenMargin;
    ScreenPoint origin;
    if (icon.isValid()) {
        origin.x = icon.x + icon.width / 2 - panelWidth / 2;
        const bool trayAtBottom = icon.y + icon.height / 2 > screen.y + screen.height / 2;
        origin.y = trayAtBottom ? icon.y - gap - panelHeight : icon.y + icon.height + gap;
    } else if (pointer && screen.contains(pointer->x, pointer->y)) {
        origin.x = pointer->x - panelWidth / 2;
        const bool lower = pointer->y > screen.y + screen.height / 2;
        origin.y = lower ? pointer->y - gap - panelHeight : pointer->y + gap;
    } else {
        origin.x = screen.x + screen.width - margin - panelWidth;
        origin.y = screen.y + margin;
    }
    // On the screen, the top-left corner first when the panel is larger.
    origin.x = std::max(screen.x + margin, std::min(origin.x, screen.x + screen.width - margin - panelWidth));
    origin.y = std::max(screen.y + margin, std::min(origin.y, screen.y + screen.height - margin - panelHeight));
    return origin;
}

int menuPanelHeightLimit(const ScreenRect& icon, const std::optional<ScreenPoint>& pointer, const ScreenRect& screen) {
    const int top = screen.y + screenMargin;
    const int bottom = screen.y + screen.height - screenMargin;
    int limit = bottom - top;
    if (icon.isValid()) {
        const bool trayAtBottom = icon.y + icon.height / 2 > screen.y + screen.height / 2;
        limit = trayAtBottom ? icon.y - panelGap - top : bottom - (icon.y + icon.height + panelGap);
    } else if (pointer && screen.contains(pointer->x, pointer->y)) {
        const bool lower = pointer->y > screen.y + screen.height / 2;
        limit = lower ? pointer->y - panelGap - top : bottom - (pointer->y + panelGap);
    }
    return std::max(0, limit);
}

bool trayNeedsCompactReadout(int slotWidth, int slotHeight) {
    return slotWidth > 0 && slotHeight > 0 && slotWidth * 10 < slotHeight * 16;
}

MenuBarReadoutContent compactReadout(const MenuBarReadoutContent& content) {
    MenuBarReadoutContent compact = content;
    compact.showLogo = false;
    compact.twoRows = false;
    compact.readings.clear();
    // The reading the user put first is the one they look for first.
    if (!content.readings.empty()) compact.readings.push_back(content.readings.front());
    // Nothing to read: the logo stands in, as in the full readout.
    if (compact.readings.empty()) compact.showLogo = true;
    return compact;
}

}  // namespace zel

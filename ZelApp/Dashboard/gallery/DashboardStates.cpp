// The dashboard's states for the gallery, at the window's default size.
#include <cmath>

#include "FanUI/Views/Gallery.h"
#include "ZelApp/Dashboard/DashboardViews.h"

using namespace zel;

namespace {

using G = SensorCategory::Group;

// Loading model shared by both pages: helper running, system fan control, and two fans.
DashboardModel loadingModel() {
    DashboardModel m;
    m.isLoading = true;
    m.hasFans = true;
    m.attention.hasFans = true;
    m.attention.helperRunning = true;
    m.fans.modeExplanation = fansModeExplanation(FanControlType::system, false, false);
    m.fans.fans = {{0, "Left Fan", 1200, 6500, 0, 1200}, {1, "Right Fan", 1200, 6500, 0, 1200}};
    return m;
}

// fahrenheit switches the temperature units. manual turns on the sliders and the manual mode text;
// otherwise automatic control is shown. The sensors include a zero reading, a very long name and a
// high wireless value, and the group summaries are given directly.
DashboardModel populatedModel(bool fahrenheit, bool manual) {
    DashboardModel m;
    m.isLoading = false;
    m.hasFans = true;
    auto& a = m.attention;
    a.isLoading = false;
    a.sensorsEmpty = false;
    a.hasFans = true;
    a.helperRunning = true;
    a.anyRuleEnabled = false;
    a.diagnostics = {{"Fans", "Right fan reads 0 rpm while spinning", false, "fanblades"}};
    m.fans.showsSliders = manual;
    m.fans.modeExplanation = fansModeExplanation(manual ? FanControlType::manual : FanControlType::autoBoost, manual,
                                                 false);
    m.fans.fans = {{0, "Left Fan", 1200, 6500, 2480, 2500}, {1, "Right Fan", 1200, 6500, 2395, 2500}};
    const std::vector<Store::SensorRow> sensors{
        {"TC0P", "CPU Proximity", G::cpu, 58.4, 71.2},
        {"Tp09", "Performance Core 1", G::cpu, 63.0, 63.0},
        {"Tp0T", "Efficiency Core 1", G::cpu, 47.6, 55.0},
        {"Tg05", "GPU Cluster", G::gpu, 52.5, 60.1},
        {"TB0T", "Battery Management Unit", G::battery, 33.2, 34.0},
        {"TB1T", "Battery Cell", G::battery, 0, 0},
        {"TH0a", "SSD Controller With A Rather Long Descriptive Name", G::hardDrive, 44.8, 49.9},
        {"TW0P", "Wireless Module", G::wireless, 96.0, 101.0},
    };
    const std::vector<Store::GroupSummary> groups{
        {G::cpu, 63, 3}, {G::gpu, 52.5, 1}, {G::battery, 33.2, 2}, {G::hardDrive, 44.8, 1}, {G::wireless, 96, 1}};
    m.temperatures = temperaturesPageModel(sensors, groups, fahrenheit);
    return m;
}

// The populated model minus everything about fans: no fans, no diagnostic, no sliders, and the
// system mode text.
DashboardModel noFansModel() {
    auto m = populatedModel(false, false);
    m.hasFans = false;
    m.attention.hasFans = false;
    m.attention.diagnostics.clear();
    m.fans.fans.clear();
    m.fans.showsSliders = false;
    m.fans.modeExplanation = fansModeExplanation(FanControlType::system, false, false);
    return m;
}

// Returns a builder rather than a view, so each build copies the model and page afresh.
// readStoredPage hands back the page's raw value, so the view opens on that page. The view is
// fixed at 980 x 680.
Gallery::Builder window(DashboardModel model, DashboardPage page) {
    return [model, page] {
        DashboardActions actions;
        const std::string stored(rawValue(page));
        actions.readStoredPage = [stored] { return std::optional<std::string>(stored); };
        auto* view = new DashboardView(actions);
        view->setModel(model);
        view->setFixedSize(980, 680);
        return static_cast<QWidget*>(view);
    };
}

}  // namespace

// Registers four states for each page, each with a third argument equal to the view's fixed width.
void registerDashboardGalleryStates(Gallery& gallery) {
    gallery.add("dashboard/fans-loading", window(loadingModel(), DashboardPage::fans), 980);
    gallery.add("dashboard/fans-rules", window(populatedModel(false, false), DashboardPage::fans), 980);
    gallery.add("dashboard/fans-manual", window(populatedModel(false, true), DashboardPage::fans), 980);
    gallery.add("dashboard/fans-no-fans", window(noFansModel(), DashboardPage::fans), 980);
    gallery.add("dashboard/temperatures-loading", window(loadingModel(), DashboardPage::temperatures), 980);
    gallery.add("dashboard/temperatures-populated", window(populatedModel(false, false), DashboardPage::temperatures),
                980);
    gallery.add("dashboard/temperatures-fahrenheit",
                window(populatedModel(true, false), DashboardPage::temperatures), 980);
    gallery.add("dashboard/temperatures-no-fans", window(noFansModel(), DashboardPage::temperatures), 980);
}

// The updater's windows as they open: an update found with its release
// notes, installed, up to date, and a failed update.
#include <functional>

#include "FanUI/Views/Alerts.h"
#include "FanUI/Views/Gallery.h"
#include "ZelApp/Views/Updates/UpdateWindows.h"

using namespace zel;

namespace {

// The alert `open` shows, taken out of its window for the picture.
Gallery::Builder shown(std::function<void(UpdateWindows&)> open) {
    return [open] {
        static auto* windows = [] {
            auto* w = new UpdateWindows("2.0.3");
            w->setShowsWindows(false);
            return w;
        }();
        open(*windows);
        QWidget* alert = windows->window();
        alert->disconnect();
        alert->setWindowFlags(Qt::Widget);
        return alert;
    };
}

const update::AppcastItem item{.releaseNotes = "• Fan curves follow the hottest sensor of each group.\n"
                                                "• The menu-bar readout keeps its width as values change.\n"
                                                "• Fixes a crash when a fan disappears while the dashboard is open.\n"
                                                "• Settings open beside the dashboard, not under it.",
                               .version = "210",
                               .displayVersion = "2.1"};

}  // namespace

void registerUpdateWindowsGalleryStates(Gallery& g) {
    g.add("update/found", shown([](UpdateWindows& w) { w.showUpdateFound(item, [](auto) {}); }), 440);
    g.add("update/installed", shown([](UpdateWindows& w) { w.showInstalled(item, [](bool) {}); }), 340);
    g.add("update/up-to-date", shown([](UpdateWindows& w) { w.showUpToDate("2.0.3"); }), 340);
    g.add("update/failed", shown([](UpdateWindows& w) {
        w.showError("The update’s signature does not match; it was not installed.");
    }), 340);
}

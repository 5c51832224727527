// The settings window for the gallery: the General tab in its window, with
// and without a login-item error, and a tab still waiting for its view.
#include <QLabel>

#include "FanUI/Views/Gallery.h"
#include "Platform/Defaults/UserDefaults.h"
#include "ZelApp/Views/Settings/SettingsWindow.h"

using namespace zel;

namespace {

// Settings in memory only: the gallery writes nothing to disk.
AppSettings& gallerySettings() {
    static auto* settings = [] {
        auto defaults = std::make_shared<UserDefaults>("com.brennick.Zel.gallery", std::filesystem::path("/nonexistent"),
                                                       [](std::string_view) {});
        return new AppSettings(defaults);
    }();
    return *settings;
}

class GalleryLoginItem final : public LoginItemService {
public:
    bool refuses = false;
    bool set(bool) override { return !refuses; }
    Status status() const override { return Status::enabled; }
};

QWidget* window(bool loginError) {
    static GalleryLoginItem login;
    GeneralSettingsView::Services services;
    services.model.settings = &gallerySettings();
    services.model.loginItem = &login;
    services.model.names = HostAppName("/opt/Veltrix", "Veltrix", "Quorvane");
    services.openURL = [](const QString&) {};
    auto* general = new GeneralSettingsView(std::move(services));
    if (loginError) {
        login.refuses = true;
        general->model().setLaunchOnLogin(false);
        general->refresh();
        login.refuses = false;
    }
    auto* w = new SettingsWindow;
    w->setWindowFlags(Qt::Widget);
    w->setTabContent(SettingsTab::general, general);
    return w;
}

}  // namespace

void registerSettingsWindowGalleryStates(Gallery& g) {
    g.add(QStringLiteral("settings/general"), [] { return window(false); }, settingsWindowWidth);
    g.add(QStringLiteral("settings/general-login-error"), [] { return window(true); }, settingsWindowWidth);
    g.add(QStringLiteral("settings/empty-tab"), [] {
        auto* w = new SettingsWindow;
        w->setWindowFlags(Qt::Widget);
        w->showTab(SettingsTab::alerts);
        return w;
    }, settingsWindowWidth);
}

// The settings window for the gallery: the General tab in its window, with
// and without a login-item error, and a tab still waiting for its view.
#include <QLabel>

#include <QScrollArea>

#include "FanUI/Views/Gallery.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "ZelApp/Core/Updates/AppUpdater.h"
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

// A copy run from the build tree: no version in an information list, no
// updates to offer.
class GalleryUpdaterController final : public UpdaterController {
public:
    void startUpdater() override {}
    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return true; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    void checkForUpdates() override {}
    void onStateChange(std::function<void()>) override {}
};

class GalleryRegistrar final : public HotKeyRegistrar {
public:
    bool canGrab() const override { return true; }
    std::string unavailableReason() const override { return {}; }
    void installHandler(Handler) override {}
    std::optional<Ref> registerHotKey(uint32_t, uint32_t, uint32_t, uint32_t id) override { return id; }
    void unregisterHotKey(Ref) override {}
};

rt::VirtualLoop& galleryLoop() {
    static auto* loop = new rt::VirtualLoop;
    return *loop;
}

AppUpdater& galleryUpdater() {
    static auto* updater = [] {
        AppUpdater::Environment e;
        e.mainLoop = &galleryLoop();
        e.makeController = [](update::UserDriverDelegate*) { return std::make_unique<GalleryUpdaterController>(); };
        return new AppUpdater(std::move(e));
    }();
    return *updater;
}

// The dashboard's shortcut recorded (Control-Option-D), the panel's not.
HotKeyCenter& galleryHotKeys() {
    static auto* center = [] {
        auto* c = new HotKeyCenter(galleryLoop(), gallerySettings(), std::make_shared<GalleryRegistrar>());
        c->setShortcut(Shortcut{2, modifierFlag::control | modifierFlag::option}, HotKeyID::showMainWindow);
        return c;
    }();
    return *center;
}

QWidget* window(bool loginError, bool everything = false) {
    static GalleryLoginItem login;
    GeneralSettingsView::Services services;
    services.model.settings = &gallerySettings();
    services.model.loginItem = &login;
    services.model.names = HostAppName("/opt/Veltrix", "Veltrix", "Quorvane");
    services.openURL = [](const QString&) {};
    if (everything) {
        services.updater = &galleryUpdater();
        services.hotKeys = &galleryHotKeys();
    }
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
    // The whole tab as the program shows it, scrolled to no position: its
    // software-update section and the shortcut recorders, one shortcut set.
    g.add(QStringLiteral("settings/general-whole"), [] {
        auto* w = window(false, true);
        // Every row, without the window's frame around it.
        auto* general = static_cast<SettingsWindow*>(w)->tabContent(SettingsTab::general);
        QWidget* rows = general->findChild<QScrollArea*>()->takeWidget();
        delete w;
        return rows;
    }, settingsWindowWidth);
    g.add(QStringLiteral("settings/empty-tab"), [] {
        auto* w = new SettingsWindow;
        w->setWindowFlags(Qt::Widget);
        w->showTab(SettingsTab::alerts);
        return w;
    }, settingsWindowWidth);
    // Too narrow for every title: the bar's compact form, symbols with the
    // chosen tab's title beside its symbol.
    g.add(QStringLiteral("settings/tab-bar-compact"), [] {
        auto* w = new SettingsWindow;
        w->setWindowFlags(Qt::Widget);
        w->setMinimumSize(0, 0);
        w->setFixedHeight(160);
        w->showTab(SettingsTab::menuBar);
        return w;
    }, 300);
}

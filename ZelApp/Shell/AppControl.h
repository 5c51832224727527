#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "ZelApp/Core/Store/AlertPresenter.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/MenuBar/TrayModeItems.h"

class QAction;
class QMenu;

namespace zel {

// The core's alerts as the program's message boxes, through its window side.
class ShellAlertPresenter final : public AlertPresenter {
public:
    explicit ShellAlertPresenter(AppShell& shell) : shell_(shell) {}
    int runAlert(const std::string& message, const std::string& informative,
                 const std::vector<std::string>& buttons) override {
        return shell_.runAlert(message, informative, buttons);
    }
    void activateApplication() override { shell_.activate(); }
    // The file browser opens the folder the application is installed in.
    void revealInFileBrowser(const std::string& path) override;

private:
    AppShell& shell_;
};

// The tray icon's menu: the four fan modes (TrayModeItems), the one every
// switcher shows checked, each picked through the store as the mode
// switcher picks it; none on a computer without fans.
class ModeMenu : public QObject {
    Q_OBJECT
public:
    explicit ModeMenu(Store& store);
    ~ModeMenu() override;
    QMenu* menu() const { return menu_.get(); }
    // Runs before Manual is asked for: the program shows the menu panel,
    // so the question stands under the tray icon where the user clicked,
    // and the panel, with the fans' targets, is there once it is answered.
    std::function<void()> beforeManual;

private:
    void update();

    Store& store_;
    std::unique_ptr<QMenu> menu_;
    TrayModeItems* items_ = nullptr;
};

}  // namespace zel

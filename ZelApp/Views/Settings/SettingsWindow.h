#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "FanUI/Views/Foundation.h"
#include "FanUI/Views/Kit.h"
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Views/Settings/Model/SettingsWindowModel.h"

class QCheckBox;
class QComboBox;
class QSlider;
class QTabWidget;

namespace zel {

class AppUpdater;

// The settings window: five tabs in a fixed 580 × 560 frame. Each tab shows
// an empty page until its view is put in.
class SettingsWindow : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget* parent = nullptr);
    // The tabs' symbols take the environment's text colour.
    void environmentChanged() override;
    // The window takes ownership; a view already there is replaced.
    void setTabContent(SettingsTab tab, QWidget* content);
    QWidget* tabContent(SettingsTab tab) const;
    void showTab(SettingsTab tab);
    QTabWidget* tabs() const { return tabs_; }
    FanTabView* tabView() const { return tabs_; }
    // Where a window of `size` opens next to a window at `other` (both frames,
    // in screen coordinates) on `screen`: beside it on the right, else on the
    // left, else overlapping it as little as the screen allows, never at its
    // origin.
    static QPoint besidePlacement(const QRect& other, const QSize& size, const QRect& screen);
    // Moves the window next to `other`, which stays uncovered where the
    // screen has room.
    void placeBeside(const QWidget* other);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    FanTabView* tabs_;
    std::array<QWidget*, settingsTabs.size()> pages_{};
    std::array<QPointer<QWidget>, settingsTabs.size()> contents_{};
};

// Records a hot key's shortcut: a press starts recording, the next key
// combination is stored (or rejected with a beep); leaving the button stops.
// Heard with what it records the shortcut for ("Record Shortcut for Open
// dashboard"): the window has one per hot key.
class ShortcutRecorderButton : public FanButton {
    Q_OBJECT
public:
    ShortcutRecorderButton(HotKeyID id, HotKeyCenter& center, QString purpose = {}, QWidget* parent = nullptr);
    ShortcutRecorder& recorder() { return recorder_; }
    void refresh();
    // At least 150 points wide (scaled with the text), whatever it shows.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    ShortcutRecorder recorder_;
    QString purpose_;
};

// The General tab over its model: every control shows the stored value
// (set with signals blocked) and writes the user's change straight back.
class GeneralSettingsView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    struct Services {
        GeneralSettingsModel::Environment model;
        AppUpdater* updater = nullptr;        // the software-update section, when there is one
        HotKeyCenter* hotKeys = nullptr;      // the shortcut recorders, when there is one
        std::function<void(const QString& address)> openURL;
        std::optional<std::filesystem::path> notices;
    };
    explicit GeneralSettingsView(Services services, QWidget* parent = nullptr);

    GeneralSettingsModel& model() { return model_; }
    // Reads every stored value and the login item's state again.
    void refresh();

    FormToggle* launchToggle() const { return launch_; }
    TextView* loginErrorText() const { return loginError_; }
    QAbstractButton* reviewSetupButton() const { return review_; }
    FormToggle* dockToggle() const { return dock_; }
    FanPopUpButton* unitPicker() const { return unit_; }
    FanSlider* intervalSlider() const { return interval_; }
    TextView* intervalText() const { return intervalText_; }
    const std::vector<QAbstractButton*>& links() const { return links_; }
    void environmentChanged() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    GeneralSettingsModel model_;
    AppUpdater* updater_;
    FormToggle* launch_;
    TextView* loginError_;
    QAbstractButton* review_;
    FormToggle* dock_;
    FormToggle* autoUpdates_ = nullptr;
    TextView* autoUpdatesNote_ = nullptr;
    TextView* version_ = nullptr;
    FanPopUpButton* unit_;
    FanSlider* interval_;
    TextView* intervalText_;
    std::map<HotKeyID, FormToggle*> hotKeyToggles_;
    std::map<HotKeyID, ShortcutRecorderButton*> recorders_;
    FormToggle* debug_;
    QAbstractButton* reset_;
    std::vector<QAbstractButton*> links_;
};

}  // namespace zel

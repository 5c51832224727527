/*
 * Declares the "Logging" tab page, whose constructor builds its widgets and ends with a refresh.
 * The store and host are held by reference and must outlive the page. Switches are reached through
 * toggle() by their settings key; the other accessors hand out fixed widgets.
 */
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "ZelApp/Views/Settings/SettingsTabPage.h"

namespace zel {
// "Logging": CSV recording, its file and columns; every change rebuilds
// the logger once.
class LoggingSettings : public SettingsTabPage {
    Q_OBJECT
public:
    LoggingSettings(SettingsStore& settings, LoggingHost& host, QWidget* parent = nullptr);
    void refresh();

    FormToggle* recordToggle() const { return record_; }
    QWidget* fileSection() const { return fileSection_; }
    QWidget* columnsSection() const { return columnsSection_; }
    TextView* location() const { return location_; }
    FanButton* chooseFolderButton() const { return choose_; }
    FanButton* revealButton() const { return reveal_; }
    FanButton* openButton() const { return open_; }
    FanPopUpButton* newFilePicker() const { return newFile_; }
    // Keyed by the setting.
    FormToggle* toggle(const QString& key) const;

private:
    void changed();

    SettingsStore& settings_;
    LoggingHost& host_;
    // The titles refresh recolors with the recording state.
    std::vector<TextView*> fileTitles_;
    std::vector<std::function<void()>> shows_;
    // Every switch made by the constructor's helper, keyed by its settings key.
    std::map<QString, FormToggle*> toggles_;
    FormToggle* record_;
    QWidget* fileSection_;
    QWidget* columnsSection_;
    TextView* location_;
    FanButton* choose_;
    FanButton* reveal_;
    FanButton* open_;
    FanPopUpButton* newFile_;
};

}  // namespace zel

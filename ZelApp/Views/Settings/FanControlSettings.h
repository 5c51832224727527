/*
 * Declares the "Fan Control" tab page, whose constructor builds every widget and whose refresh()
 * updates them from the host and the stored settings. The store and host are held by reference, so
 * both must outlive the page. The accessors hand out the page's own widgets without transferring
 * them.
 */
#pragma once

#include <functional>
#include <vector>

#include "ZelApp/Views/Settings/SettingsTabPage.h"

namespace zel {
// "Fan Control": the helper's state with set-up and removal, and the sleep
// and custom-rule-speed switches.
class FanControlSettings : public SettingsTabPage {
    Q_OBJECT
public:
    // Ends with a refresh, so the page is filled when construction returns.
    FanControlSettings(SettingsStore& settings, FanControlHost& host, QWidget* parent = nullptr);
    // Shows the helper's state and the stored switches again.
    void refresh();

    TextView* statusTitle() const { return title_; }
    TextView* statusDetail() const { return detail_; }
    FanButton* setUpButton() const { return setUp_; }
    CommandField* commandField() const { return command_; }
    QWidget* removalRow() const { return removalRow_; }
    FanButton* removeButton() const { return remove_; }
    FormToggle* releaseOnSleepToggle() const { return releaseOnSleep_; }
    FormToggle* customRuleSpeedsToggle() const { return customSpeeds_; }
    QWidget* warning() const { return warning_; }
    QWidget* readingsNotice() const { return readingsNotice_; }
    QWidget* behaviorSection() const { return behavior_; }
    QWidget* fullControlSection() const { return fullControl_; }

private:
    SettingsStore& settings_;
    FanControlHost& host_;
    // Callbacks collected from the bound switches, replayed on each refresh.
    std::vector<std::function<void()>> shows_;
    SymbolView* symbol_;
    TextView* title_;
    TextView* detail_;
    FanButton* setUp_;
    QWidget* commandRow_;
    CommandField* command_;
    FanButton* copyCommand_;
    QWidget* removalRow_;
    FanButton* remove_;
    FormToggle* releaseOnSleep_;
    FormToggle* customSpeeds_;
    QWidget* warning_;
    QWidget* readingsNotice_;
    // Both sections are shown or hidden together by refresh.
    QWidget* behavior_;
    QWidget* fullControl_;
};

}  // namespace zel

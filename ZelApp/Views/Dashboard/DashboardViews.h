#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Dashboard/Model/DashboardModel.h"
#include "FanUI/Core/ViewRules.h"

class QGridLayout;
class QHBoxLayout;
class QListWidget;
class QScrollArea;
class QSlider;
class QVBoxLayout;
class QVariantAnimation;

namespace zel {

class ConfigurationHost;
class CoolingControls;
class DiagnosticsPage;
class FansPage;
class LinkedFanSpeedsToggle;
class ModeSwitcher;
class OverviewPage;
class ReadingsPausedNotice;
class SettingsStore;
class TemperaturesPage;

// --- The dashboard's building blocks ---

// A section heading: an optional symbol and the title in capitals.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& title, const std::string& symbol = {}, QWidget* parent = nullptr);
    void setTitle(const QString& title, const std::string& symbol);
    TextView* titleText() const { return title_; }
    SymbolView* symbolView() const { return symbol_; }

private:
    SymbolView* symbol_;
    TextView* title_;
};

// A fan's speed as a ring around the fan symbol, one element for
// assistive technologies.
class FanGauge : public FanGaugeRing {
    Q_OBJECT
public:
    explicit FanGauge(double size, QWidget* parent = nullptr);
    void setReading(int64_t actualRPM, int64_t maximumRPM, const std::string& name);
};

// --- The window's content ---

class DashboardNavigationLabel : public QWidget {
    Q_OBJECT
public:
    explicit DashboardNavigationLabel(DashboardPage page, QWidget* parent = nullptr);
    void setWarning(const std::optional<std::string>& warning);
    const std::optional<std::string>& warning() const { return warning_; }
    SymbolView* warningMark() const { return mark_; }

private:
    DashboardPage page_;
    std::optional<std::string> warning_;
    SymbolView* mark_;
};

// The sidebar of pages and the selected page, refreshed in place from a
// dashboard model after every change of the store.
class DashboardView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit DashboardView(DashboardActions actions, QWidget* parent = nullptr);
    ~DashboardView() override;
    void setModel(const DashboardModel& model);
    void environmentChanged() override;
    // The pages built elsewhere take their content here (not Overview,
    // Temperatures, Fans or Diagnostics, which are built in; content for
    // those is dropped). The view owns it.
    void setPageContent(DashboardPage page, QWidget* content);

    DashboardPage selectedPage() const { return selected_; }
    void selectPage(DashboardPage page);
    QListWidget* sidebar() const { return sidebar_; }
    // Under the sidebar while the machine does not answer, whatever the page.
    ReadingsPausedNotice* readingsNotice() const { return readingsNotice_; }
    DashboardNavigationLabel* navigationLabel(DashboardPage page) const;
    // The toolbar's place for the shared mode switcher, shown only on a Mac
    // with fans; and the place above every page for the profile picker.
    QWidget* modeSwitcherSlot() const { return modeSlot_; }
    QWidget* profilePickerSlot() const { return pickerSlot_; }
    FansPage* fansPage() const { return fans_; }
    TemperaturesPage* temperaturesPage() const { return temperatures_; }
    OverviewPage* overviewPage() const { return overview_; }
    DiagnosticsPage* diagnosticsPage() const { return diagnostics_; }
    // The shared mode switcher in the toolbar and on the Fans page, and the
    // Fans page's linked-speeds toggle.
    ModeSwitcher* toolbarModeSwitcher() const { return toolbarSwitcher_; }
    ModeSwitcher* fansModeSwitcher() const { return fansSwitcher_; }
    LinkedFanSpeedsToggle* linkToggle() const { return linkToggle_; }
    QWidget* pageWidget(DashboardPage page) const { return pages_.at(page); }
    TextView* titleText() const { return title_; }
    QScrollArea* scrollArea() const { return scroll_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPage(DashboardPage page);
    // Hands the page its part of the last model; only the page in sight
    // takes each sample, the others catch up as they are shown.
    void applyPageModel(DashboardPage page);
    DashboardActions actions_;
    DashboardPage selected_ = DashboardPage::overview;
    QListWidget* sidebar_;
    QWidget* sideColumn_;
    ReadingsPausedNotice* readingsNotice_;
    std::map<DashboardPage, DashboardNavigationLabel*> labels_;
    std::map<DashboardPage, QWidget*> pages_;
    QScrollArea* scroll_ = nullptr;
    QHBoxLayout* toolbarLayout_ = nullptr;
    QWidget* column_ = nullptr;  // the page column, at most the page's greatest width
    DashboardModel model_;
    std::map<DashboardPage, int> scrollOffsets_;
    TextView* title_;
    QWidget* divider_;
    QWidget* modeSlot_;
    QWidget* pickerSlot_;
    FansPage* fans_;
    TemperaturesPage* temperatures_;
    OverviewPage* overview_;
    DiagnosticsPage* diagnostics_;
    // The actions' cooling controls, or ones that take the picks nowhere.
    std::shared_ptr<CoolingControls> controls_;
    SettingsStore* settings_;
    ModeSwitcher* toolbarSwitcher_;
    ModeSwitcher* fansSwitcher_;
    LinkedFanSpeedsToggle* linkToggle_;
};

// Puts the Rules, Profiles and Fan Curves pages and the profile menu into
// the dashboard over `host`, which the view then owns.
void installConfigurationPages(DashboardView& view, std::unique_ptr<ConfigurationHost> host);
// After every change of the store.
void refreshConfigurationPages(DashboardView& view);

}  // namespace zel

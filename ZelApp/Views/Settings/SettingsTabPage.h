#pragma once

#include <QScrollArea>

#include <functional>
#include <string_view>
#include <vector>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Controls/AppSettingsStore.h"
#include "ZelApp/Views/Settings/Model/SettingsTabHosts.h"
#include "ZelCore/Settings/AppSettings.h"

namespace zel {
// A grouped form that scrolls inside the window; it asks for its whole
// content's height, so the gallery shows it all.
class SettingsTabPage : public QScrollArea, public EnvironmentAware {
    Q_OBJECT
public:
    explicit SettingsTabPage(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The whole content's height at a width, so nothing is squeezed when
    // the page is given room for all of it.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void environmentChanged() override { invalidateLayouts(); }

protected:
    // Texts and fonts change while the page may not have been shown yet,
    // when no layout request reaches the rows: their cached sizes go.
    void invalidateLayouts();

    FormSection* addSection(const QString& header = {});
    TextView* addFooter(const QString& text);
    QVBoxLayout* column() const { return column_; }

private:
    QWidget* content_;
    QVBoxLayout* column_;
};

// The tabs' shared pieces over the kit.
namespace settingsTab {

// A stored setting's key as the settings store takes it.
inline QString key(std::string_view name) { return qs(name); }

int scaledWidth(double base, const QWidget* widget);
ColorRole greenRole();
ColorRole orangeRole();
// A secondary, wrapping text.
TextView* secondaryText(const QString& text, TextStyle style = TextStyle::caption);

// A switch bound to a stored Bool; `after` runs once the user's change is
// stored, never for a refresh (the refresh sets it with signals blocked).
FormToggle* boundToggle(const QString& title, SettingsStore& settings, const QString& key, bool fallback,
                        std::vector<std::function<void()>>& shows, std::function<void()> after = {});

}  // namespace settingsTab

}  // namespace zel

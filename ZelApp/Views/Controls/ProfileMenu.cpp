/*
 * Wraps the shared profile picker in a widget that reads the live settings through a
 * ConfigurationHost and re-reads them after every choice. The panel's variant owns a host of its
 * own, made from the store, and deletes the picker before that host goes. Refreshing is cheap when
 * nothing changed: the picker gets new settings only when they differ from the ones it shows.
 */
#include "ZelApp/Views/Controls/ProfileMenu.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <memory>

#include "FanUI/Views/ProfileEditor.h"
#include "FanUI/Views/ProfilePicker.h"

namespace zel {

namespace {


}  // namespace

// ----------------------------------------------------------- MacProfilePicker

MacProfilePicker::MacProfilePicker(ConfigurationHost& host, QWidget* parent)
    : QWidget(parent), host_(host), shown_(host.readSettings()) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    // chooseProfile asks, checks and applies (or tells a refusal); refresh then re-reads, so the
    // picker shows whatever the settings became, applied or not.
    picker_ = new FanProfilePicker(shown_, true, true, [this](std::optional<FanProfile> choice) {
        chooseProfile(host_, choice);
        refresh();
    });
    picker_->setToolTip(qs(ProfilePickerRules::tooltip));
    layout->addWidget(picker_);
    layout->addStretch(1);
}

void MacProfilePicker::refresh() {
    auto settings = host_.readSettings();
    // Equal settings leave the picker untouched, so a refresh with no change does not rebuild its
    // menu.
    if (settings == shown_) return;
    shown_ = settings;
    picker_->setSettings(std::move(settings));
}

// ------------------------------------------------------------- Profile menu

namespace {

class ProfileMenu : public QWidget {
public:
    explicit ProfileMenu(std::unique_ptr<ConfigurationHost> host) : host_(std::move(host)) {
        setObjectName(QStringLiteral("panelProfileMenu"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Made without a parent; adding it to the layout makes it a child of this widget.
        picker_ = new MacProfilePicker(*host_);
        // The panel's rows keep one gap between them: the room the toolbar
        // leaves under the picker would add to it.
        picker_->layout()->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(picker_);
    }
    // Members are destroyed before the QWidget base deletes its children, so the picker would
    // otherwise outlive host_.
    ~ProfileMenu() override { delete picker_; }  // before the host it reads
    void refresh() { picker_->refresh(); }

private:
    std::unique_ptr<ConfigurationHost> host_;
    MacProfilePicker* picker_;
};

}  // namespace

QWidget* makeProfileMenu(Store& store) {
    auto host = makeStoreConfigurationHost(store);
    // A null host gives a null widget, which callers must expect.
    return host ? new ProfileMenu(std::move(host)) : nullptr;
}

void refreshProfileMenu(QWidget* menu) {
    // The cast makes this a no-op for null or for any widget that is not this menu.
    if (auto* profiles = dynamic_cast<ProfileMenu*>(menu)) profiles->refresh();
}

}  // namespace zel

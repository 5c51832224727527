#pragma once

#include <map>

#include "FanUI/Views/Foundation.h"
#include "ZelCore/Settings/AppSettings.h"

namespace zel {

// The application's registered defaults as the views' settings store reads
// them: fresh settings for a `MemorySettingsStore` in tests and the gallery.
std::map<QString, QVariant> registeredSettings();

// The application's settings as the views' settings store: values of the
// user defaults (stored, else registered), and `changed` after each write
// made through it. Shared by the panel and the settings window's tabs.
class AppSettingsStore final : public SettingsStore {
public:
    explicit AppSettingsStore(AppSettings& settings, QObject* parent = nullptr)
        : SettingsStore(parent), settings_(settings) {}
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;

private:
    AppSettings& settings_;
};

}  // namespace zel

#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "FanUI/Views/Kit.h"
#include "FanUI/Views/ProfileEditor.h"
#include "FanUI/Views/ProfilePicker.h"
#include "FanUI/Views/Sheets.h"
#include "ZelApp/Views/Dashboard/Model/ConfigurationPagesModel.h"

class QDialog;
class QLineEdit;
class QVBoxLayout;

// The dashboard's configuration pages as widgets over their plain models:
// the Rules page, the Profiles and Fan Curves pages with their editor sheet.
// The dashboard puts them in (installConfigurationPages); they know nothing
// of it.
namespace zel {

class FanButton;

// What a form was built from; a form is built again only when this changes,
// so an edit in progress survives the refreshes of every sample.
struct ConfigurationFormInputs {
    std::vector<FanCapability> fans;
    std::vector<std::string> sensors;
    bool hasBattery = false;
    bool rulesUseMaximum = false;
    std::vector<FanCurve> library;
    SensorNames sensorNames;
    bool operator==(const ConfigurationFormInputs&) const = default;
};

// The whole cooling setup as a draft (see RulesPageModel).
class RulesPage : public QWidget {
    Q_OBJECT
public:
    explicit RulesPage(ConfigurationHost& host, QWidget* parent = nullptr);
    void refresh();
    RulesPageModel& model() { return model_; }

    CoolingSetupFields* form() const { return form_; }
    const std::vector<FanButton*>& applyButtons() const { return apply_; }
    QAbstractButton* reloadButton() const { return reload_; }
    QAbstractButton* saveButton() const { return save_; }
    QAbstractButton* updateButton() const { return update_; }
    QLineEdit* nameField() const { return name_; }
    QWidget* staleLabel() const { return stale_; }
    TextView* errorText() const { return error_; }
    TextView* footerText() const { return footer_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildForm(const ConfigurationFormInputs& inputs);
    ConfigurationFormInputs formInputs();

    RulesPageModel model_;
    ConfigurationHost& host_;
    bool onScreen_ = false;
    QWidget* body_;
    TextView* mode_;
    std::vector<FanButton*> apply_;
    QAbstractButton* reload_;
    QVBoxLayout* reasons_;
    QWidget* sensorWarning_;
    TextView* sensorWarningText_;
    QWidget* stale_;
    TextView* error_;
    TextView* validation_;
    QVBoxLayout* formSlot_;
    CoolingSetupFields* form_ = nullptr;
    std::optional<ConfigurationFormInputs> formInputs_;
    std::optional<FanProfile> shownDraft_;
    QLineEdit* name_;
    QAbstractButton* save_;
    QAbstractButton* update_;
    QAbstractButton* revert_;
    TextView* footer_;
};

// The sheet that edits one saved profile or one curve.
class MacConfigurationEditor : public QWidget {
    Q_OBJECT
public:
    MacConfigurationEditor(ConfigurationHost& host, std::optional<FanProfile> profile, std::optional<FanCurve> curve,
                           QWidget* parent = nullptr);
    void refresh();
    ConfigurationEditorModel& model() { return model_; }
    // The editor's frame; a sheet with less room gives less height.
    QSize sizeHint() const override { return {580, 640}; }
    QAbstractButton* cancelButton() const { return cancel_; }
    FanButton* saveButton() const { return save_; }
    TextView* titleText() const { return title_; }
    TextView* staleText() const { return stale_; }

Q_SIGNALS:
    // Cancelled, or saved: the sheet goes.
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildForm(const ConfigurationFormInputs& inputs);
    ConfigurationFormInputs formInputs();

    ConfigurationEditorModel model_;
    ConfigurationHost& host_;
    QAbstractButton* cancel_;
    TextView* title_;
    FanButton* save_;
    TextView* error_;
    TextView* validation_;
    TextView* stale_;
    TextView* note_;
    QVBoxLayout* formSlot_;
    QWidget* form_ = nullptr;
    std::optional<ConfigurationFormInputs> formInputs_;
};

// The saved profiles (`profiles` true) or the live fan curves.
class FanConfigurationsPage : public QWidget {
    Q_OBJECT
public:
    FanConfigurationsPage(ConfigurationHost& host, bool profiles, QWidget* parent = nullptr);
    ~FanConfigurationsPage() override;
    void refresh();
    ConfigurationsPageModel& model() { return model_; }

    struct Row {
        FanCard* card;
        TextView* status;       // profiles: "Active"/"Modified"; curves: the status line
        FanButton* main;        // profiles only
        QAbstractButton* edit;
        QAbstractButton* remove;
    };
    const std::vector<Row>& rows() const { return rows_; }
    QAbstractButton* newButton() const { return new_; }
    QWidget* emptyView() const { return empty_; }
    TextView* errorText() const { return errorText_; }
    // The sheet while it is open.
    MacConfigurationEditor* editor() const { return editor_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows(const ConfigurationsPageContent& content);
    void openEditor();

    ConfigurationsPageModel model_;
    ConfigurationHost& host_;
    TextView* maximumNote_;
    TextView* mode_;
    QWidget* error_;
    TextView* errorText_;
    QWidget* empty_;
    QVBoxLayout* list_;
    std::vector<Row> rows_;
    std::optional<ConfigurationsPageContent> shown_;
    QAbstractButton* new_;
    QPointer<FanSheet> sheet_;
    QMetaObject::Connection sheetDestroyed_;
    MacConfigurationEditor* editor_ = nullptr;
};

}  // namespace zel

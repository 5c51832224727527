#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/Controls.h"
#include "FanUI/Views/Text.h"

class QBoxLayout;
class QLineEdit;

namespace zel {

// A titled row hosting an input field of a given width; the title goes
// above the field at large text sizes.
class ConfigurationEntryRow : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    ConfigurationEntryRow(QString title, double fieldWidth, std::optional<int> spacing, std::optional<int> minLength,
                          QWidget* field, QWidget* parent = nullptr);
    bool isStacked() const { return stacked_; }
    // The field's width at the current text size.
    int scaledFieldWidth() const;
    void environmentChanged() override;

private:
    void arrange();
    TextView* title_;
    QWidget* field_;
    double fieldWidth_;
    std::optional<int> spacing_, minLength_;
    bool stacked_ = false;
    bool arranged_ = false;
};

// A disclosure group of the forms: a full-width header row with a chevron
// that opens and closes the content.
class ConfigurationDisclosureGroup : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    ConfigurationDisclosureGroup(QWidget* label, QWidget* content, bool expanded = false, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }
    QWidget* header() const { return header_; }
    void environmentChanged() override {}

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    QWidget* header_;
    SymbolView* chevron_;
    QWidget* content_;
    bool expanded_;
};

// Marks per-item row buttons and number fields; both leave the widget as
// it is.
inline QWidget* fanRowButton(QWidget* widget) { return widget; }
inline QWidget* fanNumberField(QWidget* widget) { return widget; }


// A secondary note under or between a form's rows.
TextView* formNote(std::string_view text, TextStyle style = TextStyle::caption);


// A number field named for assistive technologies.
QLineEdit* numberField(const QString& accessibleName, double baseWidth = 0);
// Shows a number or text in a field unless the user is typing in it.
void showNumber(QLineEdit* field, const std::string& text);
void showText(QLineEdit* field, const std::string& text);
// Writes a typed number when editing finishes; text that is no number is
// put back to the stored value.
void onNumberEdited(QLineEdit* field, QObject* context, std::function<void(double)> write,
                    std::function<void()> restore);

// The form kit's row: a title and its control beside it, or the control
// under its title at large text sizes. A filling control takes the room the
// title leaves; a trailing one keeps its own width at the row's trailing
// edge while the title wraps.
class LabeledField : public QWidget, public EnvironmentAware {
public:
    enum class Placement { filling, trailing };
    LabeledField(const QString& title, QWidget* field, Placement placement = Placement::filling);
    TextView* title() const { return title_; }
    bool isStacked() const { return stacked_; }
    void environmentChanged() override;

private:
    TextView* title_;
    QWidget* field_;
    Placement placement_;
    QBoxLayout* layout_;
    bool stacked_ = false;
};

// A row of the forms: `leading` takes the room, `trailing` (either may be
// null) keeps its own width at the trailing edge.
QWidget* formRow(QWidget* leading, QWidget* trailing);
// A titled row with its control at the trailing edge (a `LabeledField`).
LabeledField* formTitledRow(const QString& title, QWidget* control);

}  // namespace zel

#pragma once

#include <QFrame>
#include <QWidget>

#include <optional>
#include <vector>

#include "FanUI/Core/Binding.h"
#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/Text.h"

class QScrollArea;

namespace zel {

// The face of a menu field: title, current value and a chevron on a lightly
// filled, outlined rounded background; the title goes above the value at
// large text sizes.
class ConfigurationFieldLabel : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    ConfigurationFieldLabel(QString title, QString value, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const { return value_->text(); }
    bool isStacked() const { return stacked_; }
    TextView* valueText() const { return value_; }
    SymbolView* chevron() const { return chevron_; }
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void arrange();
    TextView* title_;
    TextView* value_;
    SymbolView* chevron_;
    bool stacked_ = false;
    bool arranged_ = false;
};

class FanTextField;

// A text field in the same face as the menu fields beside it: the title
// inside the box, in the primary colour, the text after it; the title goes
// above the text at large text sizes. One form layout for every row of an
// editor.
class ConfigurationTextField : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    ConfigurationTextField(QString title, FanTextField* field, QWidget* parent = nullptr);
    bool isStacked() const { return stacked_; }
    void environmentChanged() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void arrange();
    TextView* title_;
    FanTextField* field_;
    bool stacked_ = false;
    bool arranged_ = false;
};

class ConfigurationMenuPopover;

// A form field that opens a list of titled options; the chosen option is
// checked and highlighted. Index-based; `bindMenuPicker` ties it to values.
class ConfigurationMenuPicker : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    ConfigurationMenuPicker(QString title, QWidget* parent = nullptr);
    void setOptions(std::vector<QString> titles);
    const std::vector<QString>& options() const { return titles_; }
    // The row holding the selection; none when no option holds it.
    void setSelectedIndex(std::optional<std::size_t> index);
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    QString selectedTitle() const;
    bool isExpanded() const;
    ConfigurationFieldLabel* fieldLabel() const { return field_; }
    ConfigurationMenuPopover* popover() const { return popover_; }
    // Opens the list under the field.
    void expand();
    void environmentChanged() override {}

Q_SIGNALS:
    void chosen(std::size_t index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString title_;
    std::vector<QString> titles_;
    std::optional<std::size_t> selected_;
    ConfigurationFieldLabel* field_;
    ConfigurationMenuPopover* popover_ = nullptr;
    QString toldTitle_;
};

// The list the picker opens: 360 points wide, at most eight rows tall,
// scrolled so the selected row sits in the middle.
class ConfigurationMenuPopover : public QFrame, public EnvironmentAware {
    Q_OBJECT
public:
    ConfigurationMenuPopover(const std::vector<QString>& titles, std::optional<std::size_t> selected,
                             QWidget* parent = nullptr);
    // The row widgets, in order.
    const std::vector<QWidget*>& rows() const { return rows_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // Brings the selected row to the middle as far as the list allows.
    void scrollToSelection();
    // The row the arrow keys have reached (the selection at first).
    std::optional<std::size_t> currentRow() const { return current_; }
    // 360 points wide, or as wide as its widest title needs on one line
    // where that is more (large text), within the screen.
    void environmentChanged() override;

Q_SIGNALS:
    void chosen(std::size_t index);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setCurrent(std::optional<std::size_t> row);
    std::vector<QString> titles_;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> current_;
    QScrollArea* scroll_;
    std::vector<QWidget*> rows_;
};

// Ties a picker to a value: options in order, the selection read from and
// written to `selection`. Call again to refresh after the value changed.
template <class Value>
void bindMenuPicker(ConfigurationMenuPicker* picker, const ConfigurationMenuPickerRules::Options<Value>& options,
                    Binding<Value> selection) {
    std::vector<QString> titles;
    for (const auto& option : options) titles.push_back(QString::fromStdString(option.second));
    picker->setOptions(std::move(titles));
    picker->setSelectedIndex(ConfigurationMenuPickerRules::selectedIndex(options, selection.get()));
    QObject::disconnect(picker, &ConfigurationMenuPicker::chosen, nullptr, nullptr);
    QObject::connect(picker, &ConfigurationMenuPicker::chosen, picker, [picker, options, selection](std::size_t i) {
        if (i >= options.size()) return;
        selection.set(options[i].first);
        picker->setSelectedIndex(ConfigurationMenuPickerRules::selectedIndex(options, selection.get()));
    });
}

}  // namespace zel

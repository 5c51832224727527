#pragma once

#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // The keyboard's stop for the row, heard as an expandable button.
    QWidget* header() const { return header_; }
    // What the row is called: the texts of its label.
    QString title() const;
    void environmentChanged() override {}

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    QWidget* header_;
    SymbolView* chevron_;
    QWidget* label_;
    QWidget* content_;
    bool expanded_;
};

// Names a stepper's buttons after what they change ("Increase Point 1
// speed"), with the value they change in their descriptions.
void nameStepper(FormStepper* stepper, const QString& subject);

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

// A row of the forms that lays out rather than clips: its items side by
// side while they all fit at the width they need, else one line per group,
// top to bottom (a title over its control, a row's picker under its title,
// buttons one under the other). Each item says how it gives way: `fixed`
// keeps its own width; `wraps` (a text) may take as little as half the row
// and wraps, and takes what is left at the trailing side; `fills` (a
// slider, a field) takes what the others leave, down to its minimum, and a
// whole line of its own. A stretch takes the room between items.
class AdaptiveRowLayout : public QLayout {
public:
    enum class Give { fixed, wraps, fills };
    explicit AdaptiveRowLayout(QWidget* parent = nullptr);
    ~AdaptiveRowLayout() override;

    void addWidget(QWidget* widget, Give give = Give::fixed, int group = 0);
    // Puts `widget` before the item at `index` (at the end past the last).
    void insertWidget(int index, QWidget* widget, Give give = Give::fixed, int group = 0);
    void addStretch(int group = 0);
    // Where a group's own line starts when the row is stacked (the first
    // group's line starts at the leading edge).
    void setGroupIndent(int group, int indent);
    // Side by side at this width?
    bool fitsOnOneLine(int width) const;
    // As laid out last.
    bool isStacked() const { return stacked_; }
    // Vertical room between the stacked lines (the spacing by default).
    void setLineSpacing(int spacing);
    // Rows of one list that take one form: all stacked when any of them
    // cannot fit side by side at the width they share.
    static void stackTogether(const std::vector<AdaptiveRowLayout*>& rows);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    struct Entry {
        QLayoutItem* item;
        Give give;
        int group;
        bool stretch;
    };
    int neededWidth(const Entry& e, int rowWidth) const;
    // Places the items in `rect` (or only measures, when `apply` is false)
    // and returns the height they take.
    int arrange(const QRect& rect, bool apply) const;
    int placeLine(const std::vector<const Entry*>& line, int x, int y, int width, bool fillsLine, bool apply) const;

    std::vector<Entry> entries_;
    std::map<int, int> indents_;
    std::shared_ptr<std::vector<QPointer<QLayout>>> partners_;
    int lineSpacing_ = -1;
    mutable bool stacked_ = false;
    mutable int cachedWidth_ = -1, cachedHeight_ = -1;
};

// The form kit's row: a title and its control beside it, or the control
// under its title where the two cannot fit side by side. A filling control
// takes the room the title leaves; a trailing one keeps its own width at
// the row's trailing edge while the title wraps.
class LabeledField : public QWidget, public EnvironmentAware {
public:
    enum class Placement { filling, trailing };
    LabeledField(const QString& title, QWidget* field, Placement placement = Placement::filling);
    bool isStacked() const { return layout_->isStacked(); }
    void environmentChanged() override;

private:
    TextView* title_;
    QWidget* field_;
    AdaptiveRowLayout* layout_;
};

// A row of the forms: `leading` takes the room, `trailing` (either may be
// null) keeps its own width at the trailing edge.
QWidget* formRow(QWidget* leading, QWidget* trailing);
// A titled row with its control at the trailing edge (a `LabeledField`).
LabeledField* formTitledRow(const QString& title, QWidget* control);

}  // namespace zel

/*
 * Qt views for three configuration surfaces: the Rules page, which edits a draft of the running
 * setup; an editor for one profile or curve; and a list page of saved profiles or curves that
 * opens that editor in a sheet. Each view drives a model over a ConfigurationHost: every user
 * action calls the model and then refresh(), which re-reads the model and updates the widgets. A
 * form is rebuilt only when its inputs (fans, sensors, battery, curve library, sensor names)
 * differ from the ones it was built with, and list rows only when the listed items change;
 * otherwise widgets are updated in place. The list page holds at most one sheet and lets go of it
 * when it finishes or is destroyed.
 */
#include "ZelApp/Views/Dashboard/ConfigurationPages.h"
#include "FanUI/Views/Layouts.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QFrame>
#include <QLineEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "FanUI/Views/Kit.h"

namespace zel {

namespace {

using FanDesign::ForegroundLevel;


// Colour roles for the views below; green is computed from the environment's appearance each time
// it is resolved.
ColorRole secondary() { return zel::foregroundRole(ForegroundLevel::secondary); }
ColorRole orange() { return paletteRole(FanDesign::warningPalette()); }
ColorRole green() {
    return [](const ViewEnvironment& env) { return toQColor(FanDesign::systemGreen(env.appearance())); };
}

// A line limit of 0 lets the text wrap onto as many lines as it needs; an empty colour role keeps
// the view's default colour.
TextView* text(TextStyle style, ColorRole color, int lines = 0) {
    auto* t = new TextView({}, style);
    if (color) t->setColor(std::move(color));
    t->setLineLimit(lines);
    return t;
}

// A symbol and a text side by side, the symbol in the text's colour.
QWidget* label(const std::string& symbol, TextView* title, ColorRole color, TextStyle style) {
    // Both the glyph and the title take the colour, so a warning reads as one coloured unit.
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* glyph = new SymbolView(symbol);
    glyph->setTextStyle(style);
    if (color) glyph->setColor(color);
    if (color) title->setColor(color);
    layout->addWidget(glyph, 0, Qt::AlignVCenter);
    layout->addWidget(title, 1);
    return box;
}

// Nothing hides the view and keeps its old text; the text is set only when it differs, so an
// unchanged refresh triggers no relayout.
void setShownText(TextView* view, const std::optional<std::string>& value) {
    view->setVisible(value.has_value());
    if (value && view->text() != qs(*value)) view->setText(qs(*value));
}

FanButton* prominent(const QString& title) {
    auto* b = new FanButton(title, FanDesign::ButtonKind::prominent);
    // Sized to its title rather than stretched across the row.
    b->setFullWidth(false);
    return b;
}

FanButton* glass(const QString& title, bool destructive = false) {
    auto* b = new FanButton(title, FanDesign::ButtonKind::tinted);
    b->setDestructiveRole(destructive);
    return b;
}

// Hidden without a current profile, but never nameless to a screen reader.
const QString noProfileUpdateTitle = QStringLiteral("Update Profile");
const QString noProfileRevertTitle = QStringLiteral("Revert to Profile");

// The accessible name follows the title, and the geometry is updated because a new title can
// change the button's width; nothing happens when the title is already shown.
void setEnabledAndTitle(QAbstractButton* b, bool enabled, const QString& title) {
    b->setEnabled(enabled);
    if (b->text() != title) {
        b->setText(title);
        b->setAccessibleName(title);
        b->updateGeometry();
    }
}

// Where the fan access notice joins a page's stack, at the stack's spacing;
// shown once the notice puts something in it.
QWidget* accessNoticeSlot(int spacing) {
    // Starts hidden so an empty slot adds no spacing to the page's column.
    auto* slot = new QWidget;
    slot->setObjectName(QStringLiteral("accessNoticeSlot"));
    columnLayout(slot, spacing);
    slot->hide();
    return slot;
}

// Shown as typed unless the user is typing in it.
void showFieldText(QLineEdit* field, const std::string& value) {
    // A focused field keeps what the user is typing; without the signal blocker the programmatic
    // setText would fire textChanged and feed the text back into the model and another refresh.
    if (field->hasFocus() || field->text() == qs(value)) return;
    const QSignalBlocker block(field);
    field->setText(qs(value));
}

}  // namespace

// ---------------------------------------------------------------- RulesPage

RulesPage::RulesPage(ConfigurationHost& host, QWidget* parent)
    : QWidget(parent), model_(host), host_(host), body_(new QWidget), mode_(text(TextStyle::body, {}, 1)),
      reload_(new FanButton(QStringLiteral("Reload Setup"), "arrow.clockwise", FanDesign::ButtonKind::tinted)), reasons_(new QVBoxLayout),
      sensorWarningText_(text(TextStyle::caption, {})), stale_(nullptr),
      error_(text(TextStyle::body, orange())), validation_(text(TextStyle::body, orange())),
      formSlot_(new QVBoxLayout), name_(new FanTextField),
      save_(new FormActionButton(QStringLiteral("Save as Profile"), "rectangle.stack.badge.plus")),
      update_(new FormActionButton(noProfileUpdateTitle)), revert_(new FormActionButton(noProfileRevertTitle)),
      footer_(text(TextStyle::caption, secondary(), 1)) {
    // The page stacks the access notice slot, the body and a stretch; everything the draft needs
    // lives in body_, which refresh hides when there is no draft.
    auto* page = columnLayout(this, 12);
    page->addWidget(accessNoticeSlot(12));
    page->addWidget(body_);
    page->addStretch(1);
    auto* layout = columnLayout(body_, 12);

    auto* header = rowLayout(nullptr, 10);
    auto* modeSymbol = new SymbolView("fanblades");
    modeSymbol->setTextStyle(TextStyle::body);
    header->addWidget(modeSymbol);
    header->addWidget(mode_, 1);
    // Two Apply buttons, one in the header and one in the footer, run the same action and are
    // enabled together in refresh.
    for (int i = 0; i < 2; ++i) {
        auto* b = prominent(QStringLiteral("Apply Changes"));
        connect(b, &QAbstractButton::clicked, this, [this] {
            model_.apply();
            refresh();
        });
        apply_.push_back(b);
    }
    header->addWidget(apply_[0]);
    header->addWidget(reload_);
    layout->addLayout(header);
    // The model asks before discarding the draft; refresh shows whichever draft results.
    connect(reload_, &QAbstractButton::clicked, this, [this] {
        model_.reloadConfirmingDiscard();
        refresh();
    });

    reasons_->setContentsMargins(0, 0, 0, 0);
    reasons_->setSpacing(2);
    layout->addLayout(reasons_);
    sensorWarning_ = label("sensor", sensorWarningText_, orange(), TextStyle::caption);
    layout->addWidget(sensorWarning_);
    // stale_ is a label box: findChild reaches the one TextView that label put inside it.
    stale_ = label("exclamationmark.triangle", text(TextStyle::body, {}), orange(), TextStyle::body);
    stale_->findChild<TextView*>()->setText(qs(RulesPageModel::staleText));
    layout->addWidget(stale_);
    layout->addWidget(error_);
    layout->addWidget(validation_);

    // Holds the form, which is built later in rebuildForm once the inputs are known.
    formSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(formSlot_);

    auto* profile = new FormSection(QStringLiteral("Profile"));
    name_->setAccessibleName(QStringLiteral("Profile name"));
    name_->setPlaceholderText(QStringLiteral("Profile name"));
    profile->rows()->addWidget(new ConfigurationEntryRow(QStringLiteral("Profile name"), 260, std::nullopt,
                                                         std::nullopt, name_));
    auto* note = text(TextStyle::caption, secondary());
    note->setText(qs(RulesPageModel::profileNote));
    profile->rows()->addWidget(note);
    auto* buttons = rowLayout(nullptr, 16);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(update_);
    buttons->addWidget(revert_);
    buttons->addStretch(1);
    profile->rows()->addLayout(buttons);
    layout->addWidget(profile);
    // Every keystroke updates the model's name and refreshes; showFieldText leaves the focused
    // field alone, so the refresh does not reset the cursor.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& value) {
        model_.setProfileName(value.toStdString());
        refresh();
    });
    connect(save_, &QAbstractButton::clicked, this, [this] {
        // Save passes false and Update passes true to the same saveProfile call.
        model_.saveProfile(false);
        refresh();
    });
    connect(update_, &QAbstractButton::clicked, this, [this] {
        model_.saveProfile(true);
        refresh();
    });
    connect(revert_, &QAbstractButton::clicked, this, [this] {
        // Without a current profile there is nothing to revert to, but the page still refreshes.
        if (auto p = model_.currentProfile()) model_.revert(*p);
        refresh();
    });

    auto* footer = rowLayout(nullptr, 10);
    footer->addWidget(footer_, 1);
    footer->addWidget(apply_[1]);
    layout->addLayout(footer);
    body_->hide();
}

// Spontaneous show events come from the window system, not from the page being shown; onScreen_
// makes appear run once per period on screen, paired with disappear in hideEvent.
void RulesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    // The model learns it is visible before refresh, which calls model_.refresh only while
    // onScreen_ is set.
    model_.appear();
    refresh();
    // Laid out now, not at the next turn: the draft's form appears with the page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void RulesPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hiding an already hidden page does not call disappear a second time.
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    model_.disappear();
}

ConfigurationFormInputs RulesPage::formInputs() {
    // Without a baseline the curve library is empty; the Rules page always passes false for the
    // rules-use-maximum input.
    const auto& baseline = model_.baseline();
    return {host_.fans(), model_.sensors(), host_.hasInternalBattery(), false,
            baseline ? baseline->curveLibrary() : std::vector<FanCurve>{}, host_.sensorNames()};
}

void RulesPage::rebuildForm(const ConfigurationFormInputs& inputs) {
    // Deleting the old form also removes it from formSlot_; form_ is null on the first build,
    // which delete accepts.
    delete form_;
    form_ = new CoolingSetupFields(model_.draftBinding(), inputs.fans, inputs.sensors, inputs.hasBattery,
                                   inputs.library, inputs.sensorNames);
    form_->setMinimumHeight(620);
    formSlot_->addWidget(form_);
    adoptEnvironment(form_);
    form_->show();
    // Recorded so refresh can tell whether the next inputs need a new form.
    formInputs_ = inputs;
    // shownDraft_ takes the draft first, so the refresh that follows sees no outside change and
    // does not call form_->refresh on a form that made the edit itself.
    connect(form_, &EditorView::edited, this, [this] {
        shownDraft_ = model_.draft();
        refresh();
    });
}

void RulesPage::refresh() {
    // The model is refreshed only while the page is on screen; off screen the widgets just show
    // the model as it stands.
    if (onScreen_) model_.refresh();
    body_->setVisible(model_.draft().has_value());
    // Everything below reads the draft, so with none the page stops after hiding the body.
    if (!model_.draft()) return;

    mode_->setText(qs(model_.modeText()));
    const auto reasons = model_.fanReasons();
    // Reason lines are recreated only when their count changes: going from 2 reasons to 3 deletes
    // both lines and makes 3 new ones; with the same count the existing lines just take the new
    // texts below.
    if (static_cast<int>(reasons.size()) != reasons_->count()) {
        // takeAt returns null once the layout is empty, which ends the loop.
        while (auto* item = reasons_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (size_t i = 0; i < reasons.size(); ++i) {
            auto* line = text(TextStyle::caption, secondary());
            reasons_->addWidget(line);
            // Lines added to an already visible layout need an explicit show.
            line->show();
        }
    }
    for (size_t i = 0; i < reasons.size(); ++i)
        static_cast<TextView*>(reasons_->itemAt(static_cast<int>(i))->widget())->setText(qs(reasons[i]));
    const auto warning = model_.sensorWarning();
    sensorWarning_->setVisible(warning.has_value());
    if (warning) sensorWarningText_->setText(qs(*warning));
    const bool stale = model_.stale();
    stale_->setVisible(stale);
    setShownText(error_, model_.error());
    const auto invalid = model_.validationError();
    setShownText(validation_, invalid);

    const auto inputs = formInputs();
    // The form is rebuilt on first use or when its inputs changed; otherwise it is refreshed only
    // when the draft changed from outside the form, such as after a reload or a revert.
    if (!formInputs_ || *formInputs_ != inputs)
        rebuildForm(inputs);
    else if (shownDraft_ != model_.draft())
        form_->refresh();
    shownDraft_ = model_.draft();
    // The name field follows the model unless the user is typing in it.
    showFieldText(name_, model_.profileName());

    const bool canApply = model_.canApply();
    for (auto* b : apply_) b->setEnabled(canApply);
    save_->setEnabled(model_.canSave());
    const bool current = model_.currentProfile().has_value();
    update_->setVisible(current);
    revert_->setVisible(current);
    // While hidden the buttons keep fixed titles, so a screen reader never finds them nameless.
    setEnabledAndTitle(update_, model_.canUpdate(), current ? qs(model_.updateTitle()) : noProfileUpdateTitle);
    setEnabledAndTitle(revert_, model_.canRevert(), current ? qs(model_.revertTitle()) : noProfileRevertTitle);
    footer_->setText(qs(model_.footerText()));
}

// ---------------------------------------------------- MacConfigurationEditor

MacConfigurationEditor::MacConfigurationEditor(ConfigurationHost& host, std::optional<FanProfile> profile,
                                               std::optional<FanCurve> curve, QWidget* parent)
    : QWidget(parent), model_(host, std::move(profile), std::move(curve)), host_(host),
      cancel_(new FormActionButton(QStringLiteral("Cancel"))), title_(text(TextStyle::headline, {}, 1)),
      save_(prominent(QStringLiteral("Save"))), error_(text(TextStyle::body, orange())),
      validation_(text(TextStyle::caption, orange())), stale_(text(TextStyle::body, orange())),
      note_(text(TextStyle::caption, secondary())), formSlot_(new QVBoxLayout) {
    // The sheet's size; a window with less room gives less height, and
    // the form scrolls.
    setMinimumWidth(580);
    // The sheet's content: a header row with Cancel, the title and Save, the error, validation and
    // stale lines, then the scrolling form.
    auto* layout = columnLayout(this, 12);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* header = rowLayout(nullptr, 8);
    title_->setStyle(TextStyle::headline, QFont::DemiBold);
    title_->setAlignment(Qt::AlignCenter);
    header->addWidget(cancel_);
    header->addWidget(title_, 1);
    header->addWidget(save_);
    layout->addLayout(header);
    layout->addWidget(error_);
    layout->addWidget(validation_);
    stale_->setText(qs(ConfigurationEditorModel::staleText));
    layout->addWidget(stale_);

    // The form scrolls inside the sheet's fixed frame.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* canvas = new QWidget;
    auto* canvasLayout = columnLayout(canvas, 12);
    canvasLayout->setContentsMargins(0, 0, 8, 0);  // clear of the scroll bar
    canvasLayout->addWidget(note_);
    formSlot_->setContentsMargins(0, 0, 0, 0);
    canvasLayout->addLayout(formSlot_);
    canvasLayout->addStretch(1);
    scroll->setWidget(canvas);
    layout->addWidget(scroll, 1);

    // The editor only asks to close; whoever holds it decides what closing means.
    connect(cancel_, &QAbstractButton::clicked, this, [this] { Q_EMIT closeRequested(); });
    connect(save_, &QAbstractButton::clicked, this, [this] {
        // A successful save closes; a refused one refreshes so the error and validation lines show
        // why.
        if (model_.save()) {
            Q_EMIT closeRequested();
            return;
        }
        refresh();
    });
    // The first refresh builds the form, because formInputs_ starts empty.
    refresh();
}

void MacConfigurationEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Unlike the Rules page, no flag is kept: every non-spontaneous show calls appear.
    if (event->spontaneous()) return;
    model_.appear();
    refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The editor opens on its first field (the name), so Return saves as the
    // filled button says; Cancel is reached on purpose.
    QWidget* first = nullptr;
    // Only the two known form kinds give a first field; any other form leaves the focus where it
    // was.
    if (auto* curve = qobject_cast<FanCurveFields*>(form_)) first = curve->nameField();
    else if (auto* profile = qobject_cast<FanProfileFields*>(form_)) first = profile->nameField();
    if (first) first->setFocus(Qt::OtherFocusReason);
}

ConfigurationFormInputs MacConfigurationEditor::formInputs() {
    // Only a profile gets the curve library; a curve's form gets an empty one.
    return {host_.fans(), model_.sensors(), model_.hasBattery(), model_.rulesUseMaximum(),
            model_.profile() ? host_.readSettings().curveLibrary() : std::vector<FanCurve>{}, host_.sensorNames()};
}

void MacConfigurationEditor::rebuildForm(const ConfigurationFormInputs& in) {
    delete form_;
    form_ = nullptr;
    EditorView* editor = nullptr;
    // A profile takes precedence over a curve; with neither, no form is made.
    if (model_.profile())
        editor = new FanProfileFields(model_.profileBinding(), in.fans, in.sensors, in.hasBattery, in.rulesUseMaximum,
                                      in.library, in.sensorNames, false);
    else if (model_.curve())
        editor = new FanCurveFields(model_.curveBinding(), in.fans, in.sensors, in.hasBattery, in.sensorNames);
    // Recorded even when no form was made, so refresh does not try again until the inputs change.
    formInputs_ = in;
    if (!editor) return;
    form_ = editor;
    formSlot_->addWidget(form_);
    adoptEnvironment(form_);
    form_->show();
    // Each edit refreshes, which updates Save's state and the validation text and rebuilds the
    // form only when its inputs changed.
    connect(editor, &EditorView::edited, this, [this] { refresh(); });
}

void MacConfigurationEditor::refresh() {
    title_->setText(qs(model_.title()));
    save_->setEnabled(model_.canSave());
    setShownText(error_, model_.error());
    setShownText(validation_, model_.validationError());
    stale_->setVisible(model_.stale());
    // The curve note shows only when a curve is edited on its own, not when a profile is.
    note_->setVisible(model_.curve() && !model_.profile());
    note_->setText(qs(model_.curveNote()));
    const auto inputs = formInputs();
    if (!formInputs_ || *formInputs_ != inputs) rebuildForm(inputs);
}

// ----------------------------------------------------- FanConfigurationsPage


FanConfigurationsPage::FanConfigurationsPage(ConfigurationHost& host, bool profiles, QWidget* parent)
    : QWidget(parent), model_(host, profiles), host_(host),
      maximumNote_(text(TextStyle::caption, secondary())),
      mode_(text(TextStyle::subheadline, {}, 1)), errorText_(text(TextStyle::body, {})), empty_(new QWidget),
      list_(new QVBoxLayout),
      new_(new FanButton(profiles ? QStringLiteral("New Profile") : QStringLiteral("New Curve"), "plus", FanDesign::ButtonKind::tinted)) {
    // The page stacks the access notice slot, the explanation, the maximum note, the mode row, the
    // error, the empty state, the list, the New button and a stretch.
    auto* layout = columnLayout(this, 16);
    layout->addWidget(accessNoticeSlot(16));
    auto* explanation = text(TextStyle::callout, secondary());
    layout->addWidget(explanation);
    layout->addWidget(maximumNote_);
    auto* modeRow = new QWidget;
    auto* modeLayout = new QHBoxLayout(modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(6);
    auto* modeSymbol = new SymbolView("fanblades");
    modeSymbol->setTextStyle(TextStyle::subheadline);
    modeLayout->addWidget(modeSymbol);
    modeLayout->addWidget(mode_, 1);
    layout->addWidget(modeRow);
    error_ = label("exclamationmark.triangle", errorText_, orange(), TextStyle::body);
    layout->addWidget(error_);

    // The platform's "content unavailable" view.
    auto* emptyLayout = columnLayout(empty_, 6);
    emptyLayout->setContentsMargins(0, 24, 0, 0);
    auto* emptySymbol = new SymbolView;
    emptySymbol->setSide(44);
    emptySymbol->setColor(secondary());
    auto* emptyTitle = text(TextStyle::title2, {});
    emptyTitle->setStyle(TextStyle::title2, QFont::Bold);
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto* emptyDescription = text(TextStyle::body, secondary());
    emptyDescription->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyDescription);
    layout->addWidget(empty_);

    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(12);
    layout->addLayout(list_);
    layout->addWidget(new_, 0, Qt::AlignLeading);
    layout->addStretch(1);

    // Read once: the explanation and the empty state's texts are not updated by refresh.
    const auto content = model_.content();
    explanation->setText(qs(content.explanation));
    emptySymbol->setSymbol(content.emptySymbol);
    emptyTitle->setText(qs(content.emptyTitle));
    emptyDescription->setText(qs(content.emptyDescription));
    // openEditor returns without a sheet if createNew left no draft.
    connect(new_, &QAbstractButton::clicked, this, [this] {
        model_.createNew();
        openEditor();
    });
    refresh();
}

void FanConfigurationsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page shown again refreshes, so changes made while it was hidden appear.
    if (!event->spontaneous()) refresh();
}

FanConfigurationsPage::~FanConfigurationsPage() {
    // A sheet that outlives the page (its window's child, or the page's own
    // when the page is the window) is ended without calling back into a page
    // whose members are gone.
    disconnect(sheetDestroyed_);
}

void FanConfigurationsPage::openEditor() {
    // A sheet already open, or no draft to edit, leaves things as they are.
    if (sheet_ || (!model_.profileDraft() && !model_.curveDraft())) return;
    // The window shows one sheet at a time; it cannot show this one now.
    if (FanSheet::shownOn(window())) {
        // The model drops the editing state, so the draft does not wait for a sheet that never
        // opens.
        model_.editorClosed();
        return;
    }
    sheet_ = new FanSheet(window());
    sheet_->setWindowTitle(model_.profileDraft() ? QStringLiteral("Edit Profile") : QStringLiteral("Edit Curve"));
    auto* layout = columnLayout(sheet_, 0);
    layout->setContentsMargins(1, 1, 1, 1);  // inside the sheet's edge
    editor_ = new MacConfigurationEditor(host_, model_.profileDraft(), model_.curveDraft());
    layout->addWidget(editor_);
    ViewEnvironment::inherit(sheet_, this);
    applyFanPageStyle(sheet_);
    connect(editor_, &MacConfigurationEditor::closeRequested, sheet_, &QDialog::accept);
    // The page lets go of the sheet as it ends, and also should it be
    // destroyed first: no hold on it outlives it.
    const auto let_go = [this, sheet = sheet_.data()] {
        if (sheet_ != sheet) return;
        model_.editorClosed();
        editor_ = nullptr;
        sheet_ = nullptr;
        refresh();
    };
    connect(sheet_, &QDialog::finished, this, [this, let_go] {
        // Deleted later rather than at once, because this runs inside the sheet's own signal.
        if (sheet_) sheet_->deleteLater();
        // The destroyed connection is no longer needed, since let_go runs right here.
        disconnect(sheetDestroyed_);
        let_go();
    });
    // Covers a sheet destroyed without finishing, such as one deleted with its window.
    sheetDestroyed_ = connect(sheet_, &QObject::destroyed, this, let_go);
    // The editor inside the sheet's edge.
    sheet_->setPreferredSize(editor_->sizeHint() + QSize(2, 2));
    sheet_->present();
}

void FanConfigurationsPage::rebuildRows(const ConfigurationsPageContent& content) {
    // Deleting each card removes it from list_ and deletes the widgets inside it.
    for (auto& r : rows_) delete r.card;
    rows_.clear();
    // Each button is heard with the row it acts on ("Edit Curve 1"): the
    // list holds several of each.
    const auto addRow = [&](const QString& name, QWidget* texts, QWidget* status, FanButton* main,
                            const auto& onEdit, const ControlMutation& deletion) {
        auto* card = new FanCard(nullptr, std::nullopt, 18);
        auto* line = rowLayout(nullptr, 10);
        line->addWidget(texts, 1);
        if (status) line->addWidget(status);
        if (main) line->addWidget(main);
        auto* edit = glass(QStringLiteral("Edit"));
        auto* remove = glass(QStringLiteral("Delete"), true);
        edit->setAccessibleName(QStringLiteral("Edit ") + name);
        remove->setAccessibleName(QStringLiteral("Delete ") + name);
        // The main button keeps its visible title, and its accessible name adds the row's name
        // after it.
        if (main) main->setAccessibleName(main->text() + QLatin1Char(' ') + name);
        line->addWidget(edit);
        line->addWidget(remove);
        card->contentLayout()->addLayout(line);
        // onEdit sets the model's draft first; openEditor needs that draft to open the sheet.
        connect(edit, &QAbstractButton::clicked, this, [this, onEdit] {
            onEdit();
            openEditor();
        });
        connect(remove, &QAbstractButton::clicked, this, [this, deletion] {
            model_.confirmDelete(deletion);
            refresh();
        });
        list_->addWidget(card);
        adoptEnvironment(card);
        card->show();
        // The status view is filled in by the caller, because only it knows which text is the
        // status.
        return Row{card, nullptr, main, edit, remove};
    };
    for (const auto& p : content.profiles) {
        auto* texts = new QWidget;
        auto* column = columnLayout(texts, 2);
        // A long name wraps onto as many lines as it needs, as the profile
        // indicator's does.
        auto* name = text(TextStyle::headline, {}, 0);
        name->setStyle(TextStyle::headline, QFont::DemiBold);
        name->setText(qs(p.profile.name));
        auto* detail = text(TextStyle::caption, secondary(), 1);
        detail->setText(qs(p.detail));
        column->addWidget(name);
        column->addWidget(detail);
        QWidget* statusBox = nullptr;
        TextView* status = nullptr;
        if (p.status) {
            status = text(TextStyle::body, {}, 1);
            status->setTruncates(false);
            status->setText(qs(*p.status));
            statusBox = label("checkmark.circle.fill", status, green(), TextStyle::body);
        }
        auto* main = prominent(qs(p.mainTitle));
        main->setEnabled(p.mainEnabled);
        // Copied so the lambdas keep their own profile; content belongs to the caller's refresh
        // and does not outlive it.
        const FanProfile profile = p.profile;
        connect(main, &QAbstractButton::clicked, this, [this, profile] {
            model_.confirmActivate(profile);
            refresh();
        });
        Row r = addRow(qs(p.profile.name), texts, statusBox, main, [this, profile] { model_.edit(profile); },
                       {.kind = ControlMutation::Kind::deleteProfile, .profileID = profile.id});
        r.status = status;
        rows_.push_back(r);
    }
    for (const auto& c : content.curves) {
        auto* texts = new QWidget;
        auto* column = columnLayout(texts, 2);
        auto* name = text(TextStyle::headline, {}, 1);
        name->setStyle(TextStyle::headline, QFont::DemiBold);
        name->setText(qs(c.curve.name));
        // Green and orange map to their colours; every other tone is secondary.
        const ColorRole tone = c.tone == CurveTone::green    ? green()
                               : c.tone == CurveTone::orange ? orange()
                                                             : secondary();
        auto* status = text(TextStyle::caption, tone, 1);
        status->setText(qs(c.status));
        column->addWidget(name);
        column->addWidget(status);
        auto* facts = new QWidget;
        auto* factsColumn = columnLayout(facts, 2);
        // The sensor title and the fan line are aligned to the trailing edge and not truncated.
        for (const auto& line : {c.sensorTitle, c.fanLine}) {
            auto* t = text(TextStyle::caption, secondary(), 1);
            t->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
            t->setTruncates(false);
            t->setText(qs(line));
            factsColumn->addWidget(t);
        }
        const FanCurve curve = c.curve;
        Row r = addRow(qs(c.curve.name), texts, facts, nullptr, [this, curve] { model_.edit(curve); },
                       {.kind = ControlMutation::Kind::deleteCurve, .curveID = curve.id});
        r.status = status;
        rows_.push_back(r);
    }
}

void FanConfigurationsPage::refresh() {
    const auto content = model_.content();
    // An open editor is refreshed on every call, even when the page's content did not change.
    if (editor_) editor_->refresh();
    // The same content as last shown means nothing on the page needs updating.
    if (shown_ && *shown_ == content) return;
    maximumNote_->setVisible(content.maximumNote.has_value());
    if (content.maximumNote) maximumNote_->setText(qs(*content.maximumNote));
    mode_->setText(qs(content.modeText));
    error_->setVisible(content.errorText.has_value());
    if (content.errorText) errorText_->setText(qs(*content.errorText));
    empty_->setVisible(content.empty);
    // Under the empty state, centred with it; after the rows, at their
    // leading edge.
    layout()->setAlignment(new_, content.empty ? Qt::AlignHCenter : Qt::AlignLeading);
    new_->setEnabled(content.newEnabled);
    // Rows are rebuilt only when the listed profiles or curves change, so a change to the mode or
    // error text does not recreate the cards.
    if (!shown_ || shown_->profiles != content.profiles || shown_->curves != content.curves) rebuildRows(content);
    shown_ = content;
}

}  // namespace zel

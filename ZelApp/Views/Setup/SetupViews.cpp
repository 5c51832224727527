#include "ZelApp/Views/Setup/SetupViews.h"
#include "FanUI/Views/Layouts.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Setup/SetupParts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

namespace {

TextStyle styleOf(SetupFont font) {
    switch (font) {
        case SetupFont::callout: return TextStyle::callout;
        case SetupFont::caption: return TextStyle::caption;
        default: return TextStyle::body;
    }
}

// The neutral outlined capsule for the plain actions, as tall as the glass
// one, so a row of them reads as one.
FanButton* plainButton(const QString& title) {
    auto* button = new FanButton(title, FanDesign::ButtonKind::tinted);
    button->setBordered(true);
    return button;
}

// The step's page in its scroll area: as tall as the page needs at the
// width it is given, so the view's own layout measures the whole step.
class SetupPageScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return widget() && widget()->layout() ? widget()->layout()->totalHeightForWidth(width) : 0;
    }
    QSize sizeHint() const override {
        const int w = std::max(1, width());
        return {w, heightForWidth(w)};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    // Qt's own scrolls to the last control of the page that had the focus,
    // also when the focus has just left the page (a control hidden under
    // the focus hands it to the footer): the page would jump to where the
    // keyboard no longer is. Whatever takes the focus is scrolled into
    // view by the kit as it does.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

// The step's symbol on a soft rounded tile.
class SetupSymbolTile : public QWidget, public EnvironmentAware {
public:
    explicit SetupSymbolTile(SymbolView* symbol, QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(72, 72);
        auto* layout = columnLayout(this, 0);
        layout->addWidget(symbol, 0, Qt::AlignCenter);
    }
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto env = ViewEnvironment::of(this);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
        const QColor ink = foreground(FanDesign::ForegroundLevel::primary, env);
        p.fillPath(shape, QColor(ink.red(), ink.green(), ink.blue(), env.dark ? 22 : 12));
        QColor edge = ink;
        edge.setAlphaF(env.increasedContrast ? 0.45 : 0.12);
        p.setPen(QPen(edge, 1));
        p.drawPath(shape);
    }
};

}  // namespace

// ------------------------------------------------------------------ progress

SetupProgress::SetupProgress(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Setup progress"));
}

void SetupProgress::setFilled(int filled) {
    if (filled == filled_) return;
    filled_ = filled;
    update();
}

void SetupProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto env = ViewEnvironment::of(this);
    const double gap = 6;
    const double w = (width() - 2 * gap) / 3.0;
    QColor empty = foreground(FanDesign::ForegroundLevel::secondary, env);
    empty.setAlphaF(0.15);
    for (int i = 0; i < 3; ++i) {
        const QRectF capsule(i * (w + gap), 0, w, height());
        QPainterPath path;
        path.addRoundedRect(capsule, height() / 2.0, height() / 2.0);
        p.fillPath(path, i < filled_ ? resolve(FanDesign::accentPalette(), env) : empty);
    }
}

// ------------------------------------------------------------------ setup view

SetupView::SetupView(SetupModel* model, Store* store, QWidget* parent)
    : QWidget(parent),
      model_(model),
      headerRow_(new QWidget),
      page_(new QWidget),
      footer_(new QWidget),
      header_(new TextView({}, TextStyle::caption)),
      counter_(new TextView({}, TextStyle::caption)),
      progress_(new SetupProgress),
      symbol_(new SymbolView),
      title_(new TextView({}, TextStyle::largeTitle)),
      description_(new TextView({}, TextStyle::body)),
      card_(new MeasuredCard(nullptr, std::nullopt, 18)),
      errorRow_(nullptr),
      errorText_(nullptr),
      back_(plainButton(QStringLiteral("Back"))),
      primary_(new FanButton({}, FanDesign::ButtonKind::prominent)) {
    setObjectName(QStringLiteral("setupView"));
    applyFanPageStyle(this);
    auto* layout = columnLayout(this, 24);
    layout->setContentsMargins(32, 32, 32, 32);

    auto* headerRow = headerRow_;
    auto* headerLayout = rowLayout(headerRow, 8);
    header_->setStyle(TextStyle::caption, QFont::DemiBold);
    header_->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    counter_->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    counter_->setTruncates(false);
    headerLayout->addWidget(header_, 1);
    headerLayout->addWidget(counter_);
    layout->addWidget(headerRow);
    layout->addWidget(progress_);

    // The sheet keeps one size through the steps: a step with more than it
    // holds, or a window with too little room for it, scrolls the page.
    auto* scroll = new SetupPageScroll;
    scroll->setObjectName(QStringLiteral("setupPage"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* page = page_;
    page->setAutoFillBackground(false);
    auto* pageLayout = columnLayout(page, 20);
    pageLayout->setContentsMargins(2, 2, 2, 2);
    symbol_->setSide(36);
    symbol_->setBrand(true);
    symbol_->setAccessibleName({});
    pageLayout->addWidget(new SetupSymbolTile(symbol_), 0, Qt::AlignLeft);
    auto* texts = new QWidget;
    auto* textsLayout = columnLayout(texts, 8);
    title_->setStyle(TextStyle::largeTitle, QFont::DemiBold);
    title_->setLineLimit(0);
    description_->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
    description_->setLineLimit(0);
    textsLayout->addWidget(title_);
    textsLayout->addWidget(description_);
    pageLayout->addWidget(texts);
    card_->contentLayout()->setSpacing(14);
    card_->contentLayout()->setAlignment(Qt::Alignment());
    pageLayout->addWidget(card_);
    SymbolView* errorSymbol = nullptr;
    errorRow_ = labelRow(errorSymbol, errorText_, TextStyle::callout, QFont::Normal);
    errorRow_->setObjectName(QStringLiteral("setupError"));
    errorSymbol->setSymbol("exclamationmark.triangle");
    errorSymbol->setColor(toneRole(SetupTone::orange));
    errorText_->setColor(toneRole(SetupTone::orange));
    errorText_->setLineLimit(0);
    errorRow_->hide();
    pageLayout->addWidget(errorRow_);
    pageLayout->addStretch(1);
    // The page is as tall as its texts need at the width it gets: its
    // minimum (each text at its narrowest) is no floor, else the page would
    // scroll by the difference in a sheet measured to fit it.
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);

    auto* footer = footer_;
    auto* footerLayout = rowLayout(footer, 8);
    back_->setAutoDefault(false);
    footerLayout->addWidget(back_);
    footerLayout->addStretch(1);
    primary_->setObjectName(QStringLiteral("setupPrimary"));
    primary_->setDefault(true);
    footerLayout->addWidget(primary_);
    layout->addWidget(footer);

    connect(back_, &QPushButton::clicked, this, [this] {
        if (!model_) return;
        model_->back();
        refresh();
    });
    connect(primary_, &QPushButton::clicked, this, [this] {
        if (!model_) return;
        // Finishing closes the sheet, and the question of a mode picked
        // before the setup may follow in a loop of its own, in which the
        // sheet and this view can already be deleted.
        const QPointer<SetupView> self(this);
        model_->primary();
        if (self) scheduleRefresh();
    });
    // Return is the primary button's, wherever the focus is.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, primary_, &QPushButton::click);
    }

    if (model_) model_->changed = [this] { scheduleRefresh(); };
    if (store) {
        subscription_ = store->observe([this](Store::Property property) {
            if (property == Store::Property::revision || property == Store::Property::helperOperations)
                scheduleRefresh();
        });
    }
    refresh();
}

SetupView::~SetupView() {
    if (model_) model_->changed = nullptr;
}

void SetupView::scheduleRefresh() {
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshQueued_ = false;
        refresh();
    });
}

void SetupView::environmentChanged() {
    applyFanPageStyle(this);
    remeasure(this);
    update();
}

SetupView::Row SetupView::makeRow(const SetupItem& item, size_t index) {
    Row r;
    r.kind = item.kind;
    switch (item.kind) {
        case SetupItem::Kind::label:
            r.root = labelRow(r.symbol, r.text, TextStyle::body, QFont::DemiBold);
            r.text->setLineLimit(0);
            break;
        case SetupItem::Kind::text:
            r.root = r.text = new TextView;
            r.text->setLineLimit(0);
            break;
        case SetupItem::Kind::progress: {
            r.root = new QWidget;
            auto* layout = rowLayout(r.root, 6);
            layout->addWidget(new FanProgressIndicator, 0, Qt::AlignVCenter);
            r.text = new TextView({}, TextStyle::caption);
            r.text->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
            layout->addWidget(r.text, 1);
            break;
        }
        case SetupItem::Kind::command:
            r.root = r.command = new CommandField;
            break;
        case SetupItem::Kind::toggle:
            r.root = r.toggle = new FormToggle;
            connect(r.toggle, &QAbstractButton::toggled, this, [this](bool on) {
                if (model_) model_->setSendAlerts(on);
                scheduleRefresh();
            });
            break;
        case SetupItem::Kind::buttons: {
            r.root = new QWidget;
            // Side by side while they fit, else one under the other, so no
            // button is ever cut off at a large text size.
            auto* layout = new AdaptiveRowLayout(r.root);
            layout->setSpacing(10);
            r.buttonCount = item.buttons.size();
            for (size_t b = 0; b < item.buttons.size(); ++b) {
                const auto& wanted = item.buttons[b];
                // The prominent fill stays the footer's. A large control
                // takes the capsules' one height: a taller one beside the
                // footer's read as a second primary action.
                auto* button = wanted.style == SetupButtonStyle::glass ? glassButton({}) : plainButton({});
                button->setAutoDefault(false);
                connect(button, &QAbstractButton::clicked, this, [this, index, b] { act(index, b); });
                layout->addWidget(button, AdaptiveRowLayout::Give::fixed, static_cast<int>(b));
                r.buttons.push_back(button);
            }
            layout->addStretch(static_cast<int>(item.buttons.size()) - 1);
            break;
        }
    }
    return r;
}

void SetupView::updateRow(Row& r, const SetupItem& item, const QString& waiting) {
    switch (item.kind) {
        case SetupItem::Kind::label:
            r.symbol->setSymbol(item.symbol);
            r.symbol->setColor(toneRole(item.tone));
            r.text->setText(qs(item.text));
            break;
        case SetupItem::Kind::text:
            r.text->setStyle(styleOf(item.font), QFont::Normal);
            r.text->setColor(toneRole(item.tone));
            r.text->setText(qs(item.text));
            break;
        case SetupItem::Kind::progress:
            r.text->setText(qs(item.text));
            break;
        case SetupItem::Kind::command:
            r.command->setCommand(qs(item.text));
            break;
        case SetupItem::Kind::toggle: {
            const QSignalBlocker block(r.toggle);
            r.toggle->setText(qs(item.text));
            r.toggle->setChecked(item.on);
            break;
        }
        case SetupItem::Kind::buttons:
            for (size_t b = 0; b < r.buttons.size(); ++b) {
                r.buttons[b]->setText(qs(item.buttons[b].title));
                setEnabledKeepingFocus(r.buttons[b], item.buttons[b].enabled, waiting);
            }
            break;
    }
}

void SetupView::refresh() {
    if (model_) showPage(model_->page());
}

void SetupView::showPage(const SetupPage& page) {
    header_->setText(qs(page.header).toUpper());
    header_->setAccessibleName(qs(page.header));
    counter_->setText(qs(page.counter));
    progress_->setFilled(page.filledCapsules);
    symbol_->setSymbol(page.symbol);
    title_->setText(qs(page.title));
    description_->setText(qs(page.description));
    back_->setVisible(page.showsBack);
    primary_->setText(qs(page.primaryTitle));

    // Rows whose kind stays are updated in place, so a focused control keeps
    // its focus (a check's progress line coming and going under the buttons
    // leaves them be); from the first row of another shape on, the rows are
    // built afresh.
    size_t same = 0;
    while (same < rows_.size() && same < page.content.size() && rows_[same].kind == page.content[same].kind &&
           rows_[same].buttonCount == page.content[same].buttons.size())
        ++same;
    if (same != rows_.size() || same != page.content.size()) {
        for (size_t i = same; i < rows_.size(); ++i) {
            rows_[i].root->hide();
            rows_[i].root->deleteLater();
        }
        rows_.resize(same);
        for (size_t i = same; i < page.content.size(); ++i) {
            rows_.push_back(makeRow(page.content[i], i));
            card_->contentLayout()->addWidget(rows_.back().root);
            // Shown now, not at the next turn of the loop: a row still
            // hidden counts for nothing when the sheet measures the step.
            rows_.back().root->show();
        }
    }
    // What a button that waits says when pressed: the step's progress line.
    QString waiting;
    for (const auto& item : page.content)
        if (item.kind == SetupItem::Kind::progress) waiting = qs(item.text);
    for (size_t i = 0; i < rows_.size(); ++i) updateRow(rows_[i], page.content[i], waiting);

    errorRow_->setVisible(page.error.has_value());
    if (page.error) errorText_->setText(qs(*page.error));
    const bool newStep = page.step != shown_.step;
    shown_ = page;
    if (newStep) enterStep();
    if (pageShown) pageShown();
    // Once more after the new content has settled in the text size it is
    // shown at: rows made just now may measure short at first.
    if (!fitQueued_) {
        fitQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            fitQueued_ = false;
            layout()->activate();
            if (pageShown) pageShown();
            // Measured afresh, the page may hold its first control with its
            // title no more, or now: the step's start is placed again.
            if (QWidget* focused = QApplication::focusWidget(); enteredStep_ && focused && isAncestorOf(focused))
                placeStepStart(showsKeyboardFocus(focused));
            enteredStep_ = false;
        });
    }
}

void SetupView::enterStep() {
    // The keyboard goes on at the new step's first control (the footer's
    // button where the step has none) rather than nowhere, unless the user
    // is working elsewhere.
    QWidget* focused = QApplication::focusWidget();
    if (!isVisible() || (focused && !isAncestorOf(focused))) return;
    placeStepStart(focused && showsKeyboardFocus(focused));
}

void SetupView::placeStepStart(bool ring) {
    // A step opens at its top, its title in view. The keyboard goes on at
    // its first control where that shows with the title; where it would
    // scroll the title away (large text), at the footer's button, from
    // which one Tab reaches the first control.
    auto* page = findChild<QScrollArea*>(QStringLiteral("setupPage"));
    if (page) page->verticalScrollBar()->setValue(0);
    orderTabStopsByLayout(window());
    QWidget* target = primary_;
    for (QWidget* stop : tabChain(window()))
        if (page_->isAncestorOf(stop)) {
            if (!page || !page->widget()) {
                target = stop;
            } else {
                const QRect at(stop->mapTo(page->viewport(), QPoint(0, 0)), stop->size());
                if (page->viewport()->rect().contains(at)) target = stop;
            }
            break;
        }
    if (target->isVisible() && target->isEnabled()) {
        target->setFocus(ring ? Qt::TabFocusReason : Qt::OtherFocusReason);
        enteredStep_ = true;
    }
}

int SetupView::fittingHeight(int width) const {
    // Sizes cached before the text size or the content changed would
    // undercount: every nested layout measures afresh.
    remeasure(const_cast<SetupView*>(this));
    int height = layout()->totalHeightForWidth(width);
    // Laid out at this width already: what the page's content lacks of the
    // room it got counts too, however the parts above measured.
    auto* page = findChild<QScrollArea*>(QStringLiteral("setupPage"));
    if (isVisible() && this->width() == width && page && page->widget() && page->widget()->layout()) {
        const int lacking = page->widget()->layout()->totalHeightForWidth(page->viewport()->width()) -
                            page->viewport()->height();
        if (lacking > 0) height = std::max(height, this->height() + lacking);
    }
    return height;
}

void SetupView::act(size_t item, size_t button) {
    if (!model_ || item >= shown_.content.size() || button >= shown_.content[item].buttons.size()) return;
    if (item < rows_.size() && button < rows_[item].buttons.size() && refusedWhileHeld(rows_[item].buttons[button]))
        return;
    model_->perform(shown_.content[item].buttons[button].action);
    scheduleRefresh();
}

QAbstractButton* SetupView::contentButton(const QString& title) const {
    for (const auto& r : rows_)
        for (auto* b : r.buttons)
            if (b->text() == title) return b;
    return nullptr;
}

FormToggle* SetupView::alertsToggle() const {
    for (const auto& r : rows_)
        if (r.toggle) return r.toggle;
    return nullptr;
}

// ------------------------------------------------------------------ sheet

SetupSheet::SetupSheet(Store& store, SetupServices& services, QWidget* window)
    : FanSheet(window), model_(std::make_unique<SetupModel>(store, services)), view_(nullptr) {
    setObjectName(QStringLiteral("setupSheet"));
    auto* layout = columnLayout(this, 0);
    // Inside the sheet's edge.
    layout->setContentsMargins(1, 1, 1, 1);
    view_ = new SetupView(model_.get(), &store);
    layout->addWidget(view_);
    // 550 by 580 at every step, so "Continue" stays where it was; a window
    // with less room under its toolbar gives less height, and the step's
    // page scrolls inside.
    setPreferredSize(QSize(setupWidth, setupHeight));
    model_->dismiss = [this] { done(QDialog::Accepted); };
    // Back from the system's settings: the statuses may have changed.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) model_->refreshStatus();
    });
}

void SetupSheet::environmentChanged() {
    FanSheet::environmentChanged();
    if (view_ && view_->pageShown) view_->pageShown();
}

SetupSheet::~SetupSheet() {
    // The view goes first: it reads the model to the end.
    delete view_;
    view_ = nullptr;
}

SetupSheetPresenter::SetupSheetPresenter(Store& store, QWidget* window, std::shared_ptr<SetupServices> services,
                                         std::function<void()> openWindow)
    : QObject(window), store_(store), window_(window), services_(std::move(services)),
      openWindow_(std::move(openWindow)) {
    window_->installEventFilter(this);
    subscription_ = store_.observe([this](Store::Property property) {
        if (property != Store::Property::showSetup) return;
        // Asked for while the window is closed: it opens with the sheet.
        if (store_.showSetup() && !window_->isVisible() && openWindow_) openWindow_();
        update();
    });
    update();
}

SetupSheetPresenter::~SetupSheetPresenter() {
    subscription_.cancel();
    if (sheet_) {
        disconnect(sheet_, nullptr, this, nullptr);
        delete sheet_.data();
    }
}

bool SetupSheetPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        // After the window's own handling, so the sheet sits over a shown window.
        QTimer::singleShot(0, this, [this] { update(); });
    }
    return QObject::eventFilter(watched, event);
}

void SetupSheetPresenter::update() {
    const bool wanted = store_.showSetup() && window_->isVisible();
    if (!store_.showSetup() && waitingFor_) {
        // No longer asked for: the open sheet no longer announces it.
        waitingFor_->setNote({});
        waitingFor_ = nullptr;
    }
    if (wanted && !sheet_) {
        // The window shows one sheet at a time: asked for while another is
        // open (a mode picked over an editor), the setup follows it. The
        // window comes forward with that sheet, which says so.
        if (FanSheet* other = FanSheet::shownOn(window_)) {
            if (waitingFor_ != other) {
                waitingFor_ = other;
                const auto next = [this] { QTimer::singleShot(0, this, [this] { update(); }); };
                connect(other, &QDialog::finished, this, next);
                connect(other, &QObject::destroyed, this, next);
                other->setNote(qs(SetupText::waitingForSheet));
                if (openWindow_) openWindow_();
            }
            return;
        }
        waitingFor_ = nullptr;
        sheet_ = new SetupSheet(store_, *services_, window_);
        connect(sheet_, &QDialog::finished, this, [this] { sheetGone(); });
        sheet_->present();
        sheet_->model().appeared();
    } else if (!wanted && sheet_ && sheet_->isVisible()) {
        // The request was withdrawn, or the window closed under the sheet.
        sheet_->done(QDialog::Rejected);
    }
}

void SetupSheetPresenter::sheetGone() {
    if (!sheet_) return;
    SetupSheet* gone = sheet_;
    sheet_ = nullptr;
    gone->deleteLater();
    // Every way the sheet goes stores that the setup was put off, so it
    // does not open by itself at the next start.
    store_.model().settings().set(PlistValue(true), settingsKey::setupDeferred);
    store_.setShowSetup(false);
}

}  // namespace zel

/*
 * Builds the dashboard's Remote page once and then redraws it in place from a RemotePageModel:
 * setModel shows, hides, enables and fills the fixed widgets, and every button hands its action to
 * a RemotePageActions owner. makeRemotePage connects such a page to a live MacRemoteAgent through
 * a RemotePageBinding that is parented to the page. Agent changes and a 5 second timer make the
 * binding refresh the page. That refresh pulls a model built from the agent's state and a
 * readiness check. User actions start agent tasks on the environment's executor, and a
 * PairingLinkClipboard guard follows the current pairing link. The factory sets actions and the
 * destroy hook before the source, because setSource refreshes at once.
 */
#include "ZelApp/Views/Dashboard/RemotePage.h"
#include "FanUI/Views/Layouts.h"

#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "FanUI/Views/Alerts.h"
#include "Platform/Runtime/Task.h"
#include "RemoteControl/AppBrand.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"
#include "ZelApp/Core/RemoteLink/StoreRemoteLink.h"

namespace zel {

namespace {

using FanDesign::ForegroundLevel;
using A = RemoteReadiness::Action;


// Built on first call and shared afterwards; used for the completed status symbol and completed
// checklist rows.
const FanDesign::Palette& greenPalette() {
    static const FanDesign::Palette palette({0.16, 0.62, 0.27}, {0.20, 0.78, 0.35});
    return palette;
}
// Built once and shared; it colours action-needed rows and the error row's symbol and text.
const FanDesign::Palette& attentionPalette() {
    static const FanDesign::Palette palette({0.70, 0.36, 0.0}, {1.0, 0.62, 0.04});
    return palette;
}

// Returns an unparented view that the layout it is added to takes over; secondary text takes the
// secondary foreground colour, otherwise the view keeps its default.
TextView* text(const QString& t, TextStyle style, bool secondary, QFont::Weight weight = QFont::Normal) {
    auto* view = new TextView(t, style);
    view->setStyle(style, weight);
    view->setLineLimit(0);
    if (secondary) view->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    return view;
}

// The SF-style symbol name is passed through unchanged; weight defaults to normal like the text
// helper.
SymbolView* symbol(const std::string& name, TextStyle style, QFont::Weight weight = QFont::Normal) {
    auto* view = new SymbolView(name);
    view->setTextStyle(style, weight);
    return view;
}

// A label: a symbol and a text beside it, aligned to the text's first line.
QWidget* labelRow(SymbolView* s, QWidget* t) {
    auto* w = new QWidget;
    auto* layout = rowLayout(w, 6);
    // Stretch 1 on the text hands it all the spare width, so long text wraps beside the symbol
    // instead of pushing it away.
    layout->addWidget(s, 0, Qt::AlignTop);
    layout->addWidget(t, 1);
    return w;
}

// The 1 px line is painted by an event filter that reads the quaternary foreground from the view
// environment on every paint, so its colour follows environment changes with nothing stored.
QWidget* divider() {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(false);
    line->setAttribute(Qt::WA_StyledBackground, false);
    line->installEventFilter(nullptr);
    struct Painter : QObject {
        using QObject::QObject;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() != QEvent::Paint) return false;
            auto* w = static_cast<QWidget*>(o);
            QPainter p(w);
            p.fillRect(w->rect(), foreground(ForegroundLevel::quaternary, ViewEnvironment::of(w)));
            // Returning true consumes the paint event once the rect is filled.
            return true;
        }
    };
    // The filter object is parented to the line, so it is deleted along with it.
    line->installEventFilter(new Painter(line));
    return line;
}

// Gives back the card and, through the reference, its content layout, so a caller can add the card
// to the page and then fill the layout.
FanCard* card(QVBoxLayout*& content) {
    auto* c = new FanCard(nullptr, std::nullopt, 18);
    content = c->contentLayout();
    content->setSpacing(12);
    return c;
}

}  // namespace

// ------------------------------------------------------------------ QR code

QImage remoteQRImage(const std::string& link) {
    // Encodes the raw bytes with version 0, which lets libqrencode pick the smallest symbol that
    // fits at level M; it returns null when the data cannot be encoded, for example when it is too
    // long.
    QRcode* code = QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()),
                                     0, QR_ECLEVEL_M);
    if (!code) return {};
    const int width = code->width;
    QImage image(width, width, QImage::Format_RGB32);
    for (int y = 0; y < width; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (code->data[y * width + x] & 1) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    // Freed only after every module has been copied into the image, which owns its own pixels.
    QRcode_free(code);
    return image;
}

RemoteQRView::RemoteQRView(QWidget* parent) : QWidget(parent) {
    // 170 leaves a 10 px white border around the 150 px square drawn in paintEvent.
    setFixedSize(170, 170);
    setAccessibleName(qs(RemotePageText::qrAccessibleName));
}

void RemoteQRView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void RemoteQRView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    // Hard module edges: no smoothing when stretching.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The tiny module image is stretched to 150 px; a 25-module code, for example, comes out at 6
    // px per module.
    p.drawImage(QRectF(10, 10, 150, 150), image_);
}

// ------------------------------------------------------------ Small widgets

SelectableText::SelectableText(TextStyle style, ColorRole color, QWidget* parent)
    : QLabel(parent), style_(style), color_(std::move(color)) {
    setWordWrap(true);
    // Plain text keeps account names and messages from being read as rich text.
    setTextFormat(Qt::PlainText);
    // Mouse and keyboard selection let the user copy an account name or an error message.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Applies the font and colour once now; later environment changes call environmentChanged
    // again.
    environmentChanged();
}

void SelectableText::setColor(ColorRole color) {
    color_ = std::move(color);
    environmentChanged();
}

void SelectableText::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    // Headline text is drawn demibold; every other style is normal weight.
    const QFont font = fanFont(style_, env, style_ == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
    // Font and palette are only set when they differ, which avoids needless font and palette
    // change events.
    if (this->font() != font) setFont(font);
    QPalette palette = this->palette();
    // An empty ColorRole falls back to the primary foreground.
    const QColor color = color_ ? color_(env) : foreground(ForegroundLevel::primary, env);
    if (palette.color(QPalette::WindowText) != color) {
        palette.setColor(QPalette::WindowText, color);
        // Both roles are set so the label draws the same colour whether it uses WindowText or
        // Text.
        palette.setColor(QPalette::Text, color);
        setPalette(palette);
    }
}

// ------------------------------------------------------------ Checklist row

RemoteReadinessRow::RemoteReadinessRow(QWidget* parent)
    : QWidget(parent),
      symbol_(new SymbolView),
      title_(text({}, TextStyle::callout, false, QFont::DemiBold)),
      detail_(text({}, TextStyle::callout, true)),
      setUp_(new FanButton(qs(RemotePageText::setUp), std::string(), FanDesign::ButtonKind::tinted)) {
    auto* layout = rowLayout(this, 10);
    symbol_->setTextStyle(TextStyle::body);
    symbol_->setFrameWidth(20);
    layout->addWidget(symbol_, 0, Qt::AlignTop);
    auto* texts = new QWidget;
    auto* textLayout = columnLayout(texts, 3);
    textLayout->addWidget(title_);
    textLayout->addWidget(detail_);
    layout->addWidget(texts, 1);
    layout->addWidget(setUp_, 0, Qt::AlignTop);
    // Stays hidden until setRow is given a row that shows it.
    setUp_->hide();
    // Signal-to-signal connection: a click is re-emitted as setUpRequested, which the page turns
    // into showSetup.
    connect(setUp_, &QAbstractButton::clicked, this, &RemoteReadinessRow::setUpRequested);
}

void RemoteReadinessRow::setRow(const RemotePageModel::Row& r) {
    symbol_->setSymbol(r.symbol);
    using S = RemoteReadiness::Status;
    // Waiting and information rows share the secondary colour; only complete and action-needed
    // rows get a palette.
    switch (r.item.status) {
    case S::complete: symbol_->setColor(paletteRole(greenPalette())); break;
    case S::actionNeeded: symbol_->setColor(paletteRole(attentionPalette())); break;
    case S::waiting:
    case S::information: symbol_->setColor(zel::foregroundRole(ForegroundLevel::secondary)); break;
    }
    title_->setText(qs(r.item.title));
    detail_->setText(qs(r.item.detail));
    setUp_->setVisible(r.showsSetUp);
    // Joins title and detail, so a screen reader reads the whole row as one item.
    setAccessibleName(qs(r.item.title + ", " + r.item.detail));
}

// ---------------------------------------------------------------- The page

RemotePage::RemotePage(RemotePageActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    auto* page = columnLayout(this, 16);

    // Introduction
    QVBoxLayout* introLayout = nullptr;
    // card() fills introLayout, so the layout can only be used after this call.
    page->addWidget(card(introLayout));
    auto* introTitle = text(qs(RemotePageText::introTitle), TextStyle::title2, false, QFont::Bold);
    introLayout->addWidget(labelRow(symbol("macbook.and.iphone", TextStyle::title2, QFont::Bold), introTitle));
    introLayout->addWidget(text(qs(RemotePageText::intro), TextStyle::body, true));

    // Status
    QVBoxLayout* status = nullptr;
    page->addWidget(card(status));
    statusSymbol_ = symbol("antenna.radiowaves.left.and.right", TextStyle::headline, QFont::DemiBold);
    title_ = text({}, TextStyle::headline, false, QFont::DemiBold);
    status->addWidget(labelRow(statusSymbol_, title_));
    detail_ = text({}, TextStyle::body, true);
    status->addWidget(detail_);
    switch_ = new FormToggle(qs(RemotePageText::enableSwitch));
    status->addWidget(switch_, 0, Qt::AlignLeading);
    // setModel blocks this signal while it sets the switch, so only the user's own toggles reach
    // setEnabled.
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        if (actions_.setEnabled) actions_.setEnabled(on);
    });

    createCode_ = new FanButton(QStringLiteral("Create Pairing Code"));
    createCode_->setIcon(QIcon());
    reviewSetup_ = new FanButton(QStringLiteral("Review Fan Control Setup"));
    openApp_ = new FormActionButton(qs("Open " + std::string(AppBrand::remoteAppName)), {});
    openApp_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // All three buttons sit in the layout; setModel shows at most the one that matches the model's
    // control action.
    for (QWidget* w : {static_cast<QWidget*>(createCode_), static_cast<QWidget*>(reviewSetup_),
                       static_cast<QWidget*>(openApp_)})
        status->addWidget(w, 0, Qt::AlignLeading);
    connect(createCode_, &QAbstractButton::clicked, this, [this] {
        if (actions_.beginPairing) actions_.beginPairing();
    });
    connect(reviewSetup_, &QAbstractButton::clicked, this, [this] {
        if (actions_.showSetup) actions_.showSetup();
    });
    connect(openApp_, &QAbstractButton::clicked, this, [this] {
        if (actions_.openURL) actions_.openURL(remoteWorkspaceURL());
    });

    // The account that claimed the code.
    account_ = new QWidget;
    auto* accountLayout = columnLayout(account_, 6);
    accountLayout->setContentsMargins(0, 4, 0, 0);
    accountLayout->addWidget(text(qs(RemotePageText::accountHeading), TextStyle::caption, true));
    accountName_ = new SelectableText(TextStyle::headline, {});
    accountLayout->addWidget(accountName_);
    accountLayout->addWidget(text(qs(RemotePageText::accountAdvice), TextStyle::callout, true));
    auto* buttons = new QWidget;
    auto* buttonsLayout = rowLayout(buttons, 10);
    confirm_ = new FanButton(qs(RemotePageText::confirm));
    decline_ = new FanButton(qs(RemotePageText::decline), std::string(), FanDesign::ButtonKind::tinted);
    buttonsLayout->addWidget(confirm_, 0, Qt::AlignVCenter);
    buttonsLayout->addWidget(decline_, 0, Qt::AlignVCenter);
    buttonsLayout->addStretch(1);
    accountLayout->addWidget(buttons);
    status->addWidget(account_);
    connect(confirm_, &QAbstractButton::clicked, this, [this] {
        if (actions_.confirmPairing) actions_.confirmPairing();
    });
    connect(decline_, &QAbstractButton::clicked, this, [this] {
        if (actions_.declinePairing) actions_.declinePairing();
    });

    // The pairing code.
    pairing_ = new QWidget;
    auto* pairingLayout = rowLayout(pairing_, 18);
    pairingLayout->setContentsMargins(0, 6, 0, 0);
    qr_ = new RemoteQRView;
    pairingLayout->addWidget(qr_, 0, Qt::AlignTop);
    auto* pairingText = new QWidget;
    auto* pairingTextLayout = columnLayout(pairingText, 10);
    pairingTextLayout->addWidget(text(qs(remotePairingInstruction()), TextStyle::headline, false, QFont::DemiBold));
    expiry_ = text({}, TextStyle::callout, true);
    pairingTextLayout->addWidget(expiry_);
    copy_ = new FanButton(qs(RemotePageText::copyLink), "doc.on.doc", FanDesign::ButtonKind::tinted);
    createNew_ = new FanButton(qs(RemotePageText::createNewCode), std::string(), FanDesign::ButtonKind::tinted);
    pairingTextLayout->addWidget(copy_, 0, Qt::AlignLeading);
    pairingTextLayout->addWidget(createNew_, 0, Qt::AlignLeading);
    pairingTextLayout->addWidget(text(qs(RemotePageText::pasteHint), TextStyle::caption, true));
    pairingLayout->addWidget(pairingText, 1, Qt::AlignTop);
    status->addWidget(pairing_);
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        // Copies the link of the most recent model, and does nothing while no pairing is shown.
        if (model_.pairing && actions_.copyLink) actions_.copyLink(model_.pairing->link);
    });
    connect(createNew_, &QAbstractButton::clicked, this, [this] {
        if (actions_.beginPairing) actions_.beginPairing();
    });

    progress_ = new QProgressBar;
    // A 0..0 range turns the bar into an indeterminate busy indicator.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(120, 6);
    status->addWidget(progress_, 0, Qt::AlignLeading);

    notice_ = new SelectableText(TextStyle::body, {});
    auto* noticeSymbol = symbol("info.circle", TextStyle::body);
    noticeRow_ = labelRow(noticeSymbol, notice_);
    status->addWidget(noticeRow_);
    error_ = new SelectableText(TextStyle::body, paletteRole(attentionPalette()));
    auto* errorSymbol = symbol("exclamationmark.triangle.fill", TextStyle::body);
    errorSymbol->setColor(paletteRole(attentionPalette()));
    errorRow_ = labelRow(errorSymbol, error_);
    status->addWidget(errorRow_);

    // Readiness checklist
    QVBoxLayout* readiness = nullptr;
    page->addWidget(card(readiness));
    readiness->addWidget(text(qs(RemotePageText::readinessHeading), TextStyle::headline, false, QFont::DemiBold));
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(12);
    readiness->addLayout(rowsLayout_);
    // Five rows and dividers are made up front; setModel fills no more rows than this.
    for (int i = 0; i < 5; ++i) {
        auto* r = new RemoteReadinessRow;
        rows_.push_back(r);
        rowsLayout_->addWidget(r);
        // Every row's Set Up button leads to the same showSetup action.
        connect(r, &RemoteReadinessRow::setUpRequested, this, [this] {
            if (actions_.showSetup) actions_.showSetup();
        });
        // Each row is followed by its own divider, which setModel shows by that row's divider
        // flag.
        auto* line = divider();
        dividers_.push_back(line);
        rowsLayout_->addWidget(line);
    }

    // Footer
    auto* footer = new QWidget;
    auto* footerLayout = columnLayout(footer, 10);
    footerLayout->addWidget(text(qs(remoteFooterText()), TextStyle::callout, true));
    pairedFooter_ = new QWidget;
    auto* pairedLayout = columnLayout(pairedFooter_, 10);
    pairedLayout->addWidget(text(qs(RemotePageText::pairedCaption), TextStyle::caption, true));
    lastActivityRow_ = new QWidget;
    auto* activityLayout = rowLayout(lastActivityRow_, 6);
    activityLayout->addWidget(text(qs(RemotePageText::lastActivity), TextStyle::caption, true));
    lastActivity_ = text({}, TextStyle::caption, false);
    activityLayout->addWidget(lastActivity_, 1);
    pairedLayout->addWidget(lastActivityRow_);
    unpair_ = new FanButton(qs(RemotePageText::unpairButton), FanDesign::ButtonKind::destructive);
    pairedLayout->addWidget(unpair_, 0, Qt::AlignLeading);
    pairedLayout->addWidget(text(qs(RemotePageText::unpairCaption), TextStyle::caption, true));
    footerLayout->addWidget(pairedFooter_);
    connect(unpair_, &QAbstractButton::clicked, this, [this] {
        if (actions_.confirmUnpair) actions_.confirmUnpair();
    });

    linksBox_ = new QWidget;
    // Direction and spacing are chosen and changed later by arrangeLinks.
    linksLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, linksBox_);
    linksLayout_->setContentsMargins(0, 0, 0, 0);
    for (const auto& link : remoteSecondaryLinks()) {
        auto* button = new FormActionButton(qs(link.title), link.symbol);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        links_.push_back(button);
        // Each button captures its own URL by value, so it does not depend on the link list later.
        connect(button, &QAbstractButton::clicked, this, [this, url = link.url] {
            if (actions_.openURL) actions_.openURL(url);
        });
    }
    footerLayout->addWidget(linksBox_);
    page->addWidget(footer);
    page->addStretch(1);
    // Runs before the page has a width; a width of 0 counts as fitting, so the links start in a
    // row.
    arrangeLinks();

    // A model built from empty state and the current time puts every widget in a consistent state
    // before any source is set.
    setModel(remotePageModel({}, {}, std::chrono::system_clock::now()));
}

RemotePage::~RemotePage() {
    // Runs before the page's child objects are destroyed, so a binding parented to the page is
    // still alive when the hook calls it.
    if (onDestroy_) onDestroy_();
}

// The button for the model's current control action; null with no control or any other action.
QAbstractButton* RemotePage::nextActionButton() const {
    if (!model_.control) return nullptr;
    switch (model_.control->action) {
    case A::createPairingCode: return createCode_;
    case A::reviewFanControlSetup: return reviewSetup_;
    case A::openRemoteApp: return openApp_;
    default: return nullptr;
    }
}

void RemotePage::setSource(std::function<RemotePageModel()> source) {
    source_ = std::move(source);
    // Refreshes at once, so the page shows the new source's model straight away.
    refresh();
}

void RemotePage::refresh() {
    // Without a source the current model is kept.
    if (source_) setModel(source_());
}

void RemotePage::setModel(const RemotePageModel& m) {
    model_ = m;
    // A control busy under the user's key lets go of the focus (below); it
    // takes it back once usable again, unless the user has gone on.
    if (QWidget* focused = QApplication::focusWidget()) {
        resting_ = isAncestorOf(focused) ? focused : nullptr;
        restingRing_ = resting_ && showsKeyboardFocus(focused);
    }
    statusSymbol_->setSymbol(m.statusSymbol);
    const ColorRole statusColor =
        m.statusComplete ? paletteRole(greenPalette()) : zel::foregroundRole(ForegroundLevel::primary);
    statusSymbol_->setColor(statusColor);
    title_->setColor(statusColor);
    title_->setText(qs(m.title));
    detail_->setText(qs(m.detail));

    setVisibleDroppingFocus(switch_, m.showsSwitch);
    {
        // The blocker stops toggled from firing, so showing the model's state does not call
        // setEnabled again.
        const QSignalBlocker block(switch_);
        switch_->setChecked(m.switchOn);
    }
    setEnabledDroppingFocus(switch_, m.switchEnabled);

    // With no control, every action compares unequal and all three buttons are hidden.
    const auto action = m.control ? m.control->action : A::none;
    // A button busy or gone under the click leaves the focus nowhere rather
    // than hand it down the page, which would scroll to its next control.
    setVisibleDroppingFocus(createCode_, action == A::createPairingCode);
    // Only the Create Pairing Code button follows control->enabled; the other two are only shown
    // or hidden.
    setEnabledDroppingFocus(createCode_, m.control && m.control->enabled);
    setVisibleDroppingFocus(reviewSetup_, action == A::reviewFanControlSetup);
    setVisibleDroppingFocus(openApp_, action == A::openRemoteApp);

    setVisibleDroppingFocus(account_, m.account.has_value());
    // The name is replaced only when it changed; when the account goes away it stays, hidden with
    // its block.
    if (m.account && accountName_->text() != qs(*m.account)) accountName_->setText(qs(*m.account));
    setEnabledDroppingFocus(confirm_, m.accountEnabled);
    setEnabledDroppingFocus(decline_, m.accountEnabled);

    setVisibleDroppingFocus(pairing_, m.pairing.has_value());
    if (m.pairing) {
        // qrLink_ caches the encoded link, so the QR image is built again only when the link
        // changes.
        if (qrLink_ != m.pairing->link) {
            qr_->setImage(remoteQRImage(m.pairing->link));
            qrLink_ = m.pairing->link;
        }
        // The code is only worth scanning while it is valid.
        qr_->setVisible(!qr_->image().isNull() && !m.pairing->expired);
        expiry_->setVisible(m.pairing->expiry.has_value());
        expiry_->setText(qs(m.pairing->expiry.value_or("")));
        setEnabledDroppingFocus(createNew_, m.pairing->createNewEnabled);
    } else if (qrLink_) {
        qr_->setImage({});
        qrLink_.reset();
    }

    progress_->setVisible(m.busy);
    noticeRow_->setVisible(m.notice.has_value());
    if (m.notice && notice_->text() != qs(*m.notice)) notice_->setText(qs(*m.notice));
    errorRow_->setVisible(m.error.has_value());
    if (m.error && error_->text() != qs(*m.error)) error_->setText(qs(*m.error));

    // Stops at the shorter of the widget rows and the model rows.
    for (size_t i = 0; i < rows_.size() && i < m.rows.size(); ++i) {
        rows_[i]->setRow(m.rows[i]);
        dividers_[i]->setVisible(m.rows[i].divider);
    }

    setVisibleDroppingFocus(pairedFooter_, m.paired);
    lastActivityRow_->setVisible(m.lastActivity.has_value());
    lastActivity_->setText(qs(m.lastActivity.value_or("")));
    setEnabledDroppingFocus(unpair_, m.unpairEnabled);
    // Focus goes back only if nothing else took it, the window is active and the control is usable
    // again. For example, a keyboard press on Create Pairing Code disables it and drops focus;
    // once a later model enables it, TabFocusReason brings the focus back with its ring.
    if (resting_ && !QApplication::focusWidget() && isActiveWindow() && resting_->isVisible() && resting_->isEnabled())
        resting_->setFocus(restingRing_ ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void RemotePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Not kept current out of sight: it catches up as it comes on screen.
    refresh();
}

void RemotePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Link layout depends on width, so it is checked again on each resize.
    arrangeLinks();
}

// Example: links 100, 120 and 90 px wide need 310 + 2 × 18 = 346 px; at 400 px they form a row
// with spacing 18 and a trailing stretch, at 300 px a left-aligned column with spacing 12.
void RemotePage::arrangeLinks() {
    int needed = 0;
    for (auto* link : links_) needed += link->sizeHint().width();
    needed += 18 * static_cast<int>(links_.size() - 1);
    const bool fits = width() <= 0 || needed <= width();
    const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Nothing is rebuilt when the direction is unchanged, so most resizes cost only the width sum.
    if (linksLayout_->count() && linksLayout_->direction() == direction) return;
    while (linksLayout_->count()) delete linksLayout_->takeAt(0);
    linksLayout_->setDirection(direction);
    linksLayout_->setSpacing(fits ? 18 : 12);
    for (auto* link : links_) linksLayout_->addWidget(link, 0, fits ? Qt::AlignVCenter : Qt::AlignLeading);
    if (fits) linksLayout_->addStretch(1);
}

// ------------------------------------------------------------ Live wiring

RemoteAgentState remoteAgentState(const MacRemoteAgent& agent) {
    // A snapshot of the agent at this moment; it is copied field by field, with no reference to
    // the agent kept.
    RemoteAgentState s;
    s.paired = agent.paired();
    s.pairingKnown = agent.identityKnown();
    // Until the keyring has given the pairing, the switch as stored: it is
    // not known to be off.
    s.enabled = s.pairingKnown ? agent.enabled() : agent.remoteAccessSet();
    // Busy, error and notice are copied as reported; the model decides how they are shown.
    s.busy = agent.busy();
    s.transport = agent.transport();
    s.error = agent.error();
    s.notice = agent.notice();
    s.pairingLink = agent.pairingLink();
    s.pairingExpiry = agent.pairingExpiry();
    s.requestingAccount = agent.requestingAccount();
    s.lastActivity = agent.lastActivity();
    return s;
}

namespace {

// Quiet once the application object is gone (a page destroyed late at exit).
class QtClipboard final : public Clipboard {
public:
    void setSensitiveText(const std::string& text) override {
        if (!QGuiApplication::instance()) return;
        // The clipboard takes ownership of the mime data once it is set.
        auto* data = new QMimeData;
        data->setText(qs(text));
        // Clipboard managers keep no history of what carries this hint.
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
        auto* board = QGuiApplication::clipboard();
        // Cleared first so nothing from an earlier copy is left beside the new data.
        board->clear();
        board->setMimeData(data);
    }
    std::optional<std::string> text() const override {
        if (!QGuiApplication::instance()) return std::nullopt;
        const QString t = QGuiApplication::clipboard()->text();
        // An empty clipboard reads as no text.
        if (t.isEmpty()) return std::nullopt;
        return t.toStdString();
    }
    void clear() override {
        if (QGuiApplication::instance()) QGuiApplication::clipboard()->clear();
    }
};

// Keeps the page current with the agent: a coalesced redraw after every
// change, and one every 5 seconds for the expiry and the readings' age.
class RemotePageBinding : public QObject {
public:
    // Parented to the page, so it is deleted with it; guard_ dereferences env_.clipboard, which
    // makeRemotePage always fills.
    RemotePageBinding(RemotePage* page, RemotePageEnvironment env)
        : QObject(page), page_(page), env_(std::move(env)), guard_(*env_.clipboard) {
        // Each agent change only schedules a redraw; it never redraws inside the agent's callback.
        observer_ = env_.agent->addObserver([this] { schedule(); });
        auto* timer = new QTimer(this);
        timer->setInterval(5000);
        connect(timer, &QTimer::timeout, this, [this] { follow(); });
        timer->start();
    }
    // Removing the observer stops the agent from calling into a deleted binding.
    ~RemotePageBinding() override { env_.agent->removeObserver(observer_); }

    // Each model build also hands the current pairing link to the clipboard guard, so the guard
    // follows while the page is shown too.
    RemotePageModel model() {
        const RemoteAgentState state = remoteAgentState(*env_.agent);
        guard_.pairingLinkChanged(state.pairingLink);
        const rt::WallTime now = env_.now();
        // State, readiness and formatting share one now, so the expiry and the readings' age
        // agree.
        return remotePageModel(state, env_.readiness(state, now), now, *env_.format);
    }
    void copy(const std::string& link) { guard_.copy(link); }
    void end() { guard_.end(); }

    // The task is handed to the loop and not awaited; its results reach the page through the
    // agent's observer.
    void start(rt::Task<void> task) { rt::spawn(*env_.loop, std::move(task)); }
    MacRemoteAgent& agent() { return *env_.agent; }
    const RemotePageEnvironment& environment() const { return env_; }

private:
    void schedule() {
        // Any number of changes before the event loop runs again lead to one follow().
        if (scheduled_) return;
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            scheduled_ = false;
            follow();
        });
    }
    // Out of sight the page is not built again (it catches up as it shows);
    // the clipboard guard follows the agent all the same, so a copied link
    // leaves the clipboard when its pairing ends, page shown or not.
    void follow() {
        if (page_->isVisible()) page_->refresh();
        else guard_.pairingLinkChanged(env_.agent->pairingLink());
    }
    RemotePage* page_;
    RemotePageEnvironment env_;
    PairingLinkClipboard guard_;
    int observer_ = 0;
    bool scheduled_ = false;
};

}  // namespace

RemoteTimeFormat remoteLocaleTimeFormat() {
    RemoteTimeFormat f;
    f.shortTime = [](rt::WallTime t) {
        // Wall time is converted to milliseconds because QDateTime takes milliseconds since the
        // epoch.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
        // QLocale() is the default locale, and fromMSecsSinceEpoch gives local time, so both
        // formats show the user's clock.
        return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat).toStdString();
    };
    f.dateTime = [](rt::WallTime t) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
        return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat).toStdString();
    };
    return f;
}

std::shared_ptr<Clipboard> systemClipboard() { return std::make_shared<QtClipboard>(); }

RemotePage* makeRemotePage(RemotePageEnvironment env) {
    // Each missing entry gets a default here; given entries, as in tests, are kept.
    if (!env.clipboard) env.clipboard = systemClipboard();
    if (!env.format) env.format = remoteLocaleTimeFormat();
    if (!env.openURL)
        env.openURL = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    // True only when the user picks the first button, Unpair; Cancel or closing the alert returns
    // false.
    if (!env.askToUnpair)
        env.askToUnpair = [] {
            // The kit's alert over the dashboard; unpairing is the default.
            return runFanAlert(std::string(RemotePageText::unpairQuestion),
                               RemoteDisconnectOutcome::unpairConfirmationMessage(),
                               {std::string(RemotePageText::unpairConfirm), std::string(RemotePageText::cancel)}) == 0;
        };

    // Built with no actions, because the binding needs the page as its parent before the actions
    // can refer to the binding.
    auto* page = new RemotePage({});
    auto* binding = new RemotePageBinding(page, env);
    RemotePageActions actions;
    // The lambdas hold the binding by pointer, which stays valid for as long as the page whose
    // buttons call them.
    actions.beginPairing = [binding] { binding->start(binding->agent().beginPairing()); };
    actions.confirmPairing = [binding] { binding->start(binding->agent().confirmPairing()); };
    actions.declinePairing = [binding] { binding->start(binding->agent().declinePairing()); };
    actions.setEnabled = [binding](bool on) { binding->start(binding->agent().setEnabled(on)); };
    actions.confirmUnpair = [binding] {
        // The unpair task starts only after askToUnpair returns true.
        if (binding->environment().askToUnpair()) binding->start(binding->agent().unpair());
    };
    actions.showSetup = env.showSetup;
    actions.openURL = env.openURL;
    actions.copyLink = [binding](const std::string& link) { binding->copy(link); };
    page->setActions(std::move(actions));
    // The hook ends the clipboard guard as the page is destroyed.
    page->setOnDestroy([binding] { binding->end(); });
    // Set last: setSource refreshes at once, and by then the actions and the guard are already in
    // place.
    page->setSource([binding] { return binding->model(); });
    return page;
}

RemotePage* makeStoreRemotePage(Store& store) {
    // The page is only built when the store's remote is a StoreRemoteLink; otherwise there is no
    // page and null is returned.
    if (!dynamic_cast<StoreRemoteLink*>(store.remote())) return nullptr;
    return makeRemotePage(remotePageEnvironment(store));
}

RemotePageEnvironment remotePageEnvironment(Store& store) {
    RemotePageEnvironment env;
    env.agent = &StoreRemoteLink::of(store);
    env.loop = &store.model().mainLoop();
    // Captures the store by reference, so the store must outlive the page; the facts are read
    // fresh on every model build.
    env.readiness = [&store](const RemoteAgentState& agent, rt::WallTime now) {
        auto& model = store.model();
        auto& controller = model.controller();
        RemoteHardwareFacts hardware;
        hardware.isLoading = model.isLoading();
        hardware.hasFans = controller.hasFans();
        hardware.usesTerminatorChip = controller.usesTerminatorChip();
        hardware.helperRunning = model.helperState.isRunning();
        hardware.helperVersion = model.helperState.version();
        hardware.mayChangeFans = model.helperState.mayChangeFans();
        // Inverts waitsForMachine: the helper knows the machine once it no longer waits for it.
        hardware.helperKnowsMachine = !model.helperState.waitsForMachine();
        // Without a MacControlAdapter, remoteHardwareSupported keeps the default of
        // RemoteHardwareFacts.
        if (auto* adapter = dynamic_cast<MacControlAdapter*>(store.control()))
            hardware.remoteHardwareSupported = adapter->remoteHardwareSupported();
        RemoteReadingFacts readings;
        readings.isSleeping = controller.isSleeping();
        readings.sampledAt = model.sampledAt();
        readings.hasTemperatures = !model.temps().empty();
        readings.updateIntervalSecs = model.settings().updateIntervalSecs();
        return remoteReadiness(agent.paired, agent.enabled, agent.transport, agent.pairingKnown, hardware, readings,
                               now);
    };
    // Review and Set Up both just ask the store to show the setup view.
    env.showSetup = [&store] { store.setShowSetup(true); };
    return env;
}

}  // namespace zel

#include "FanUI/Views/ViewHelpers.h"

#include "FanUI/Views/Buttons.h"

#include <QAbstractButton>
#include <QAction>
#include <QScrollBar>
#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSet>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolTip>
#include <QFontMetricsF>

#include <algorithm>

namespace zel {

namespace {

void collectTabStops(QWidget* w, QList<QWidget*>& stops);

void collectLayout(QLayout* layout, QList<QWidget*>& stops, QSet<QWidget*>& seen) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* child = item->widget()) {
            if (seen.contains(child)) continue;
            seen.insert(child);
            collectTabStops(child, stops);
        } else if (QLayout* nested = item->layout()) {
            collectLayout(nested, stops, seen);
        }
    }
}

void collectTabStops(QWidget* w, QList<QWidget*>& stops) {
    if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
        scroll->setFocusPolicy(Qt::NoFocus);
        if (scroll->widget()) collectTabStops(scroll->widget(), stops);
        return;
    }
    // A widget that hands its focus to a part of it (a tab view to its bar)
    // is that part's stop, before the rest of it.
    QWidget* proxy = w->focusProxy();
    if (proxy && !w->isAncestorOf(proxy)) proxy = nullptr;
    if (proxy)
        collectTabStops(proxy, stops);
    else if (w->focusPolicy() & Qt::TabFocus)
        stops.append(w);
    // Lists and text views are one stop; their parts are theirs.
    if (qobject_cast<QAbstractScrollArea*>(w)) return;
    QSet<QWidget*> seen;
    if (proxy) seen.insert(proxy);
    if (QLayout* layout = w->layout()) collectLayout(layout, stops, seen);
    for (QObject* o : w->children())
        if (auto* child = qobject_cast<QWidget*>(o); child && !seen.contains(child) && !child->isWindow())
            collectTabStops(child, stops);
}

}  // namespace

bool changesForm(QWidget* owner, bool stacked, bool& arranged, bool& current) {
    if (arranged && stacked == current) return false;
    arranged = true;
    current = stacked;
    clearLayout(owner);
    return true;
}

QList<QWidget*> tabChain(QWidget* window) {
    QList<QWidget*> chain;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        if (w->window() == window && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain.append(w);
    return chain;
}

bool showsTabFocus(QWidget* w) {
    QWidget* window = w->window();
    if (QWidget* focused = window->focusWidget()) focused->clearFocus();
    QCoreApplication::processEvents();
    const QRect around = QRect(w->mapTo(window, QPoint(0, 0)), w->size()).adjusted(-4, -4, 4, 4) & window->rect();
    const QImage before = window->grab(around).toImage();
    w->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage after = window->grab(around).toImage();
    return before != after;
}

void orderTabStopsByLayout(QWidget* root) {
    QList<QWidget*> stops;
    collectTabStops(root, stops);
    if (stops.isEmpty()) return;
    // The chain is a ring: the first stop right after the root, so the
    // first Tab in a fresh window lands on it. Qt orders only widgets that
    // take the focus; the root takes it for this one step.
    if (stops.front() != root) {
        const Qt::FocusPolicy policy = root->focusPolicy();
        if (policy == Qt::NoFocus) root->setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(root, stops.front());
        root->setFocusPolicy(policy);
    }
    for (qsizetype i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

namespace {

constexpr const char* followsKeyboardProperty = "zelFollowsKeyboard";

// The nearest root around `w` whose keyboard way is kept, within w's window.
QWidget* followingRoot(QWidget* w) {
    for (QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (p->property(followsKeyboardProperty).toBool()) return p;
    return nullptr;
}

// Whether `w` stands whole in the view of `area`.
bool wholeInView(const QScrollArea* area, const QWidget* w) {
    const QRect at(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(at);
}

// The kit's ring along the edge of a page that has the keyboard itself: a
// layer over the page's view, drawn while the page has the focus.
class PageFocusRing final : public QWidget {
public:
    explicit PageFocusRing(QScrollArea* area) : QWidget(area), area_(area) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        area->installEventFilter(this);
        follow();
    }
    static void ensure(QScrollArea* area) {
        for (QObject* child : area->children())
            if (dynamic_cast<PageFocusRing*>(child)) return;
        new PageFocusRing(area);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut || event->type() == QEvent::Resize)
            follow();
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintFocusRing(p, QRectF(rect()), ViewEnvironment::of(this));
    }

private:
    void follow() {
        setGeometry(area_->viewport()->geometry());
        setVisible(area_->hasFocus());
        raise();
    }
    QScrollArea* area_;
};

// A key that scrolls `area` (one its focused control did not use): the
// page scrolls, and the keyboard never stays on a control scrolled out of
// sight. It goes on at the first control now in view, or, where none is
// (a page of readings under its profile chip), at the page itself, ringed
// along its edge, where the next keys go on scrolling. True when handled.
bool scrollKeepingTheFocusInSight(QScrollArea* area, const QKeyEvent* key) {
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (key->key()) {
    case Qt::Key_Up: action = QAbstractSlider::SliderSingleStepSub; break;
    case Qt::Key_Down: action = QAbstractSlider::SliderSingleStepAdd; break;
    case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
    case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
    default: return false;
    }
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !area->widget() || !area->widget()->isAncestorOf(focused)) return false;
    area->verticalScrollBar()->triggerAction(action);
    if (wholeInView(area, focused)) return true;
    for (QWidget* stop : tabChain(area->window()))
        if (area->widget()->isAncestorOf(stop) && wholeInView(area, stop)) {
            stop->setFocus(Qt::OtherFocusReason);
            return true;
        }
    PageFocusRing::ensure(area);
    area->setFocus(Qt::OtherFocusReason);
    return true;
}

class KeyboardFollower final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (auto* area = qobject_cast<QScrollArea*>(watched); area && followingRoot(area) &&
                                                                  scrollKeepingTheFocusInSight(area, key))
                return true;
            const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
            if (!tab || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) break;
            if (auto* w = qobject_cast<QWidget*>(watched))
                if (QWidget* root = followingRoot(w)) orderTabStopsByLayout(root);
            break;
        }
        case QEvent::FocusIn: {
            // A click lands where the user looks already; a window coming
            // forward or a closed popup gives back a focus the user left.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason ||
                reason == Qt::PopupFocusReason)
                break;
            if (auto* w = qobject_cast<QWidget*>(watched); w && followingRoot(w)) scrollIntoView(w);
            break;
        }
        case QEvent::Show:
            if (auto* w = qobject_cast<QWidget*>(watched); w && w->property(followsKeyboardProperty).toBool())
                orderTabStopsByLayout(w);
            break;
        default: break;
        }
        return false;
    }
};

}  // namespace

void followKeyboard(QWidget* root) {
    root->setProperty(followsKeyboardProperty, true);
    static QPointer<KeyboardFollower> follower;
    if (!follower && QCoreApplication::instance()) {
        follower = new KeyboardFollower(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(follower);
    }
    orderTabStopsByLayout(root);
}

void scrollIntoView(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
        auto* scroll = qobject_cast<QScrollArea*>(p);
        if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(w)) continue;
        // The whole control, with room for the ring drawn around it (a text
        // field would show only its cursor); its top where it is taller.
        const QRect r(w->mapTo(scroll->widget(), QPoint(0, 0)), w->size());
        const QSize view = scroll->viewport()->size();
        constexpr int ring = 6;
        const int x = r.center().x(), xMargin = std::min(r.width() / 2 + ring, view.width() / 2);
        if (r.height() + 2 * ring > view.height())
            scroll->ensureVisible(x, r.top(), xMargin, ring);
        else
            scroll->ensureVisible(x, r.center().y(), xMargin, r.height() / 2 + ring);
    }
}

void focusWhenLaidOut(QWidget* w, Qt::FocusReason reason) {
    QMetaObject::invokeMethod(
        w,
        [w, reason] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (!w->isVisible() || !w->isEnabled()) return;
            w->setFocus(reason);
            if (auto* field = qobject_cast<QLineEdit*>(w)) field->selectAll();
            scrollIntoView(w);
        },
        Qt::QueuedConnection);
}

void popUpMenu(QMenu* menu, QWidget* anchor) {
    scrollIntoView(anchor);
    const QWidget* window = anchor->window();
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QSize size = menu->sizeHint();
    int y = at.bottom() + 1;
    if (y + size.height() > area.bottom() + 1 && at.top() - size.height() >= area.top()) y = at.top() - size.height();
    // A menu taller than the window starts at its top.
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    const int x = std::clamp(at.left(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    menu->popup(QPoint(x, y));
    // Opened from the keyboard, it opens on its first item, as a menu opened
    // by a key does: the first Return chooses, not only highlights.
    if (!showsKeyboardFocus(anchor)) return;
    for (QAction* action : menu->actions())
        if (action->isVisible() && action->isEnabled() && !action->isSeparator()) {
            menu->setActiveAction(action);
            break;
        }
}

void fillInBands(QPainter& p, const QRect& area, const QColor& color) {
    // Rows in the painter's coordinates: a band stays under 64 device rows
    // at any scale. Neighbouring bands share their edge, which an aliased
    // fill rounds the same way for both: no row is left out or blended twice.
    const int band = std::max(1, static_cast<int>(64 / pixelRatio(p)));
    for (int top = area.top(); top <= area.bottom(); top += band)
        p.fillRect(QRect(area.left(), top, area.width(), std::min(band, area.bottom() + 1 - top)), color);
}

double pixelRatio(QPainter& p) {
    double ratio = p.device()->devicePixelRatioF();
    if (QPaintEngine* engine = p.paintEngine())
        if (QPaintDevice* device = engine->paintDevice()) ratio = std::max(ratio, device->devicePixelRatioF());
    const QTransform t = p.deviceTransform();
    ratio = std::max(ratio, std::sqrt(t.m11() * t.m11() + t.m12() * t.m12()));
    return std::max(ratio, 1.0);
}

QColor placeholderColor(const ViewEnvironment& env) {
    QColor c = foreground(FanDesign::ForegroundLevel::primary, env);
    c.setAlphaF(env.dark ? 0.16f : 0.12f);
    return c;
}

namespace {
void emptyLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* inner = item->layout()) emptyLayout(inner);
        delete item;
    }
}
}  // namespace

void clearLayout(QWidget* owner) {
    if (QLayout* old = owner->layout()) {
        emptyLayout(old);
        delete old;
    }
}

QWidget* hbox(std::initializer_list<QWidget*> children, QBoxLayout** out) {
    auto* box = new QWidget;
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : children) {
        if (w)
            line->addWidget(w);
        else
            line->addStretch(1);
    }
    if (out) *out = line;
    return box;
}

void showChecked(QAbstractButton* toggle, bool on) {
    const QSignalBlocker blocker(toggle);
    toggle->setChecked(on);
}

namespace {

constexpr auto waitName = "zelWaitsForRefresh";

// A control a refresh made wait: its reason as its accessible description
// (its own given back when it is usable again), and, while the keyboard is
// on it, the hold that keeps it enabled.
class Wait final : public QObject {
public:
    explicit Wait(QWidget* control) : QObject(control), control_(control) {
        setObjectName(QLatin1String(waitName));
        description_ = control->accessibleDescription();
    }
    static Wait* of(const QWidget* control) {
        return static_cast<Wait*>(control->findChild<QObject*>(QLatin1String(waitName), Qt::FindDirectChildrenOnly));
    }
    bool held() const { return held_; }
    void setReason(const QString& reason) {
        reason_ = reason;
        const QString description = reason.isEmpty() ? description_ : reason;
        if (control_->accessibleDescription() != description) control_->setAccessibleDescription(description);
    }
    void hold() {
        held_ = true;
        control_->installEventFilter(this);
    }
    void say() const {
        if (reason_.isEmpty()) return;
        QToolTip::showText(control_->mapToGlobal(QPoint(0, control_->height())), reason_, control_);
    }
    // The control disabled (the keyboard is elsewhere), still waiting.
    void disable() {
        if (held_) control_->removeEventFilter(this);
        held_ = false;
        control_->setEnabled(false);
    }
    // The control usable again: its description given back.
    void end() {
        if (held_) control_->removeEventFilter(this);
        if (control_->accessibleDescription() != description_) control_->setAccessibleDescription(description_);
        setObjectName(QString());
        deleteLater();
        control_->setEnabled(true);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                say();
                return true;
            case QEvent::MouseButtonRelease:
            case QEvent::Wheel:
                return true;
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                const auto* key = static_cast<QKeyEvent*>(e);
                const bool leaves = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
                                    key->key() == Qt::Key_Escape ||
                                    (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
                if (leaves) return false;
                if (e->type() == QEvent::KeyPress && !key->isAutoRepeat()) say();
                return true;
            }
            case QEvent::FocusOut:
                // Once the window's focus is elsewhere (not only the window
                // left), the control is disabled as the refresh asked.
                QTimer::singleShot(0, this, [this] {
                    if (held_ && control_->window()->focusWidget() != control_) disable();
                });
                return false;
            default: return false;
        }
    }

private:
    QWidget* control_;
    QString reason_;
    QString description_;
    bool held_ = false;
};

}  // namespace

void setEnabledKeepingFocus(QWidget* control, bool enabled, const QString& reason) {
    Wait* wait = Wait::of(control);
    if (enabled) {
        if (wait) wait->end();
        else control->setEnabled(true);
        return;
    }
    if (!wait) wait = new Wait(control);
    wait->setReason(reason);
    if (wait->held()) return;
    if (control->isEnabled() && control->window()->focusWidget() == control) wait->hold();
    else control->setEnabled(false);
}

bool refusedWhileHeld(QWidget* control) {
    const Wait* wait = Wait::of(control);
    if (!wait || !wait->held()) return false;
    wait->say();
    return true;
}

void joinEnvironment(QWidget* root) {
    std::vector<QWidget*> all{root};
    for (QWidget* child : root->findChildren<QWidget*>()) all.push_back(child);
    for (QWidget* w : all)
        if (auto* aware = dynamic_cast<EnvironmentAware*>(w)) aware->environmentChanged();
}

void adoptEnvironment(QWidget* root) {
    joinEnvironment(root);
    root->updateGeometry();
    for (QWidget* child : root->findChildren<QWidget*>()) child->updateGeometry();
}

void ClickArea::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
}

// The rounded, lightly filled and outlined face the kit's fields share.
void paintFieldFace(QPainter& p, const QRectF& rect, const ViewEnvironment& env, bool focused, bool enabled) {
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = foreground(FanDesign::ForegroundLevel::quaternary, env);
    fill.setAlphaF(fill.alphaF() * (enabled ? 0.55f : 0.3f));
    const double radius = 7;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(rect, radius, radius);
    QColor line = foreground(env.increasedContrast ? FanDesign::ForegroundLevel::secondary : FanDesign::ForegroundLevel::tertiary, env);
    line.setAlphaF(line.alphaF() * (env.dark ? 0.9f : 0.6f));
    p.setPen(focused ? focusRingPen(env) : QPen(line, 1));
    p.setBrush(Qt::NoBrush);
    const double inset = focused ? 1 : 0.5;
    p.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
}

QPen focusRingPen(const ViewEnvironment& env) {
    return QPen(resolve(FanDesign::accentPalette(), env), focusRingWidth);
}

void paintFocusRing(QPainter& p, const QRectF& rect, const ViewEnvironment& env, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(focusRingPen(env));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    p.restore();
}

QPen focusRingOnAccentPen(const ViewEnvironment& env) {
    return QPen(resolve(FanDesign::onAccentPalette(), env), focusRingWidth);
}

double fieldHeight(const ViewEnvironment& env) {
    return std::max(28.0, QFontMetricsF(fanFont(TextStyle::body, env)).height() + 12);
}


}  // namespace zel

#include "ZelApp/Views/Settings/SettingsTabPage.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/Settings/MenuBarIndicatorRow.h"
#include "ZelApp/Views/Settings/Model/SettingsTabsModel.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

namespace settingsTab {

int scaledWidth(double base, const QWidget* widget) {
    return static_cast<int>(std::lround(scaled(base, TextStyle::body, ViewEnvironment::of(widget).textSize)));
}

ColorRole greenRole() {
    return [](const ViewEnvironment& env) { return toQColor(FanDesign::systemGreen(env.appearance())); };
}
ColorRole orangeRole() {
    return [](const ViewEnvironment& env) { return toQColor(FanDesign::systemOrange(env.appearance())); };
}

TextView* secondaryText(const QString& text, TextStyle style) {
    auto* view = formNote({}, style);
    view->setText(text);
    view->setLineLimit(0);
    return view;
}

FormToggle* boundToggle(const QString& title, SettingsStore& settings, const QString& key, bool fallback,
                        std::vector<std::function<void()>>& shows, std::function<void()> after) {
    auto* toggle = new FormToggle(title);
    shows.push_back(bindToggle(toggle, storedBinding<bool>(settings, key, fallback)));
    if (after) QObject::connect(toggle, &QAbstractButton::toggled, toggle, [after](bool) { after(); });
    return toggle;
}

}  // namespace settingsTab

using namespace settingsTab;

// ------------------------------------------------------------ SettingsTabPage

SettingsTabPage::SettingsTabPage(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // Rows that cannot shrink further at the largest text sizes scroll
    // sideways rather than being cut off.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The bar's room is always kept, so every tab's content has one width
    // and the switches do not move sideways from tab to tab.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    content_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(20, 20, 20, 20);
    column_->setSpacing(6);
    setWidget(content_);
    content_->setAutoFillBackground(false);
}

QSize SettingsTabPage::sizeHint() const {
    const QSize inner = content_->sizeHint();
    return {inner.width(), inner.height() + 2 * frameWidth()};
}

void SettingsTabPage::invalidateLayouts() {
    // A widget's own update clears what its parent's layout remembers of it.
    for (QWidget* child : content_->findChildren<QWidget*>()) child->updateGeometry();
    for (QLayout* layout : content_->findChildren<QLayout*>()) layout->invalidate();
    if (content_->layout()) content_->layout()->invalidate();
}

int SettingsTabPage::heightForWidth(int width) const {
    const int inner = width - 2 * frameWidth();
    const int content = content_->layout()->hasHeightForWidth() ? content_->layout()->totalHeightForWidth(inner)
                                                                 : content_->sizeHint().height();
    return content + 2 * frameWidth();
}

FormSection* SettingsTabPage::addSection(const QString& header) {
    if (column_->count() > 0) column_->addSpacing(12);
    auto* section = new FormSection(header);
    // Unaligned, so rows whose texts wrap get the height they need for the
    // card's width rather than the one of their natural width.
    section->rows()->setAlignment(Qt::Alignment());
    column_->addWidget(section);
    return section;
}

TextView* SettingsTabPage::addFooter(const QString& text) {
    auto* footer = secondaryText(text, TextStyle::footnote);
    footer->setContentsMargins(4, 0, 4, 0);
    column_->addWidget(footer);
    return footer;
}


}  // namespace zel

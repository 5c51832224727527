#include "ZelApp/Views/Settings/MenuBarIndicatorRow.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "FanUI/Core/ViewRules.h"
#include "FanUI/Views/Kit.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

int scaledWidth(double base, TextStyle style, const ViewEnvironment& env) {
    return static_cast<int>(std::lround(scaled(base, style, env.textSize)));
}


}  // namespace

// ------------------------------------------------------- MenuBarIndicatorRow

MenuBarIndicatorRow::MenuBarIndicatorRow(Binding<MenuBarIndicator> indicator, std::function<void()> remove,
                                         Sources sources, QWidget* parent)
    : QWidget(parent), indicator_(std::move(indicator)), removeAction_(std::move(remove)),
      sources_(std::move(sources)), type_(new FanPopUpButton(this)), source_(new FanPopUpButton(this)),
      enabled_(new FormToggle({}, this)), remove_(new FanIconButton("minus.circle", FanDesign::criticalPalette(), this)),
      row_(new AdaptiveRowLayout(this)) {
    row_->setSpacing(8);
    type_->addItem(QStringLiteral("Temperature"));
    type_->addItem(QStringLiteral("Fan speed"));
    type_->setAccessibleName(QStringLiteral("Indicator type"));
    source_->setAccessibleName(QStringLiteral("Indicator source"));
    remove_->setAccessibleName(QStringLiteral("Remove indicator"));
    remove_->setToolTip(QStringLiteral("Remove this indicator"));
    // Side by side while the row fits; else the source picker on a line of
    // its own under the type, the remove button and the switch staying at
    // the trailing edge of the first line, the switch last, as in every row.
    row_->addWidget(type_, AdaptiveRowLayout::Give::fixed, 0);
    row_->addStretch(0);
    row_->addWidget(source_, AdaptiveRowLayout::Give::fixed, 1);
    row_->addWidget(remove_, AdaptiveRowLayout::Give::fixed, 0);
    row_->addWidget(enabled_, AdaptiveRowLayout::Give::fixed, 0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    // Choosing a type, also the one already shown, starts over at that
    // type's default source.
    connect(type_, &QComboBox::activated, this, [this](int i) {
        if (i < 0 || i >= static_cast<int>(MenuBarIndicator::allKinds.size())) return;
        auto value = indicator_.get();
        value.kind = MenuBarIndicator::allKinds[static_cast<std::size_t>(i)];
        value.source = std::string(MenuBarIndicator::defaultSource(value.kind));
        indicator_.set(value);
        refresh();
    });
    connect(source_, &QComboBox::activated, this, [this](int i) {
        auto value = indicator_.get();
        value.source = source_->itemData(i).toString().toStdString();
        indicator_.set(value);
        refresh();
    });
    connect(enabled_, &QAbstractButton::toggled, this, [this](bool on) {
        auto value = indicator_.get();
        value.isEnabled = on;
        indicator_.set(value);
        refresh();
    });
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        if (removeAction_) removeAction_();
    });
    refresh();
    environmentChanged();
}

void MenuBarIndicatorRow::setHandle(QWidget* handle) {
    row_->insertWidget(0, handle, AdaptiveRowLayout::Give::fixed, 0);
    row_->setGroupIndent(1, handle->sizeHint().width() + row_->spacing());
}

bool MenuBarIndicatorRow::isStacked() const { return row_->isStacked(); }

void MenuBarIndicatorRow::refresh() {
    const auto value = indicator_.get();
    if (!type_->isOpen()) {
        const QSignalBlocker blocker(type_);
        type_->setCurrentIndex(value.kind == MenuBarIndicator::Kind::temperature ? 0 : 1);
    }
    if (!source_->isOpen()) {
        const QSignalBlocker blocker(source_);
        const auto sources = sources_ ? sources_(value.kind) : std::vector<MenuBarIndicatorSource>{};
        const bool known = std::any_of(sources.begin(), sources.end(),
                                       [&](const MenuBarIndicatorSource& s) { return s.id == value.source; });
        source_->clear();
        // A source that went away stays selected, by name of its absence,
        // until the user picks another.
        if (!known) source_->addItem(QString::fromLatin1(unavailableSource), QString::fromStdString(value.source));
        for (const auto& s : sources) source_->addItem(QString::fromStdString(s.title), QString::fromStdString(s.id));
        source_->setCurrentIndex(source_->findData(QString::fromStdString(value.source)));
    }
    source_->setEnabled(value.isEnabled);
    {
        const QSignalBlocker blocker(enabled_);
        enabled_->setChecked(value.isEnabled);
    }
    enabled_->setAccessibleName(value.kind == MenuBarIndicator::Kind::temperature
                                    ? QStringLiteral("Show temperature indicator")
                                    : QStringLiteral("Show fan speed indicator"));
}

void MenuBarIndicatorRow::environmentChanged() {
    const ViewEnvironment env = ViewEnvironment::of(this);
    // The type picker is as wide as its longer option.
    type_->setFixedWidth(type_->sizeHint().width());
    source_->setFixedWidth(sourceColumnWidth(env));
    remove_->setFixedWidth(removeSlotWidth(env));
}

int MenuBarIndicatorRow::sourceColumnWidth(const ViewEnvironment& env) {
    // Growing with the text, but never so wide that a line of its own under
    // the title cannot hold it in the window.
    return std::min(scaledWidth(190, TextStyle::body, env), 320);
}
int MenuBarIndicatorRow::removeSlotWidth(const ViewEnvironment& env) {
    return std::max(scaledWidth(20, TextStyle::body, env), FanIconButton::side(env));
}

}  // namespace zel

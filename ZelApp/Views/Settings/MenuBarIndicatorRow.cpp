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
#include "FanUI/Views/Widgets.h"

namespace zel {

using FanDesign::ForegroundLevel;

namespace {

int scaledWidth(double base, TextStyle style, const ViewEnvironment& env) {
    return static_cast<int>(std::lround(scaled(base, style, env.textSize)));
}

// A list the user has open keeps its rows while the store refreshes.
bool isOpen(const QComboBox* box) { return box->view() && box->view()->isVisible(); }

}  // namespace

// ------------------------------------------------------- MenuBarIndicatorRow

MenuBarIndicatorRow::MenuBarIndicatorRow(Binding<MenuBarIndicator> indicator, std::function<void()> remove,
                                         Sources sources, QWidget* parent)
    : QWidget(parent), indicator_(std::move(indicator)), removeAction_(std::move(remove)),
      sources_(std::move(sources)), type_(new QComboBox(this)), source_(new QComboBox(this)),
      enabled_(new QCheckBox(this)), remove_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    type_->addItem(QStringLiteral("Temperature"));
    type_->addItem(QStringLiteral("Fan speed"));
    type_->setAccessibleName(QStringLiteral("Indicator type"));
    source_->setAccessibleName(QStringLiteral("Indicator source"));
    remove_->setAutoRaise(true);
    remove_->setAccessibleName(QStringLiteral("Remove indicator"));
    remove_->setToolTip(QStringLiteral("Remove this indicator"));
    row->addWidget(type_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(source_, 0, Qt::AlignVCenter);
    row->addWidget(enabled_, 0, Qt::AlignVCenter);
    row->addWidget(remove_, 0, Qt::AlignVCenter);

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
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) {
        auto value = indicator_.get();
        value.isEnabled = on;
        indicator_.set(value);
        refresh();
    });
    connect(remove_, &QToolButton::clicked, this, [this] {
        if (removeAction_) removeAction_();
    });
    refresh();
    environmentChanged();
}

void MenuBarIndicatorRow::refresh() {
    const auto value = indicator_.get();
    if (!isOpen(type_)) {
        const QSignalBlocker blocker(type_);
        type_->setCurrentIndex(value.kind == MenuBarIndicator::Kind::temperature ? 0 : 1);
    }
    if (!isOpen(source_)) {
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
    type_->setFixedWidth(scaledWidth(130, TextStyle::body, env));
    source_->setFixedWidth(scaledWidth(200, TextStyle::body, env));
    const int side = static_cast<int>(SymbolCatalog::sideFor(fanFont(TextStyle::body, env)));
    remove_->setIcon(QIcon(SymbolCatalog::pixmap("minus.circle", side, foreground(ForegroundLevel::secondary, env),
                                                 devicePixelRatioF())));
    remove_->setIconSize(QSize(side, side));
    remove_->setFixedWidth(std::max(scaledWidth(20, TextStyle::body, env), side + 4));
}

}  // namespace zel

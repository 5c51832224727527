/*
 * Builds margin-free box layouts and reflows cards into a grid of equal-stretch columns sized to
 * the available width.
 */
#include "FanUI/Views/Layouts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace zel {

QVBoxLayout* columnLayout(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* rowLayout(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

bool reflowCardGrid(QGridLayout* grid, const std::vector<QWidget*>& cards, int width, int columnMinimum, int spacing,
                    bool atMostCards, int& columns) {
    // A width below one column counts as one column, so `fit` is at least 1.
    const int available = std::max(width, columnMinimum);
    // n columns need n*min + (n-1)*spacing, so adding one spacing to each side gives n; e.g. width
    // 700, min 220, spacing 12: 712 / 232 = 3.
    const int fit = std::max(1, (available + spacing) / (columnMinimum + spacing));
    // With no cards the clamp still yields one column.
    const int wanted = atMostCards ? std::clamp(static_cast<int>(cards.size()), 1, fit) : fit;
    // An unchanged count leaves every card where it is.
    if (wanted == columns) return false;
    columns = wanted;
    for (auto* card : cards) grid->removeWidget(card);
    // Old columns lose their minimum width and stretch, so columns past the new count do not keep
    // taking space.
    for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnMinimumWidth(c, 0);
    for (int c = 0; c < grid->columnCount(); ++c) grid->setColumnStretch(c, 0);
    for (size_t i = 0; i < cards.size(); ++i)
        grid->addWidget(cards[i], static_cast<int>(i) / wanted, static_cast<int>(i) % wanted);
    for (int c = 0; c < wanted; ++c) grid->setColumnStretch(c, 1);
    return true;
}

}  // namespace zel

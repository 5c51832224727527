#pragma once

#include <vector>

class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

// How the views stack and flow their pieces.
namespace zel {

// A column or a row without margins, its items `spacing` apart; the
// owner's layout when there is one.
QVBoxLayout* columnLayout(QWidget* owner, int spacing);
QHBoxLayout* rowLayout(QWidget* owner, int spacing);

// Cards in equal columns, as many as `width` holds at `columnMinimum` each
// with `spacing` between them (at least one; with `atMostCards`, no more
// than there are cards, so a short row spans the page). `columns` is the
// count laid out: while it stays, nothing moves. Returns whether it changed.
bool reflowCardGrid(QGridLayout* grid, const std::vector<QWidget*>& cards, int width, int columnMinimum, int spacing,
                    bool atMostCards, int& columns);
template <class Card>
bool reflowCardGrid(QGridLayout* grid, const std::vector<Card*>& cards, int width, int columnMinimum, int spacing,
                    bool atMostCards, int& columns) {
    return reflowCardGrid(grid, std::vector<QWidget*>(cards.begin(), cards.end()), width, columnMinimum, spacing,
                          atMostCards, columns);
}

}  // namespace zel

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZelApp/Views/MenuBar/Model/MenuBarIndicator.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarSnapshot.h"
#include "ZelApp/Views/Settings/SettingsTabPage.h"

class QMenu;

namespace zel {

class MenuBarIndicatorRow;
class MenuBarReadoutView;
class IndicatorDragHandle;

// "Menu Bar": the live readout, the layout, the readings with their sources,
// the extra indicators and their order (dragged by a handle, or moved up and
// down by assistive technologies), and the units.
class MenuBarSettings : public SettingsTabPage {
    Q_OBJECT
public:
    using Snapshot = std::function<MenuBarSnapshot()>;
    MenuBarSettings(SettingsStore& settings, Snapshot snapshot, std::function<bool()> updateAvailable = {},
                    QWidget* parent = nullptr);
    ~MenuBarSettings() override;
    // Reads the live model and the stored settings again.
    void refresh();

    // The reorderable rows' ids, top to bottom.
    std::vector<std::string> rowIDs() const;
    QWidget* row(const std::string& id) const;
    IndicatorDragHandle* handle(const std::string& id) const;
    // Swaps the row with its neighbour above (-1) or below (+1).
    void moveIndicator(const std::string& id, int offset);
    // The handle's drag, in the rows' list coordinates: its translation so
    // far, then where it ended.
    void dragChanged(const std::string& id, QPointF translation, std::optional<QPointF> location = std::nullopt);
    void dragEnded(const std::string& id, QPointF location);
    const std::optional<std::string>& draggingIndicator() const { return dragging_; }
    QWidget* dragLabel() const { return dragLabel_; }
    // The line between rows where a drop at the pointer would put the row.
    QWidget* insertionLine() const { return insertionLine_; }
    QWidget* indicatorList() const { return list_; }

    MenuBarReadoutView* preview() const { return preview_; }
    QAbstractButton* twoRowsButton() const { return twoRows_; }
    TextView* twoRowsFooter() const { return twoRowsFooter_; }
    QAbstractButton* addButton() const { return add_; }
    QMenu* addMenu() const { return addMenu_; }
    FormToggle* logoToggle() const { return logo_; }
    FormToggle* unitsToggle() const { return units_; }
    TextView* logoNote() const { return logoNote_; }
    // The controls of a built-in reading row.
    FanPopUpButton* sourcePicker(const std::string& id) const;
    FormToggle* readingToggle(const std::string& id) const;

    void environmentChanged() override;

protected:
    void hideEvent(QHideEvent* event) override;
    // The floating label follows its row as the layout places it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row;
    std::vector<MenuBarIndicator> extras() const;
    std::vector<std::string> indicatorIDs() const;
    void rebuildRows(const std::vector<std::string>& ordered);
    void refreshRows();
    void showDrag();
    void showInsertion(const Row& dragged);
    void alignColumns();

    SettingsStore& settings_;
    Snapshot snapshot_;
    std::vector<std::function<void()>> shows_;
    std::function<bool()> updateAvailable_;
    MenuBarSnapshot model_;
    MenuBarReadoutView* preview_;
    FanSegmentedControl* layout_;
    QAbstractButton* singleRow_;
    QAbstractButton* twoRows_;
    TextView* twoRowsFooter_;
    FanIconButton* add_;
    QMenu* addMenu_;
    FormToggle* logo_;
    QWidget* logoRow_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    std::vector<std::unique_ptr<Row>> rows_;
    FormToggle* units_;
    TextView* logoNote_;
    QWidget* dragLabel_;
    TextView* dragText_;
    std::optional<std::string> dragging_;
    QPointF dragTranslation_;
    std::optional<QPointF> dragLocation_;
    QWidget* insertionLine_;
};

// The handle of one reorderable row: drags it, moves it with Alt+Up and
// Alt+Down while it has the keyboard, and offers "Move up" and "Move down"
// to assistive technologies.
class IndicatorDragHandle : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    IndicatorDragHandle(MenuBarSettings& tab, std::string id, QWidget* parent = nullptr);
    const std::string& id() const { return id_; }
    MenuBarSettings& tab() const { return tab_; }
    QSize sizeHint() const override;
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointF inList(QPointF local) const;
    MenuBarSettings& tab_;
    std::string id_;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

}  // namespace zel

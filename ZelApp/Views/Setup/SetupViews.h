#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Core/Store/StoreValues.h"
#include "ZelApp/Views/Setup/Model/SetupModel.h"

class QAbstractButton;
class QBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace zel {

// Three capsules that fill up to the current step.
class SetupProgress : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    explicit SetupProgress(QWidget* parent = nullptr);
    void setFilled(int filled);
    int filled() const { return filled_; }
    QSize sizeHint() const override { return {120, 4}; }
    void environmentChanged() override { update(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int filled_ = 1;
};

// The first-run setup: header, progress, the step's page and the footer,
// drawn from the setup model and refreshed in place whenever the model or
// the store changes.
class SetupView : public QWidget, public EnvironmentAware {
    Q_OBJECT
public:
    // Without a model (the gallery) it shows what it is given.
    SetupView(SetupModel* model, Store* store, QWidget* parent = nullptr);
    ~SetupView() override;

    // Reads the model again.
    void refresh();
    // Widgets whose kind is unchanged are updated in place.
    void showPage(const SetupPage& page);
    // The height that shows the whole step at `width` without scrolling:
    // what the view's own layout asks for, measured afresh.
    int fittingHeight(int width) const;
    // After each refresh, for the sheet's size.
    std::function<void()> pageShown;
    void environmentChanged() override;

    const SetupPage& shown() const { return shown_; }
    FanButton* primaryButton() const { return primary_; }
    QPushButton* backButton() const { return back_; }
    SetupProgress* progress() const { return progress_; }
    TextView* counterText() const { return counter_; }
    // The content's button titled `title`, or null.
    QAbstractButton* contentButton(const QString& title) const;
    FormToggle* alertsToggle() const;

private:
    struct Row {
        SetupItem::Kind kind;
        size_t buttonCount = 0;
        QWidget* root = nullptr;
        SymbolView* symbol = nullptr;
        TextView* text = nullptr;
        FormToggle* toggle = nullptr;
        CommandField* command = nullptr;
        std::vector<QAbstractButton*> buttons;
    };
    Row makeRow(const SetupItem& item, size_t index);
    void updateRow(Row& row, const SetupItem& item, const QString& waiting);
    void act(size_t item, size_t button);
    void scheduleRefresh();
    void enterStep();
    // The new step at its top and where the keyboard goes on in it.
    void placeStepStart(bool ring);

    SetupModel* model_;
    bool enteredStep_ = false;
    SetupPage shown_;
    bool refreshQueued_ = false;
    bool fitQueued_ = false;
    StoreSubscription subscription_;
    QWidget* headerRow_;
    QWidget* page_;
    QWidget* footer_;
    TextView* header_;
    TextView* counter_;
    SetupProgress* progress_;
    SymbolView* symbol_;
    TextView* title_;
    TextView* description_;
    FanCard* card_;
    std::vector<Row> rows_;
    QWidget* errorRow_;
    TextView* errorText_;
    QPushButton* back_;
    FanButton* primary_;
};

// The setup's frame, the same at every step.
inline constexpr int setupWidth = 550;
inline constexpr int setupHeight = 580;

// The setup as a sheet of the dashboard window, of the setup's size at every
// step (less tall only where the window has less room under its toolbar); a
// step with more to show scrolls inside.
class SetupSheet : public FanSheet {
    Q_OBJECT
public:
    SetupSheet(Store& store, SetupServices& services, QWidget* window);
    ~SetupSheet() override;
    void environmentChanged() override;
    SetupModel& model() { return *model_; }
    SetupView* view() const { return view_; }

private:
    std::unique_ptr<SetupModel> model_;
    SetupView* view_;
};

// Shows the setup over the dashboard window while the store asks for it:
// as the window opens, or at once when it is open; a request while the
// window is closed opens it. However the sheet goes away it stores
// "setupDeferred", and it clears the store's request. Lives as a child of
// the window.
class SetupSheetPresenter : public QObject {
    Q_OBJECT
public:
    SetupSheetPresenter(Store& store, QWidget* window, std::shared_ptr<SetupServices> services,
                        std::function<void()> openWindow);
    ~SetupSheetPresenter() override;
    SetupSheet* sheet() const { return sheet_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();
    void sheetGone();

    Store& store_;
    QWidget* window_;
    std::shared_ptr<SetupServices> services_;
    std::function<void()> openWindow_;
    QPointer<SetupSheet> sheet_;
    // The other sheet the setup waits for.
    QPointer<FanSheet> waitingFor_;
    StoreSubscription subscription_;
};

}  // namespace zel

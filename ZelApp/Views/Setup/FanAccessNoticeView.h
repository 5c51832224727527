#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

#include "ZelApp/Core/Store/StoreValues.h"
#include "ZelApp/Views/Setup/Model/SetupModel.h"

class QAbstractButton;
class QBoxLayout;
class QWidget;

namespace zel {

class FanCard;
class TextView;

// The fan access notice: up to three rows that join the stack they are put
// in (no container of their own), kept current from the store. With a
// `slot`, the slot is shown only while the notice shows something.
class FanAccessNoticeView : public QObject {
    Q_OBJECT
public:
    // `store` may be null (the gallery sets the facts itself).
    FanAccessNoticeView(QBoxLayout* stack, int index, Store* store, std::function<void()> setUp,
                        QWidget* slot = nullptr);
    ~FanAccessNoticeView() override;

    void setFacts(const FanAccessFacts& facts);
    // Also before a window that holds the notice is laid out to open: a
    // notice out of sight skips the store's changes and catches up as it
    // shows.
    void refresh();
    std::vector<FanAccessItem> shownItems() const;
    QWidget* recoveryRow() const { return recovery_; }
    FanCard* monitoringCard() const { return card_; }
    QAbstractButton* setUpButton() const { return setUp_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The widget whose showing shows the notice (the slot hides itself
    // while the notice is empty); null until it has one.
    QWidget* host() const;

    Store* store_;
    QPointer<QWidget> slot_;
    QPointer<QWidget> stackHost_;
    QPointer<QWidget> watchedHost_;
    bool stale_ = false;
    QWidget* recovery_;
    QWidget* limits_;
    FanCard* card_;
    QAbstractButton* setUp_;
    TextView* monitoringDetail_;
    std::vector<FanAccessItem> items_;
    bool refreshQueued_ = false;
    StoreSubscription subscription_;
};

// The notice in an empty slot whose layout is the stack it joins, with
// "Set Up…" asking the store for the setup, then bringing the application
// and the dashboard forward.
FanAccessNoticeView* installFanAccessNotice(QWidget* slot, Store& store, std::function<void()> activate,
                                            std::function<void()> openDashboard);
// The same in a stack of another view (the menu-bar panel), at `index`.
FanAccessNoticeView* installFanAccessNotice(QBoxLayout* stack, int index, Store& store,
                                            std::function<void()> activate, std::function<void()> openDashboard);

}  // namespace zel

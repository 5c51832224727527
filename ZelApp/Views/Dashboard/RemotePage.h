#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QProgressBar>

#include "FanUI/Views/Kit.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "Platform/Runtime/Executor.h"
#include "ZelApp/Views/Dashboard/Model/RemotePageModel.h"

class QBoxLayout;

class QTimer;
class QVBoxLayout;

namespace zel {

class MacRemoteAgent;
class Store;

// The QR code of `link` (UTF-8 bytes, error correction M), one pixel per
// module and no margin; a null image when it cannot be made.
QImage remoteQRImage(const std::string& link);

// What the user does on the Remote page, carried out by its owner.
struct RemotePageActions {
    std::function<void()> beginPairing;
    std::function<void()> confirmPairing;
    std::function<void()> declinePairing;
    std::function<void(bool)> setEnabled;
    // Asks first; unpairs only when the user confirms.
    std::function<void()> confirmUnpair;
    std::function<void()> showSetup;
    std::function<void(const std::string&)> openURL;
    std::function<void(const std::string&)> copyLink;
};

// Text the user can select and copy, in a text style and colour that follow
// the environment.
class SelectableText : public QLabel, public EnvironmentAware {
    Q_OBJECT
public:
    SelectableText(TextStyle style, ColorRole color, QWidget* parent = nullptr);
    void setColor(ColorRole color);
    void environmentChanged() override;

private:
    TextStyle style_;
    ColorRole color_;
};

// The pairing code drawn with hard module edges on a white rounded card.
class RemoteQRView : public QWidget {
    Q_OBJECT
public:
    explicit RemoteQRView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    QSize sizeHint() const override { return {170, 170}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;
};

// One checklist row: status symbol, title and detail, and "Set Up" for the
// helper's row when the helper needs attention.
class RemoteReadinessRow : public QWidget {
    Q_OBJECT
public:
    explicit RemoteReadinessRow(QWidget* parent = nullptr);
    void setRow(const RemotePageModel::Row& row);

Q_SIGNALS:
    void setUpRequested();

private:
    SymbolView* symbol_;
    TextView* title_;
    TextView* detail_;
    FanButton* setUp_;
};

// The dashboard's Remote page: readiness, pairing, the account to approve,
// the switch and unpairing. Draws a page model and forwards the user's
// actions; refreshed in place.
class RemotePage : public QWidget {
    Q_OBJECT
public:
    explicit RemotePage(RemotePageActions actions, QWidget* parent = nullptr);
    ~RemotePage() override;
    void setActions(RemotePageActions actions) { actions_ = std::move(actions); }
    void setModel(const RemotePageModel& model);
    const RemotePageModel& model() const { return model_; }
    // Where the page reads its model from; refresh() reads it again.
    void setSource(std::function<RemotePageModel()> source);
    void refresh();
    // Called as the page goes away (the clipboard guard ends with it).
    void setOnDestroy(std::function<void()> done) { onDestroy_ = std::move(done); }

    TextView* titleText() const { return title_; }
    FormToggle* enableSwitch() const { return switch_; }
    QAbstractButton* nextActionButton() const;
    QWidget* accountBlock() const { return account_; }
    SelectableText* accountText() const { return accountName_; }
    QAbstractButton* confirmButton() const { return confirm_; }
    QWidget* pairingBlock() const { return pairing_; }
    RemoteQRView* qrView() const { return qr_; }
    TextView* expiryText() const { return expiry_; }
    QAbstractButton* copyButton() const { return copy_; }
    QWidget* noticeRow() const { return noticeRow_; }
    QWidget* pairedFooter() const { return pairedFooter_; }
    QAbstractButton* unpairButton() const { return unpair_; }

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void arrangeLinks();
    RemotePageActions actions_;
    RemotePageModel model_;
    std::function<RemotePageModel()> source_;
    std::function<void()> onDestroy_;
    std::optional<std::string> qrLink_;
    // The control that let go of the focus as it turned busy, and whether
    // the keyboard had put it there.
    QPointer<QWidget> resting_;
    bool restingRing_ = false;

    SymbolView* statusSymbol_;
    TextView* title_;
    TextView* detail_;
    FormToggle* switch_;
    FanButton* createCode_;
    FanButton* reviewSetup_;
    FormActionButton* openApp_;
    QWidget* account_;
    SelectableText* accountName_;
    FanButton* confirm_;
    FanButton* decline_;
    QWidget* pairing_;
    RemoteQRView* qr_;
    TextView* expiry_;
    FanButton* copy_;
    FanButton* createNew_;
    QProgressBar* progress_;
    QWidget* noticeRow_;
    SelectableText* notice_;
    QWidget* errorRow_;
    SelectableText* error_;
    QVBoxLayout* rowsLayout_;
    std::vector<RemoteReadinessRow*> rows_;
    std::vector<QWidget*> dividers_;
    QWidget* pairedFooter_;
    QWidget* lastActivityRow_;
    TextView* lastActivity_;
    FanButton* unpair_;
    QWidget* linksBox_;
    QBoxLayout* linksLayout_;
    std::vector<FormActionButton*> links_;
};

// What the live page is wired to.
struct RemotePageEnvironment {
    MacRemoteAgent* agent = nullptr;
    rt::Executor* loop = nullptr;  // where the agent's operations run
    // The hardware and readings classes at a moment, from the store.
    std::function<RemoteReadiness(const RemoteAgentState&, rt::WallTime)> readiness;
    std::function<rt::WallTime()> now = [] { return std::chrono::system_clock::now(); };
    std::function<void()> showSetup;
    // Defaults: the desktop's browser, Qt's clipboard, a modal alert, the
    // user's locale for times.
    std::function<void(const std::string&)> openURL;
    std::shared_ptr<Clipboard> clipboard;
    std::function<bool()> askToUnpair;
    std::optional<RemoteTimeFormat> format;
};

// The agent's observable state now.
RemoteAgentState remoteAgentState(const MacRemoteAgent& agent);
// The page over a live agent: starts its operations on the agent's loop,
// redraws after every change of the agent and every 5 seconds, and takes a
// copied pairing link back off the clipboard when that pairing ends.
RemotePage* makeRemotePage(RemotePageEnvironment environment);
// The environment of the program's page: the store's agent, model and setup.
RemotePageEnvironment remotePageEnvironment(Store& store);
// The program's page over the store's agent; null when the store has none.
RemotePage* makeStoreRemotePage(Store& store);
// The system clipboard, with copied secrets marked for clipboard managers.
std::shared_ptr<Clipboard> systemClipboard();
// Times as the page writes them: the user's locale's short time, and its
// short date with time.
RemoteTimeFormat remoteLocaleTimeFormat();

}  // namespace zel

/*
 * Builds the application's top-level windows and tray icon around a Store, and bridges store
 * changes into Qt signals. StoreSignals turns each store notification into changed, plus at most
 * one queued refresh per event-loop turn. AppWindows hangs the tray readout, the visible dashboard
 * and the per-sample log off refresh. The dashboard, settings and popup panel start as labelled
 * placeholders whose content replaceContent swaps in. QtAppShell does the shell's work in Qt
 * terms: raising windows, ending modal dialogs, running alerts and quitting.
 */
#include "ZelApp/App/AppWindows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Dashboard/DashboardWindow.h"
#include "ZelApp/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/MenuBar/MenuBarStore.h"
#include "ZelApp/Setup/SetupViews.h"
#include "ZelCore/Settings/TempUnit.h"

namespace zel {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QWidget* placeholderWindow(const QString& title, const QString& text, Qt::WindowFlags flags = Qt::Window) {
    auto* window = new QWidget(nullptr, flags);
    window->setWindowTitle(title);
    auto* layout = new QVBoxLayout(window);
    auto* label = new QLabel(text, window);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}

// The tray does not tint its icons as a menu bar tints a template image:
// the readout takes the text colour of the application's palette.
QColor readoutInk() { return QApplication::palette().color(QPalette::WindowText); }

}  // namespace

// --- Signals ---

StoreSignals::StoreSignals(Store& store, QObject* parent) : QObject(parent), store_(store) {
    // Every change is forwarded at once as changed, while refresh waits for the event loop, so a
    // burst of changes yields one refresh.
    subscription_ = store_.observe([this](Store::Property property) {
        Q_EMIT changed(static_cast<int>(property));
        if (refreshQueued_) return;
        refreshQueued_ = true;
        // The flag is reset before refresh is emitted, so a change made during a refresh queues a
        // new one. With this as context, the queued call is dropped if the object is destroyed
        // first.
        QTimer::singleShot(0, this, [this] {
            refreshQueued_ = false;
            Q_EMIT refresh();
        });
    });
}

std::string trayToolTip(const AppModel& model) {
    // While loading, or when no hottest sensor is named, the tip is just the brand name.
    if (model.isLoading() || model.highestSensorName().empty()) return std::string(AppBrand::name);
    auto& settings = const_cast<AppModel&>(model).settings();
    const TempFormatter formatter(settings.tempUnit());
    // Gives "Hottest: ", then the temperature formatted in the chosen unit, then the sensor name
    // in brackets.
    return "Hottest: " + formatter.string(model.highestSensor()) + " (" + model.highestSensorName() + ")";
}

// --- Windows ---

AppWindows::AppWindows(Store& store) : store_(store), signals_(store) {
    dashboard_ = placeholderWindow(qs(AppBrand::name), QStringLiteral("Dashboard"));
    dashboard_->setObjectName(QStringLiteral("dashboard"));
    dashboard_->resize(980, 680);
    // The placeholder's label is deleted when the dashboard content replaces it.
    dashboardContent_ = makeDashboardContent(store_);
    setDashboardContent(dashboardContent_);
    // The first-run setup as a sheet of the dashboard, and the fan access
    // notice in every page's slot for it.
    new SetupSheetPresenter(store_, dashboard_, desktopSetupServices(), [this] { openDashboard(); });
    // Every descendant named accessNoticeSlot, on any page, gets its own notice.
    for (auto* slot : dashboardContent_->findChildren<QWidget*>(QStringLiteral("accessNoticeSlot")))
        installFanAccessNotice(slot, store_, {}, [this] { openDashboard(); });
    settings_ = placeholderWindow(QStringLiteral("Settings"), QStringLiteral("Settings"));
    settings_->setObjectName(QStringLiteral("settings"));
    // Qt::Popup makes the panel close when the user clicks elsewhere.
    panel_ = placeholderWindow(qs(AppBrand::name), QStringLiteral("Panel"), Qt::Popup);
    panel_->setObjectName(QStringLiteral("menuPanel"));
    panel_->resize(360, 480);

    // Made without a parent, like the three windows, so the destructor must delete each of them.
    tray_ = new QSystemTrayIcon;
    // Sets the first readout before the icon is shown.
    showMenuBarReadout();
    QObject::connect(tray_, &QSystemTrayIcon::activated, tray_, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click opens or closes the panel; other activation reasons are ignored.
        if (reason == QSystemTrayIcon::Trigger) toggleMenuBarPanel();
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        DiagnosticLog::shared().notice("app", "No system tray yet: the menu-bar extra shows once one appears");
    tray_->show();

    // The tray is the context object, so this connection goes away when the tray is deleted.
    QObject::connect(&signals_, &StoreSignals::refresh, tray_, [this] { refresh(); });
    // A closed dashboard costs nothing per sample; it catches up as it opens.
    QObject::connect(&signals_, &StoreSignals::refresh, dashboard_, [this] {
        if (dashboard_->isVisible() && dashboardContent_) refreshDashboardContent(dashboardContent_, store_);
    });
}

AppWindows::~AppWindows() {
    // Deleting each object also removes the connections that use it as context, so no later
    // refresh reaches a deleted widget.
    delete tray_;
    delete panel_;
    delete settings_;
    delete dashboard_;
}

void AppWindows::refresh() {
    const auto& model = store_.model();
    // Logs once per sample number, however many refreshes that sample brings.
    if (model.sampleNumber() != loggedSample_) {
        loggedSample_ = model.sampleNumber();
        // The first sample gets a notice with the sensor and fan counts; later samples get only a
        // debug line, whose text is built in a lambda.
        if (loggedSample_ == 1) {
            DiagnosticLog::shared().notice("app", "Sampling " + std::to_string(model.catalog().sensors.size()) +
                                                      " sensors and " +
                                                      std::to_string(store_.model().controller().fans().size()) +
                                                      " fans; " + trayToolTip(model));
        } else {
            DiagnosticLog::shared().debug("app", [&] { return "Sample " + std::to_string(loggedSample_) + ": " + trayToolTip(model); });
        }
    }
    showMenuBarReadout();
}

void AppWindows::showMenuBarReadout() {
    // Built afresh at every refresh; drawn again only when it changed, so
    // an unchanged sample costs no image.
    auto content = menuBarReadoutContent(store_.model(), false);
    // readout_ is empty until the first draw, so that first draw always happens.
    if (readout_ && *readout_ == content) return;
    showReadout(*tray_, content, readoutInk());
    // Kept only after it has been drawn, to compare with the next sample's content.
    readout_ = std::move(content);
}

namespace {
void replaceContent(QWidget* window, QWidget* content) {
    auto* layout = window->layout();
    // takeAt removes items from the front until none is left. Deleting a null widget, as for a
    // spacer item, does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Zero margins let the content fill the window.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}
}  // namespace

void AppWindows::setDashboardContent(QWidget* content) { replaceContent(dashboard_, content); }
void AppWindows::setSettingsContent(QWidget* content) { replaceContent(settings_, content); }
void AppWindows::setPanelContent(QWidget* content) { replaceContent(panel_, content); }

void AppWindows::openDashboard() {
    // Brings the content up to date, since refreshes skip the dashboard while it is hidden.
    if (dashboardContent_) refreshDashboardContent(dashboardContent_, store_);
    dashboard_->show();
    dashboard_->raise();
    dashboard_->activateWindow();
}

void AppWindows::openSettings() {
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void AppWindows::toggleMenuBarPanel() {
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    // Under the tray icon when the tray tells where it is.
    const QRect icon = tray_->geometry();
    // Places the panel 4 pixels below the icon's bottom-left corner. When the geometry is invalid,
    // the panel shows wherever it was last.
    if (icon.isValid()) panel_->move(icon.left(), icon.bottom() + 4);
    panel_->show();
}

// --- Shell ---

void QtAppShell::activate() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !(window->windowFlags() & Qt::Popup)) {
            window->raise();
            window->activateWindow();
        }
    }
}

void QtAppShell::endSheets() {
    // Ends modal widgets one at a time, the active one first. A message box ends with result -1,
    // and any other widget is closed.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) box->done(-1);
        else modal->close();
        // Stops if the same widget is still the active modal, so one that refuses to close cannot
        // loop forever.
        if (QApplication::activeModalWidget() == modal) break;
    }
}

void QtAppShell::setRegularApplication(bool) {
    // Linux desktops show every window in the task bar and the tray icon
    // either way; there is no separate accessory mode to switch.
}

int QtAppShell::runAlert(const std::string& message, const std::string& informative,
                         const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    std::vector<QPushButton*> made;
    for (size_t i = 0; i < buttons.size(); ++i)
        made.push_back(box.addButton(QString::fromStdString(buttons[i]),
                                     i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (!made.empty()) box.setDefaultButton(made.front());
    box.exec();
    // Returns the index of the clicked button, or -1 when none was clicked, as when the box is
    // ended with done(-1).
    for (size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return static_cast<int>(i);
    return -1;
}

// Tells the event loop to exit with code 0.
void QtAppShell::terminate() { QCoreApplication::quit(); }

}  // namespace zel

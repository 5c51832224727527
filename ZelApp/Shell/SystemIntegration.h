#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDBusMessage>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QRect>
#include <QString>

class QScreen;

#include "FanUI/Core/DesktopAppearance.h"
#include "Platform/Log/DiagnosticLog.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelApp/Desktop/SessionBus/SessionBus.h"

namespace zel {

// One running application per user: the first holds a lock file and a local
// socket beside it; a later start finds the lock taken, asks the first to
// come to the front through the socket and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder`: where the lock and the socket live (the user's runtime folder).
    explicit SingleInstance(QString folder);
    ~SingleInstance() override;

    // True when this process is now the instance; false when another one
    // runs (which has then been asked to come to the front).
    bool claim();
    void setOnActivate(std::function<void()> handler) { onActivate_ = std::move(handler); }

    // The user's runtime folder for the lock.
    static QString defaultFolder();

private:
    QString lockPath_;
    QString socketPath_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onActivate_;
};

// Sleep and wake from logind: a delay inhibitor is held while awake and let
// go once the sleep handler releases it, so the machine waits for the fans
// to be handed back before it sleeps. Without a system bus or logind it says
// so once and reports nothing.
class LogindSleepWakeSource : public QObject, public SleepWakeSource {
    Q_OBJECT
public:
    explicit LogindSleepWakeSource(DiagnosticLog& log = DiagnosticLog::shared());
    void start(std::function<void(Release)> willSleep, std::function<void()> didWake) override;

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    void takeInhibitor();

    DiagnosticLog& log_;
    std::function<void(Release)> willSleep_;
    std::function<void()> didWake_;
    QDBusUnixFileDescriptor inhibitor_;
    // Counts announcements, so a release that comes after the wake leaves
    // the new inhibitor alone.
    uint64_t announcement_ = 0;
    bool asleep_ = false;
};

// The desktop's look, followed live into the views' application
// environment (there is no setting of our own for it): light or dark,
// contrast and reduced motion from the settings portal on the session bus,
// the application palette where the portal states no colour scheme or
// none answers, and the text size from the interface font. A change
// restyles the open windows in place; a dialog or popup made later takes
// the environment of the window it belongs to.
class DesktopAppearanceFollower : public QObject {
    Q_OBJECT
public:
    explicit DesktopAppearanceFollower(QDBusConnection bus = sessionBus(),
                                       DiagnosticLog& log = DiagnosticLog::shared(), QObject* parent = nullptr);
    ~DesktopAppearanceFollower() override;
    // What the portal last said.
    const DesktopSettings& portalSettings() const { return settings_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void settingChanged(const QDBusMessage& change);

private:
    void readPortal();
    void readPortalKeyByKey(int read);
    void follow();

    QDBusConnection bus_;
    DiagnosticLog& log_;
    DesktopSettings settings_;
    std::string described_;
    // Counts reads, so only the newest one's answer is taken.
    int reads_ = 0;
};

// The desktop's status-notifier watcher, followed on the session bus by its
// name's owner: says `hostAppeared` once for each watcher (the one found at
// the start, and every one that comes or comes back later) as soon as it
// has a host registered. Nothing here waits: the watcher is asked without
// blocking, for one second at most, and a silent one counts as no host.
class StatusNotifierHostWatch : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierHostWatch(QDBusConnection bus, QObject* parent = nullptr);
    // Whether the watcher now running has a host registered.
    bool hostRegistered() const { return registered_; }
    // Whether the first look (the name's owner, and its answer) is done.
    bool isSettled() const { return settled_; }

Q_SIGNALS:
    void hostAppeared();
    void settled();

private Q_SLOTS:
    void hostRegisteredSignal();

private:
    void askWatcher();
    void settle();
    void announce();

    QDBusConnection bus_;
    QString owner_;
    bool registered_ = false;
    bool settled_ = false;
    bool announced_ = false;
    // Counts watchers, so an answer from one that has since gone is dropped.
    int generation_ = 0;
};

// Whether an XEmbed system tray owns its selection on the X server (false
// off X11).
bool xembedTrayPresent();

// `screen`'s geometry less the strips the docks and bars on it reserve
// with _NET_WM_STRUT_PARTIAL (or _NET_WM_STRUT), in logical pixels: the
// usable area where no window manager publishes one. The whole screen off
// X11 or where nothing is reserved.
QRect areaLessReservedStrips(const QScreen& screen);

// Lists the open popups (the menu-bar panel, a question asked over it)
// among the application's children in its accessible tree, which Qt leaves
// them out of, so a screen reader that lists the windows finds them; and
// places every widget of the tree where the screen has it (in the screen's
// own pixels at any scale, a part scrolled out of sight not showing). Once
// per process, before the accessibility bridge first asks.
void installApplicationAccessibility();

}  // namespace zel

#pragma once

#include <functional>
#include <memory>

#include <QDBusUnixFileDescriptor>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include "HelperShared/DiagnosticLog.h"
#include "ZelApp/Core/AppDelegate.h"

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
};

}  // namespace zel

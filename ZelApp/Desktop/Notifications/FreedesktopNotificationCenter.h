#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Log/DiagnosticLog.h"
#include "ZelApp/Core/Alerts/NotificationCenter.h"

namespace zel {

// Desktop notifications through the freedesktop notification service on the
// session bus. Calls never block: replies come back through the Qt event
// loop of the thread that made the centre (the main loop). Without a bus or
// a notification service the centre says so once in the log and drops what
// it is given; the application carries on.
//
// The service has no pending requests and no permission to ask for: a
// notification is shown at once, and "authorization" only checks that a
// service answers.
class FreedesktopNotificationCenter final : public NotificationCenter {
public:
    // Called on the main loop when the user clicks a notification
    // (`defaultAction` true) or dismisses it (false), with the category
    // identifier it was posted with.
    using ResponseHandler = std::function<void(const std::string& categoryIdentifier, bool defaultAction)>;

    FreedesktopNotificationCenter(std::string applicationName, ResponseHandler onResponse,
                                  DiagnosticLog& log = DiagnosticLog::shared());
    ~FreedesktopNotificationCenter() override;

    void add(const NotificationRequest& request) override;
    void removeDelivered(const std::string& identifier) override;
    void removePending(const std::string& identifier) override;
    void requestAuthorization() override;

    class Bridge;

private:
    std::unique_ptr<Bridge> bridge_;
};

}  // namespace zel

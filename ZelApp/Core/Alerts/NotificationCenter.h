#pragma once

#include <functional>
#include <string>

namespace zel {

// One notification handed to the desktop: shown at once, no trigger.
struct NotificationRequest {
    std::string identifier;          // a later request with the same identifier replaces this one
    std::string title;
    std::string body;                // plain text
    std::string categoryIdentifier;
    bool operator==(const NotificationRequest&) const = default;
};

// The desktop's notification service as the alerts use it. Implementations
// never block the caller for long and never report failures back: a refused
// or undeliverable notification is dropped.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    virtual void add(const NotificationRequest& request) = 0;
    virtual void removeDelivered(const std::string& identifier) = 0;
    virtual void removePending(const std::string& identifier) = 0;
    // Asks for permission to show alerts with sound; the answer is not used.
    virtual void requestAuthorization() = 0;
};

// Answers the notification centre: how a notification is shown while the
// application is in front, and what a click does.
class NotificationPresenter {
public:
    struct PresentationOptions {
        bool banner = false;
        bool list = false;
        bool sound = false;
        bool badge = false;
        bool operator==(const PresentationOptions&) const = default;
    };

    static NotificationPresenter& shared();

    // Banner and list; the manager plays sounds itself.
    PresentationOptions willPresent() const { return {true, true, false, false}; }

    // A response to a notification. A click (`defaultAction`) on the update
    // notification queues `checkForUpdates` through `postToMain`; the
    // completion always runs at once.
    void didReceive(const std::string& categoryIdentifier, bool defaultAction,
                    const std::function<void()>& completion) const;

    // Set at start-up: how work reaches the main loop, and the update check.
    std::function<void(std::function<void()>)> postToMain;
    std::function<void()> checkForUpdates;
};

}  // namespace zel

#pragma once

// The desktop services of the first-run setup as a test scripts them: the
// statuses it reports, every call recorded, and answers held until the test
// gives them (or given at once).

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ZelApp/Views/Setup/Model/SetupModel.h"

namespace zel::testing {

class FakeSetupServices final : public SetupServices {
public:
    NotificationAuthorizationStatus notification = NotificationAuthorizationStatus::notDetermined;
    LoginItemStatus login = LoginItemStatus::notRegistered;
    bool loginChangeWorks = true;
    // Answers wait for answerAll() while true.
    bool holdAnswers = false;
    // What a permission request answers; the status becomes authorized or
    // denied with it.
    NotificationAuthorizationAnswer requestAnswer{true, {}};
    std::string path = "/opt/zel/bin/ZelApp";
    std::vector<std::string> calls;

    void notificationStatus(std::function<void(NotificationAuthorizationStatus)> done) override {
        calls.push_back("status");
        later([this, done = std::move(done)] { done(notification); });
    }
    void requestNotificationAuthorization(std::function<void(NotificationAuthorizationAnswer)> done) override {
        calls.push_back("request");
        later([this, done = std::move(done)] {
            if (requestAnswer.granted)
                notification = *requestAnswer.granted ? NotificationAuthorizationStatus::authorized
                                                      : NotificationAuthorizationStatus::denied;
            done(requestAnswer);
        });
    }
    LoginItemStatus loginItemStatus() override { return login; }
    bool setLoginItem(bool enabled) override {
        calls.push_back(enabled ? "login on" : "login off");
        if (!loginChangeWorks) return false;
        login = enabled ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
        return true;
    }
    void openLoginItemSettings() override { calls.push_back("open login items"); }
    void copyText(const std::string& text) override { calls.push_back("copy " + text); }
    bool notificationSettingsExist = true;
    bool openNotificationSettings() override {
        calls.push_back("open notifications");
        return notificationSettingsExist;
    }
    std::string applicationPath() override { return path; }

    // Gives the held answers, including those the answers themselves ask for.
    void answerAll() {
        while (!held_.empty()) {
            auto next = std::move(held_.front());
            held_.pop_front();
            next();
        }
    }
    size_t heldAnswers() const { return held_.size(); }

private:
    void later(std::function<void()> answer) {
        if (holdAnswers) held_.push_back(std::move(answer));
        else answer();
    }
    std::deque<std::function<void()>> held_;
};

}  // namespace zel::testing

#pragma once

// A real notification manager for the model's tests: every posted alert is
// recorded as "title: body", every e-mail as its delivery; nothing reaches a
// desktop or a mail server.

#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/VirtualLoop.h"
#include "ZelApp/Core/Alerts/NotificationManager.h"

namespace zel::testing {

struct RecordingNotifications {
    CapturingLogSink logSink;
    DiagnosticLog log{logSink.sink()};
    std::vector<std::string> posted;
    std::vector<MailDelivery> mails;
    std::unique_ptr<NotificationManager> manager;

    RecordingNotifications(rt::VirtualLoop& loop, AppSettings& settings) {
        // Alert e-mail on and complete, so every alert that mails is seen.
        settings.set(PlistValue(true), settingsKey::useEmailNotifications);
        settings.set(PlistValue(std::string("alerts@example.com")), settingsKey::emailUsername);
        settings.set(PlistValue(std::string("mail.example.com")), settingsKey::emailOutgoingServer);
        settings.set(PlistValue(std::string("ops@example.com")), settingsKey::emailSendTo);
        NotificationManager::Environment e;
        e.mainLoop = &loop;
        e.settings = &settings;
        e.password = [] { return Keychain::ReadResult{secrets::KeychainStatus::success, std::string("pw"), {}}; };
        e.machineFacts = [] { return NotificationManager::MachineFacts{"Mac", "desk", "Linux"}; };
        e.background = [](std::function<void()> work) { work(); };
        e.deliver = [this](const MailDelivery& d) { mails.push_back(d); };
        e.log = &log;
        manager = std::make_unique<NotificationManager>(std::move(e));
        manager->logHandler = [this](const std::string& line) { posted.push_back(line); };
    }

    void clear() {
        posted.clear();
        mails.clear();
    }
};

}  // namespace zel::testing

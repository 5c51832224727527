#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZelApp/Views/Settings/SettingsTabPage.h"


namespace zel {
// "Alerts": conditions and limits, delivery, and the mail settings with
// the password in the secret store and a test message.
class AlertSettings : public SettingsTabPage {
    Q_OBJECT
public:
    // The password's background work shares `host` and may outlive the tab.
    AlertSettings(SettingsStore& settings, std::shared_ptr<AlertsHost> host, QWidget* parent = nullptr);
    // A host the caller keeps until the tab's background work has ended.
    AlertSettings(SettingsStore& settings, AlertsHost& host, QWidget* parent = nullptr);
    // Only frees: work still running in the background finds the tab gone.
    ~AlertSettings() override;
    // The program ends: the typed password, unless the store holds it
    // already, goes to the store off the main thread, behind any save under
    // way. The outcome (whether the store took it) comes when the store
    // answers; nothing to wait for (not valid) when there is nothing to save.
    std::future<bool> savePasswordAtQuit();
    void refresh();
    void environmentChanged() override;

    FanSlider* anySensorSlider() const { return anyLimit_; }
    TextView* anySensorLabel() const { return anyLabel_; }
    FanSlider* cpuSlider() const { return cpuLimit_; }
    TextView* cpuLabel() const { return cpuLabel_; }
    FormToggle* ruleToggle() const { return rules_; }
    FormToggle* batteryToggle() const { return battery_; }
    FormToggle* notificationsToggle() const { return notifications_; }
    TextView* permissionNote() const { return permission_; }
    FanPopUpButton* soundPicker() const { return sound_; }
    FormToggle* emailToggle() const { return email_; }
    QWidget* emailSection() const { return emailSection_; }
    FanTextField* sendToField() const { return sendTo_; }
    FanTextField* serverField() const { return server_; }
    FanTextField* passwordField() const { return password_; }
    // Shown when the password could not be saved.
    TextView* passwordNote() const { return passwordNote_; }
    bool savingPassword() const { return passwordSaving_; }
    // The stored password is still being read.
    bool readingPassword() const { return readingPassword_; }
    FanButton* testButton() const { return test_; }
    FanProgressIndicator* progress() const { return progress_; }
    TextView* testResult() const { return result_; }
    bool sending() const { return sending_; }

private:
    QWidget* limitRow(const QString& title, const QString& toggleKey, const QString& limitKey, FormToggle*& toggle,
                      FanSlider*& slider, TextView*& label);
    void sendTest();
    void startTestEmail();
    // The password goes to the secret store when editing ends, off the main
    // thread (the store may take its time, or never answer); one save at a
    // time, the latest text after it.
    void savePassword();
    // The stored password is read off the main thread too and fills the
    // field when it comes; a store that does not answer leaves it empty.
    void loadPassword();
    void passwordLoaded(const std::optional<std::string>& stored, int savesBefore);
    void passwordSaved(const std::string& password, bool saved);
    // A password the store did not take is saved again, without an edit,
    // when the store is back or the field is left.
    void retryUnsavedPassword();
    // At least its usual width, wider where its text needs it at this size.
    void sizeSoundPicker();

    // What the password's background work shares with the tab (see AlertSettings.cpp).
    struct PasswordWork;

    SettingsStore& settings_;
    AlertsHost& host_;
    std::shared_ptr<PasswordWork> passwordWork_;
    std::vector<std::function<void()>> shows_;
    FormToggle* anySensor_;
    FanSlider* anyLimit_;
    TextView* anyLabel_;
    FormToggle* cpu_;
    FanSlider* cpuLimit_;
    TextView* cpuLabel_;
    FormToggle* rules_;
    FormToggle* shutdown_;
    FormToggle* battery_;
    FormToggle* notifications_;
    TextView* permission_;
    FormToggle* playSound_;
    FanPopUpButton* sound_;
    FormToggle* email_;
    QWidget* emailSection_;
    FanTextField* sendTo_;
    FanTextField* server_;
    FanTextField* port_;
    FanPopUpButton* security_;
    FormToggle* signIn_;
    FanTextField* username_;
    FanTextField* password_;
    TextView* passwordNote_;
    std::string savedPassword_;
    bool passwordSaving_ = false;
    bool readingPassword_ = false;
    int savesStarted_ = 0;
    bool passwordAgain_ = false;
    // A test asked for while the typed password was not saved yet: sent
    // once the save has ended, so it uses what the user typed.
    bool sendAfterSave_ = false;
    bool passwordUnsaved_ = false;
    std::shared_ptr<void> storeReturns_;
    FanButton* test_;
    FanProgressIndicator* progress_;
    TextView* result_;
    bool sending_ = false;
    std::optional<std::string> testResult_;
};

}  // namespace zel

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Cancellation.h"
#include "Platform/Runtime/Task.h"
#include "HelperShared/HelperControlStatus.h"
#include "RemoteControl/Commands/CommandProcessor.h"
#include "RemoteControl/ControlMutation.h"
#include "RemoteControl/ControlSettings.h"
#include "ZelApp/Core/Store/Store.h"
#include "ZelApp/Core/Store/StoreControl.h"

namespace zel {

// The one validated path by which the whole cooling configuration is read
// as a ControlSettings and changed by a ControlMutation: the dashboard's
// edits go through applyLocalConfiguration, the remote commands through
// validate and apply. It keeps almost nothing of its own: the settings, the
// fan controller and the helper are reached through the store, which owns
// the adapter and outlives it. Main loop only; nothing here blocks.
class MacControlAdapter final : public StoreControl, public SettingsControl {
public:
    // Limits of what a configuration may hold.
    static constexpr size_t mostProfiles = 16;
    static constexpr size_t mostCurves = 32;
    static constexpr size_t mostRulesPerPowerSource = 64;
    static constexpr size_t mostConfigurationBytes = 48000;
    static constexpr double highestRuleThreshold = 120;

    // The remote side's hold on the fans.
    static constexpr int64_t leaseSeconds = 15;
    static constexpr double leaseRequestTimeout = 2;     // seconds
    static constexpr double readBackWindow = 2;          // seconds, also for a return to automatic
    static constexpr double readBackPause = 0.05;        // seconds
    static constexpr double readBackRequestTimeout = 0.25;  // seconds
    static constexpr double leaseRenewalPause = 4;       // seconds
    static constexpr double readBackTolerance = 2;       // RPM
    static constexpr std::string_view recoveryUnverifiedText =
        "Automatic recovery could not be verified. The helper continues retrying.";

    explicit MacControlAdapter(Store& store);
    ~MacControlAdapter() override;
    MacControlAdapter(const MacControlAdapter&) = delete;
    MacControlAdapter& operator=(const MacControlAdapter&) = delete;

    // The store's factory: the adapter over the store it is given.
    static std::function<std::unique_ptr<StoreControl>(Store&)> factory();
    // The adapter of a store that was built with factory().
    static MacControlAdapter& of(Store& store);

    // --- What the command processor uses ---
    // As recorded (see StoreControl::readSettings).
    ControlSettings readSettings() override;
    ControlSettings currentSettings() override;
    // Throws ControlFailure when the mutation may not be applied now;
    // changes nothing.
    void validate(const ControlMutation& mutation) override;
    // Applies a verified remote command and returns the second (since 1970)
    // at which it took effect. A change that takes the fans is made only
    // under the helper's lease; every change that touches the fans is read
    // back from the helper, and when it does not read back the fans are
    // handed to the system. Any local change meanwhile wins. Throws
    // ControlFailure.
    rt::Task<int64_t> apply(ControlMutation mutation, int64_t expiresAt) override;

    // --- What the views and the store use ---
    std::vector<FanCapability> fans() override;
    // Verified hardware control is possible here.
    bool remoteHardwareSupported();
    bool remoteOwnsControl() const override { return remoteOwnsControl_; }
    void localControlChanged(bool cancelMaintenance) override;
    // The dashboard's entry: checks, then makes the change, records it in
    // the journal and tells the views. Throws ControlFailure.
    void applyLocalConfiguration(const ControlMutation& mutation);

    // Whether the remote side may still act here; set by the store when it
    // builds the command processor.
    std::function<bool()> remoteAuthorizationValid = [] { return false; };
    void setRemoteAuthorization(std::function<bool()> valid) override { remoteAuthorizationValid = std::move(valid); }
    // Stores that the remote side holds the fans and forces it to disk;
    // false when it could not. The settings' own by default; tests replace
    // it to fail the write or let time pass during it.
    std::function<bool()> beginRemoteControlSession;
    uint64_t localGeneration() const { return localGeneration_; }
    // The lease is being renewed for the remote side.
    bool leaseMaintenanceRunning() const { return leaseTask_.has_value(); }
    const std::optional<ControlSettings>& leasedSettings() const { return leasedSettings_; }

    // --- Classification shared by the local and the remote path ---
    // The stored rules of one power source in the configuration's form.
    std::vector<ControlRule> rules(bool battery);
    // The stored sensor selector of a sensor identifier, or none.
    std::optional<int64_t> sensorIndex(std::string_view sensor);
    // The sensor identifiers a rule or curve may name now.
    std::vector<std::string> availableSensors();
    // The thermal interlock: awake, a fresh sample, readings, and nothing hot.
    bool temperatureSafe();
    // Applying the mutation touches the fans now.
    bool needsHardware(const ControlMutation& mutation);
    // The mode the mutation leads to; none when it names none (or a
    // profile that is not saved).
    std::optional<ControlMode> requestedMode(const ControlMutation& mutation);
    // The checks of the kinds that edit profiles and curves, and the size
    // of the configuration they would leave.
    void validateConfiguration(const ControlMutation& mutation);

private:
    AppModel& model();
    AppHelper& helper();
    rt::WallTime now();
    AppSettings& settings();
    FanController& controller();

    void controlLocalConfiguration(const ControlMutation& mutation);
    // The per-kind execution. Everything it relies on is checked before the
    // first change, so it never stops half-way.
    void applyConfiguration(const ControlMutation& mutation);
    // applyConfiguration, then the settings it leaves read back and, while
    // the remote side holds the fans, kept as what its lease covers.
    ControlSettings applyAndRecordLease(const ControlMutation& mutation);
    void checkExecutable(const ControlMutation& mutation);
    void checkRuleSensors(const std::vector<ControlRule>& rules);
    void setRules(const std::vector<ControlRule>& rules, bool battery);
    void applyCoolingPreferences(const FanProfile& profile);
    void synchronizeOverrides();
    void checkProfile(const FanProfile& profile);
    std::optional<FanProfile> savedProfile(const Uuid& id);

    // --- Remote application ---
    // Applying the mutation makes the remote side hold the fans.
    bool takesOwnership(const ControlMutation& mutation);
    // The helper reports the fans as the fan controller asks for them.
    bool verify(const HelperControlStatus& status);
    // One status request; none when it went unanswered for any reason.
    rt::Task<std::optional<HelperControlStatus>> requestStatus(std::optional<int64_t> lease, double timeout);
    // Hands the fans to the system and waits until the helper shows it.
    rt::Task<void> restoreAutomaticAfterFailure(rt::CancellationToken token = {});
    // A remote change that touches the fans runs them on the fan
    // controller's targets alone: what it would store of the manual targets
    // and the linked flag is held here, and written to the settings only
    // once its read-back matches. Until then the settings keep what the
    // user had, so no ending of the program (a kill included) leaves an
    // unconfirmed speed stored, and whatever ends the change takes its
    // speeds off the fans at once.
    struct Unconfirmed {
        // What the fans ran on before it: what they go back to.
        std::map<FanNumber, FanRPM> before{};
        std::optional<std::vector<int64_t>> targets{};
        std::optional<bool> linked{};
    };
    std::map<FanNumber, FanRPM> drivenTargets();
    // Within the apply of a remote change that touches the fans.
    bool holding() const;
    // The targets the change works from: its own once it has set them.
    std::vector<int64_t> manualTargets();
    void setManualTargets(const std::vector<int64_t>& targets);
    void setLinkFanSpeeds(bool linked);
    // Switches the mode, Manual driving the held targets while a remote
    // change is unconfirmed.
    void applyMode(ControlMode mode);
    // The read-back matched: what the change holds goes to the settings.
    void storeConfirmed();
    // The change did not complete: nothing of it is stored, and fans still
    // driven by hand are sent what they ran on before it, now.
    void dropUnconfirmed();
    void startLeaseMaintenance();
    static rt::Task<void> maintainLease(std::weak_ptr<bool> alive, MacControlAdapter* self,
                                        rt::CancellationSource task, rt::CancellationToken lifetime);

    Store& store_;
    bool remoteOwnsControl_ = false;
    // The adapter's own change is being made (see readSettings).
    bool ownChange_ = false;
    // A remote change that touches the fans is being made: it stores none
    // of the targets (see Unconfirmed).
    bool holdTargets_ = false;
    uint64_t localGeneration_ = 0;
    // The hardware-control signature of the settings as the remote side
    // left them.
    std::optional<ControlSettings> leasedSettings_;
    std::optional<Unconfirmed> unconfirmed_;
    // The running lease renewal, at most one.
    std::optional<rt::CancellationSource> leaseTask_;
    // Cancelled when the adapter goes, so no renewal outlives it.
    rt::CancellationSource lifetime_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zel

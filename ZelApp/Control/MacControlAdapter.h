#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Runtime/Task.h"
#include "RemoteControl/Commands/CommandProcessor.h"
#include "RemoteControl/ControlMutation.h"
#include "RemoteControl/ControlSettings.h"
#include "ZelApp/Core/Store.h"
#include "ZelApp/Core/StoreControl.h"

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

    explicit MacControlAdapter(Store& store);
    ~MacControlAdapter() override;
    MacControlAdapter(const MacControlAdapter&) = delete;
    MacControlAdapter& operator=(const MacControlAdapter&) = delete;

    // The store's factory: the adapter over the store it is given.
    static std::function<std::unique_ptr<StoreControl>(Store&)> factory();
    // The adapter of a store that was built with factory().
    static MacControlAdapter& of(Store& store);

    // --- What the command processor uses ---
    ControlSettings readSettings() override;
    // Throws ControlFailure when the mutation may not be applied now;
    // changes nothing.
    void validate(const ControlMutation& mutation) override;
    // Applies a verified remote command and returns the second (since 1970)
    // at which it took effect. The remote application with its lease and
    // read-back is not built yet: after the checks it fails with
    // "remote_apply_unavailable" and changes nothing.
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
    uint64_t localGeneration() const { return localGeneration_; }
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
    AppSettings& settings();
    FanController& controller();

    void controlLocalConfiguration(const ControlMutation& mutation);
    // The per-kind execution. Everything it relies on is checked before the
    // first change, so it never stops half-way.
    void applyConfiguration(const ControlMutation& mutation);
    void checkExecutable(const ControlMutation& mutation);
    void checkRuleSensors(const std::vector<ControlRule>& rules);
    void setRules(const std::vector<ControlRule>& rules, bool battery);
    void applyCoolingPreferences(const FanProfile& profile);
    void synchronizeOverrides();
    void checkProfile(const FanProfile& profile);
    std::optional<FanProfile> savedProfile(const Uuid& id);

    Store& store_;
    bool remoteOwnsControl_ = false;
    uint64_t localGeneration_ = 0;
    // The hardware-control signature of the settings as the remote side
    // left them.
    std::optional<ControlSettings> leasedSettings_;
};

}  // namespace zel

/*
 * Connects the profile menu to the store. A ConfigurationHost implementation answers reads from
 * the store's model and its Mac control adapter, applies changes through the adapter, and parks an
 * unsaved cooling draft in the store. chooseProfile handles a menu pick: it looks the profile up
 * again in fresh settings and asks for confirmation. It checks that the settings did not change
 * while the alert was shown, and only then applies the activation or deactivation, reporting a
 * failed apply in a second alert.
 */
#include "ZelApp/Views/Controls/Model/ProfileMenuModel.h"

#include <exception>

#include "FanUI/Core/FanConfigurationPresentation.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/Store.h"

namespace zel {

namespace P = FanConfigurationPresentation;
using Kind = ControlMutation::Kind;

namespace {

class StoreConfigurationHost final : public ConfigurationHost {
public:
    explicit StoreConfigurationHost(Store& store) : store_(store) {}

    ControlSettings readSettings() override { return adapter().currentSettings(); }
    std::vector<FanCapability> fans() override { return adapter().fans(); }
    bool fansKnown() override { return store_.model().machineKnown(); }
    void apply(const ControlMutation& mutation) override { adapter().applyLocalConfiguration(mutation); }
    uint64_t settingsRevision() override { return store_.settingsRevision(); }
    bool hasInternalBattery() override { return store_.model().hardware().hasInternalBattery; }
    std::vector<std::string> sensorKeys() override {
        std::vector<std::string> keys;
        for (const auto& [key, value] : store_.model().temps()) keys.push_back(key);
        return keys;
    }
    SensorNames sensorNames() override {
        const auto& names = store_.model().sensorDisplayNames();
        return SensorNames(names.begin(), names.end());
    }
    bool rulesUseMaximum() override {
        return store_.model().controller().usesTerminatorChip() &&
               !store_.model().settings().useAutoBoostInsteadOfAutoMax();
    }
    std::map<int64_t, std::string> coolingReasons() override { return store_.model().coolingReasons(); }
    std::optional<std::string> ruleSensorWarning() override { return store_.model().ruleSensorWarning(); }
    int runAlert(const std::string& message, const std::string& informative,
                 const std::vector<std::string>& buttons) override {
        AlertPresenter* alerts = store_.alertPresenter();
        // With no presenter this gives -1, which chooseProfile treats like Cancel because only 0
        // proceeds.
        return alerts ? alerts->runAlert(message, informative, buttons) : -1;
    }
    ParkedDraft parkedDraft() override {
        return {store_.coolingDraft(), store_.coolingBaseline(), store_.coolingDraftRevision(),
                store_.coolingDraftName()};
    }
    void park(ParkedDraft parked) override {
        store_.setCoolingDraft(std::move(parked.draft));
        store_.setCoolingBaseline(std::move(parked.baseline));
        store_.setCoolingDraftRevision(parked.revision);
        store_.setCoolingDraftName(std::move(parked.name));
    }

private:
    MacControlAdapter& adapter() { return MacControlAdapter::of(store_); }
    Store& store_;
};

}  // namespace

std::unique_ptr<ConfigurationHost> makeStoreConfigurationHost(Store& store) {
    // Gives null when the store's control is not a MacControlAdapter, also when it is null, so
    // callers must check the result.
    if (!dynamic_cast<MacControlAdapter*>(store.control())) return nullptr;
    return std::make_unique<StoreConfigurationHost>(store);
}

const FanProfile* profileWithID(const ControlSettings& settings, const std::optional<Uuid>& id) {
    // An empty id and an id no profile has both give null. The pointer points into
    // settings.profiles and lives only as long as that settings object.
    if (!id) return nullptr;
    for (const auto& p : settings.profiles)
        if (p.id == *id) return &p;
    return nullptr;
}

// ----------------------------------------------------------- profile menu

void chooseProfile(ConfigurationHost& host, const std::optional<FanProfile>& choice) {
    // Compared again after the confirmation, to catch edits made while the alert was shown.
    const ControlSettings before = host.readSettings();
    std::optional<FanProfile> target;
    // An empty choice turns the profile off. A chosen one is swapped for its saved copy, so the
    // alert and the apply use current data.
    if (choice) {
        const FanProfile* saved = profileWithID(before, choice->id);
        // Deleted since the menu was drawn.
        if (!saved) return;
        target = *saved;
    }
    const int answer =
        target ? host.runAlert("Activate " + target->name + "?", P::profileActivationMessage(*target, host.fans()),
                               {"Activate", "Cancel"})
               : host.runAlert("Turn Off Profile?", std::string(P::profileOffExplanation), {"Turn Off", "Cancel"});
    // Only the first button, Activate or Turn Off, proceeds: Cancel gives 1 and a missing
    // presenter gives -1.
    if (answer != 0) return;
    const auto refuse = [&](const std::string& informative) {
        host.runAlert(std::string(ProfilePickerRules::notChangedTitle), informative,
                      {std::string(ProfilePickerRules::okButton)});
    };
    if (host.readSettings() != before) return refuse(std::string(settingsChangedText));
    // If the adapter rejects the mutation by throwing, a message built from the exception appears
    // in the not-changed alert.
    try {
        if (target)
            host.apply({.kind = Kind::activateProfile, .profileID = target->id});
        else
            host.apply({.kind = Kind::deactivateProfile});
    } catch (const std::exception& e) {
        refuse(P::validationMessage(e));
    }
}

}  // namespace zel

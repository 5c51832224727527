#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FanUI/Core/ConfigurationEditors.h"
#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlMutation.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/FanProfile.h"

// The profile menu the panel and the dashboard's toolbar share, apart from
// any drawing, and the configuration host it (and the dashboard's
// configuration pages) work through. No Qt.
namespace zel {

class Store;

// What the configuration pages read and change. Main loop only.
class ConfigurationHost {
public:
    virtual ~ConfigurationHost() = default;

    virtual ControlSettings readSettings() = 0;
    virtual std::vector<FanCapability> fans() = 0;
    // The machine has said which fans it has: until then no fans is no answer.
    virtual bool fansKnown() { return true; }
    // Validates and applies one change, or throws (ControlFailure) and
    // changes nothing.
    virtual void apply(const ControlMutation& mutation) = 0;
    virtual uint64_t settingsRevision() = 0;

    virtual bool hasInternalBattery() = 0;
    // The sensor keys that have a reading in the latest sample.
    virtual std::vector<std::string> sensorKeys() = 0;
    virtual SensorNames sensorNames() = 0;
    // Triggered rules request full speed here.
    virtual bool rulesUseMaximum() = 0;
    // By fan number: the text of the fan's highest cooling request.
    virtual std::map<int64_t, std::string> coolingReasons() = 0;
    virtual std::optional<std::string> ruleSensorWarning() = 0;

    // A modal question; the index of the button chosen, -1 when closed
    // without a choice.
    virtual int runAlert(const std::string& message, const std::string& informative,
                         const std::vector<std::string>& buttons) = 0;

    // Where the Rules page keeps its draft while it is away.
    struct ParkedDraft {
        std::optional<FanProfile> draft;
        std::optional<ControlSettings> baseline;
        std::optional<uint64_t> revision;
        std::string name = "New Profile";
    };
    virtual ParkedDraft parkedDraft() = 0;
    virtual void park(ParkedDraft parked) = 0;
};

// The host of the running application: the store, its control adapter and
// its alert presenter; none for a store built without the adapter's
// factory. The store must outlive the host.
std::unique_ptr<ConfigurationHost> makeStoreConfigurationHost(Store& store);

// The saved profile with that id in the settings; none for no id or one
// deleted since.
const FanProfile* profileWithID(const ControlSettings& settings, const std::optional<Uuid>& id);

// What a choice made on settings that changed since it was offered says.
inline constexpr std::string_view settingsChangedText = "Settings changed. Review the profile again.";

namespace ProfilePickerRules {
inline constexpr std::string_view tooltip = "Choose a saved profile or turn it off and restore System control.";
inline constexpr std::string_view notChangedTitle = "Profile was not changed";
inline constexpr std::string_view okButton = "OK";
}  // namespace ProfilePickerRules

// The profile menu's choice (a saved profile, or none to turn the profile
// off): confirmed, checked against the settings read before the question,
// then applied; a refusal is told in a second alert.
void chooseProfile(ConfigurationHost& host, const std::optional<FanProfile>& choice);

}  // namespace zel

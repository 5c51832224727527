/*
 * Connects the remote-control protocol to the local fan controller, settings and model of the
 * store it is built with. Reading builds a ControlSettings snapshot from the stored preferences,
 * rules, profiles and curves and from the controller's live mode. A mutation is first classified
 * by whether it drives the fans, then checked by validate or applyLocalConfiguration, then checked
 * again by checkExecutable before applyConfiguration changes anything inside one
 * FanController::Change. applyAndRecordLease records the hardware signature of the result while a
 * remote side owns control, and localControlChanged takes the fans back and drops that lease. The
 * ownChange_ flag stops readSettings from following stored overrides while the adapter is
 * mid-change.
 */
#include "ZelApp/Core/Control/MacControlAdapter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Platform/Foundation/ScopedFlag.h"
#include "RemoteControl/ControlFailure.h"
#include "RemoteControl/ControlJson.h"
#include "RemoteControl/PreferencePolicy.h"
#include "RemoteControl/SensorID.h"
#include "ZelApp/Core/Store/AppDelegate.h"
#include "ZelCore/Rules/AutoBoostRuleMigration.h"

namespace zel {

namespace {

using Kind = ControlMutation::Kind;

// Preferences that change what the fans do while they are not under System.
bool isHardwarePreference(std::string_view key) {
    // Only these three keys count; updatePreferences needs the hardware only when one of them is
    // present and the fans are not under System.
    return key == settingsKey::linkFanSpeeds || key == settingsKey::useAutoBoostInsteadOfAutoMax ||
           key == settingsKey::autoBoostGradualTime;
}

// Which logging preferences make the CSV log be set up again.
bool isLoggingPreference(std::string_view key) {
    // Any key with the "log" prefix matches, as do the three named keys; applyConfiguration then
    // calls setupLogging once, however many such keys the change holds.
    return key.starts_with("log") || key == settingsKey::tempUnit || key == settingsKey::startNewLogFileMode ||
           key == settingsKey::useISO8601DatesForLogs;
}

// Converts a protocol value to its stored form kind by kind; the false after the switch is
// returned only for a kind outside the four cases.
PlistValue plistValue(const SettingValue& value) {
    switch (value.kind()) {
        case SettingValue::Kind::boolean: return PlistValue(*value.boolValue());
        case SettingValue::Kind::integer: return PlistValue(*value.integerValue());
        case SettingValue::Kind::number: return PlistValue(*value.numberValue());
        case SettingValue::Kind::string: return PlistValue(*value.stringValue());
    }
    return PlistValue(false);
}

// Replaces the first element with the same id in place, so its position in the list is kept; an
// unknown id is appended at the end.
template <class T>
void replaceOrAppend(std::vector<T>& list, const T& item) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.id == item.id; });
    if (it != list.end()) *it = item;
    else list.push_back(item);
}

template <class T>
bool containsID(const std::vector<T>& list, const Uuid& id) {
    return std::any_of(list.begin(), list.end(), [&](const T& e) { return e.id == id; });
}

}  // namespace

// The lambda only captures this and reaches the settings through store_ when it is called, not
// while the object is being built.
MacControlAdapter::MacControlAdapter(Store& store)
    : beginRemoteControlSession([this] { return settings().beginRemoteControlSession(); }), store_(store) {}

// The flag is set to false before this object gives up its reference, so any other holder of the
// same flag sees it false before anything else is torn down.
MacControlAdapter::~MacControlAdapter() {
    // A renewal waiting on its pause ends at once instead of outliving us.
    *alive_ = false;
    alive_.reset();
    lifetime_.cancel();
}

std::function<std::unique_ptr<StoreControl>(Store&)> MacControlAdapter::factory() {
    return [](Store& store) -> std::unique_ptr<StoreControl> { return std::make_unique<MacControlAdapter>(store); };
}

// Throws logic_error when the store has no control, or a control of another type, because
// dynamic_cast yields null in both cases.
MacControlAdapter& MacControlAdapter::of(Store& store) {
    auto* adapter = dynamic_cast<MacControlAdapter*>(store.control());
    if (!adapter) throw std::logic_error("the store was built without the control adapter");
    return *adapter;
}

AppModel& MacControlAdapter::model() { return store_.model(); }
AppHelper& MacControlAdapter::helper() { return store_.model().helper(); }
rt::WallTime MacControlAdapter::now() { return store_.model().mainLoop().clocks().wall(); }
AppSettings& MacControlAdapter::settings() { return store_.model().settings(); }
FanController& MacControlAdapter::controller() { return store_.model().controller(); }

// --- Reading ---

ControlSettings MacControlAdapter::readSettings() {
    // What is read here may be recorded as a new revision and shown to the
    // remote side: an override flag another program changed is taken first,
    // so the session it ends is over before then. The adapter's own change
    // reads them half-made; it takes its flags itself.
    if (!ownChange_) store_.followStoredOverrides();
    return currentSettings();
}

ControlSettings MacControlAdapter::currentSettings() {
    auto& s = settings();
    ControlSettings result;
    auto& prefs = result.preferences;
    // insert_or_assign lets a later put replace an earlier one, so the named keys written after
    // the two policy loops win over any same key those loops wrote.
    const auto put = [&prefs](std::string_view key, SettingValue value) { prefs.insert_or_assign(std::string(key), value); };
    for (const auto& key : PreferencePolicy::booleans()) put(key, SettingValue::boolean(s.boolValue(key)));
    for (const auto& [key, range] : PreferencePolicy::integers()) put(key, SettingValue::integer(s.intValue(key)));
    put(settingsKey::updateIntervalSecs, SettingValue::integer(s.updateIntervalSecs()));
    // Always a number, also when the stored value is whole: a whole ramp
    // time read back as an integer would differ from the last recorded
    // settings and raise the revision at every start.
    put(settingsKey::autoBoostGradualTime, SettingValue::number(s.autoBoostGradualTime()));
    put(settingsKey::useManualInsteadOfMax, SettingValue::boolean(s.useManualInsteadOfMax()));
    put(settingsKey::turnOffFanControlForSleep, SettingValue::boolean(s.turnOffFanControlForSleep()));

    // The manual controller type maps to two protocol modes: manual when useManualInsteadOfMax is
    // set, otherwise maximum.
    switch (controller().fanControlType()) {
        case FanControlType::system: result.mode = ControlMode::automatic; break;
        case FanControlType::autoBoost: result.mode = ControlMode::rules; break;
        case FanControlType::manual:
            result.mode = s.useManualInsteadOfMax() ? ControlMode::manual : ControlMode::maximum;
            break;
    }
    // In manual mode the live fan targets are merged into the stored minimums; in every other mode
    // only the stored minimums are reported.
    result.manualRPMs = result.mode == ControlMode::manual
                            ? FanModel::mergedTargets(controller().fans(), s.userSetMinRPMs())
                            : s.userSetMinRPMs();
    result.batteryRules = rules(true);
    result.powerRules = rules(false);
    result.profiles = s.fanProfiles();
    result.fanCurves = s.fanCurves();

    // A stored profile ID that no longer names a saved profile leaves both selectedProfileID and
    // activeProfileID empty.
    if (const auto stored = s.activeProfileID()) {
        const auto profile = std::find_if(result.profiles.begin(), result.profiles.end(),
                                          [&](const FanProfile& p) { return p.id == *stored; });
        if (profile != result.profiles.end()) {
            result.selectedProfileID = stored;
            // Selected, but active only while the live setup is still the
            // profile's.
            if (profile->matches(result)) result.activeProfileID = stored;
        }
    }
    return result;
}

// Converts the stored rules of one power source in their stored order; configFan 0 means every fan
// and gives no fanID, any other value n gives fanID n - 1.
std::vector<ControlRule> MacControlAdapter::rules(bool battery) {
    std::vector<ControlRule> result;
    const auto& menu = model().ruleSensorKeys();
    for (const auto& rule : settings().autoBoostRules(battery)) {
        ControlRule r;
        // A rule whose sensor cannot be named shows the placeholder with its code.
        if (const auto builtIn = AutoBoostRule::builtInSensorID(rule->selector())) r.sensor = *builtIn;
        else if (const auto key = rule->specificSensorKey(menu)) r.sensor = sensorID::ofSensor(*key);
        else r.sensor = std::string(AutoBoostRuleMigration::placeholderPrefix) + std::to_string(rule->configSensor);
        if (rule->configFan != 0) r.fanID = rule->configFan - 1;
        r.thresholdCelsius = rule->temperatureLimit;
        r.percent = rule->percent;
        r.enabled = rule->isEnabled;
        result.push_back(std::move(r));
    }
    return result;
}

// A built-in selector returns its code directly. A specific sensor must be in the rule menu and
// have a current reading; its index counts from firstSpecificSensorIndex, so the third menu entry
// gives firstSpecificSensorIndex + 2.
std::optional<int64_t> MacControlAdapter::sensorIndex(std::string_view sensor) {
    if (const auto code = AutoBoostRule::builtInSelectorCode(sensor)) return code;
    const auto key = sensorID::sensorKey(sensor);
    if (!key) return std::nullopt;
    const auto& menu = model().ruleSensorKeys();
    const auto found = std::find(menu.begin(), menu.end(), *key);
    if (found == menu.end()) return std::nullopt;
    if (!model().temps().contains(*key)) return std::nullopt;
    return AutoBoostRule::firstSpecificSensorIndex + (found - menu.begin());
}

std::vector<std::string> MacControlAdapter::availableSensors() {
    // Built-in IDs come first, then one ID per sensor with a reading, in the order of the temps
    // map; sensors missing from the rule menu are listed too.
    std::vector<std::string> sensors(sensorID::builtIn.begin(), sensorID::builtIn.end());
    for (const auto& [key, value] : model().temps()) sensors.push_back(sensorID::ofSensor(key));
    return sensors;
}

std::vector<FanCapability> MacControlAdapter::fans() {
    std::vector<FanCapability> result;
    for (const auto& fan : controller().fans()) result.push_back({fan->fanNumber, fan->name, fan->minRPM, fan->maxRPM});
    return result;
}

// False unless the helper may change fans at version 4 or above, the controller uses the
// terminator chip, no fan bounds are unavailable, at least one fan exists and every fan has 0 <=
// minimum < maximum.
bool MacControlAdapter::remoteHardwareSupported() {
    const auto& state = model().helperState;
    if (!state.mayChangeFans() || state.version() < 4) return false;
    if (!controller().usesTerminatorChip()) return false;
    if (!controller().unavailableFanBounds().empty()) return false;
    const auto offered = fans();
    if (offered.empty()) return false;
    return std::all_of(offered.begin(), offered.end(),
                       [](const FanCapability& f) { return f.minimumRPM >= 0 && f.minimumRPM < f.maximumRPM; });
}

bool MacControlAdapter::temperatureSafe() {
    auto& m = model();
    if (controller().isSleeping()) return false;
    const auto sampledAt = m.sampledAt();
    if (!sampledAt) return false;
    // Sample age in seconds on the wall clock of the main loop; no sample at all already returned
    // false above.
    const double age = std::chrono::duration<double>(m.mainLoop().clocks().wall() - *sampledAt).count();
    // The oldest accepted sample is twice the update interval plus two seconds, but never under
    // ten: 3 s gives max(8, 10) = 10 s, 5 s gives 12 s.
    const double oldest = std::max(2.0 * static_cast<double>(settings().updateIntervalSecs()) + 2.0, 10.0);
    // Written as !(age < oldest) so that a NaN age is refused as well.
    if (!(age < oldest)) return false;
    if (m.temps().empty()) return false;
    // The hottest CPU reading must lie strictly between 0 and 90, and every other sensor must stay
    // under 100.
    if (!(m.highestCPU() > 0 && m.highestCPU() < 90)) return false;
    return m.highestSensor() < 100;
}

// --- Classification ---

std::optional<FanProfile> MacControlAdapter::savedProfile(const Uuid& id) {
    for (auto& profile : settings().fanProfiles())
        if (profile.id == id) return profile;
    return std::nullopt;
}

// Decides whether a mutation touches the fans, and with it whether validate runs the helper,
// hardware and temperature checks.
bool MacControlAdapter::needsHardware(const ControlMutation& m) {
    const bool rulesMode = controller().fanControlType() == FanControlType::autoBoost;
    switch (m.kind) {
        case Kind::applyCooling:
        // Rule changes drive the fans only in Rules mode; outside it they are stored for later.
        case Kind::replaceRules: return rulesMode;
        case Kind::setMode:
        case Kind::setFanRPM:
        case Kind::configureManual:
        case Kind::activateProfile:
        case Kind::deactivateProfile: return true;
        case Kind::updatePreferences: {
            if (controller().fanControlType() == FanControlType::system || !m.preferences) return false;
            return std::any_of(m.preferences->begin(), m.preferences->end(),
                               [](const auto& entry) { return isHardwarePreference(entry.first); });
        }
        case Kind::saveProfile:
        case Kind::deleteProfile: return false;
        case Kind::saveCurve: {
            if (!rulesMode || !m.curve) return false;
            // Saving a curve that is now enabled, or that replaces an enabled stored curve,
            // changes what the fans do; disabling an enabled curve therefore still counts.
            if (m.curve->enabled) return true;
            for (const auto& curve : settings().fanCurves())
                if (curve.id == m.curve->id && curve.enabled) return true;
            return false;
        }
        case Kind::deleteCurve: {
            if (!rulesMode || !m.curveID) return false;
            for (const auto& curve : settings().fanCurves())
                if (curve.id == *m.curveID) return curve.enabled;
            return false;
        }
    }
    return false;
}

// A setMode without a mode yields nullopt, and a profile ID that names no saved profile does too;
// validate treats nullopt as not automatic and therefore requires temperatureSafe.
std::optional<ControlMode> MacControlAdapter::requestedMode(const ControlMutation& m) {
    switch (m.kind) {
        case Kind::deactivateProfile: return ControlMode::automatic;
        case Kind::activateProfile: {
            if (!m.profileID) return std::nullopt;
            const auto profile = savedProfile(*m.profileID);
            return profile ? std::optional<ControlMode>(profile->mode) : std::nullopt;
        }
        default: return m.mode;
    }
}

// --- Validation ---

void MacControlAdapter::validate(const ControlMutation& m) {
    m.validateShape();
    if (needsHardware(m)) {
        // The three hardware checks run in this order, so a running local manual write is reported
        // before missing hardware support or an unsafe temperature.
        if (store_.manualWriteRunning()) throw ControlFailure(failureCode::localControlInProgress);
        if (!remoteHardwareSupported()) throw ControlFailure(failureCode::verifiedHardwareControlUnavailable);
        if (requestedMode(m) != ControlMode::automatic && !temperatureSafe())
            throw ControlFailure(failureCode::thermalOrStaleSensorInterlock);
    }
    switch (m.kind) {
        case Kind::applyCooling:
        case Kind::saveProfile:
        case Kind::deleteProfile:
        case Kind::activateProfile:
        case Kind::saveCurve:
        case Kind::deleteCurve: validateConfiguration(m); break;
        case Kind::setMode:
        case Kind::deactivateProfile: break;
        case Kind::setFanRPM: {
            // Only the reported manual mode accepts a speed: the manual controller type with
            // useManualInsteadOfMax, not maximum.
            const bool manualMode =
                controller().fanControlType() == FanControlType::manual && settings().useManualInsteadOfMax();
            const auto offered = fans();
            const auto fan = std::find_if(offered.begin(), offered.end(),
                                          [&](const FanCapability& f) { return m.fanID && f.id == *m.fanID; });
            // The RPM bounds are inclusive: a fan offering 1200 to 5000 accepts both 1200 and
            // 5000.
            if (!manualMode || fan == offered.end() || !m.rpm || *m.rpm < fan->minimumRPM ||
                *m.rpm > fan->maximumRPM)
                throw ControlFailure(failureCode::unsupportedFanOrRPM);
            break;
        }
        case Kind::configureManual: m.validateManualTargets(fans()); break;
        case Kind::updatePreferences: PreferencePolicy::validate(m.preferences.value_or(PreferenceMap{})); break;
        case Kind::replaceRules: {
            const auto& list = *m.rules;
            // Battery rules are refused on a machine without an internal battery, whatever the
            // list holds.
            if (*m.battery && !model().hardware().hasInternalBattery)
                throw ControlFailure(failureCode::unsupportedRules);
            if (list.size() > mostRulesPerPowerSource) throw ControlFailure(failureCode::unsupportedRules);
            const auto offered = fans();
            for (const auto& rule : list) {
                // A rule without fanID applies to every fan and passes; one with a fanID must name
                // an offered fan.
                const bool knownFan =
                    !rule.fanID || std::any_of(offered.begin(), offered.end(),
                                               [&](const FanCapability& f) { return f.id == *rule.fanID; });
                // The threshold must be finite and lie in [0, highestRuleThreshold], so NaN and
                // infinities are refused, and the percent must lie in [0, 100].
                if (!sensorIndex(rule.sensor) || !std::isfinite(rule.thresholdCelsius) || rule.thresholdCelsius < 0 ||
                    rule.thresholdCelsius > highestRuleThreshold || rule.percent < 0 || rule.percent > 100 ||
                    !knownFan)
                    throw ControlFailure(failureCode::unsupportedRule);
            }
            break;
        }
    }
}

// Besides the profile's own checks, a machine without an internal battery refuses a profile with
// battery rules or with any battery curve.
void MacControlAdapter::checkProfile(const FanProfile& profile) {
    profile.validate(fans(), availableSensors());
    if (!model().hardware().hasInternalBattery) {
        const bool batteryCurve = std::any_of(profile.curves.begin(), profile.curves.end(), [](const FanCurve& c) {
            return c.powerSource == CoolingPowerSource::battery;
        });
        if (!profile.batteryRules.empty() || batteryCurve) throw ControlFailure(failureCode::unsupportedRules);
    }
}

// A rule is stored by its sensor selector; a sensor that has a reading but
// is not in the rule menu has none. Checked before any kind that stores
// rules starts, so it never stops with half of a profile applied.
void MacControlAdapter::checkRuleSensors(const std::vector<ControlRule>& list) {
    for (const auto& rule : list)
        if (!sensorIndex(rule.sensor)) throw ControlFailure(failureCode::unsupportedRule);
}

// Runs in two passes: existence, count-limit and content checks first, then the encoded size of
// the settings the change would leave.
void MacControlAdapter::validateConfiguration(const ControlMutation& m) {
    auto& s = settings();
    switch (m.kind) {
        case Kind::deleteProfile:
            if (!m.profileID || !savedProfile(*m.profileID)) throw ControlFailure(failureCode::profileNotFound);
            break;
        case Kind::activateProfile: {
            const auto profile = m.profileID ? savedProfile(*m.profileID) : std::nullopt;
            if (!profile) throw ControlFailure(failureCode::profileNotFound);
            checkProfile(*profile);
            break;
        }
        case Kind::deleteCurve: {
            const auto curves = s.fanCurves();
            if (!m.curveID || !containsID(curves, *m.curveID)) throw ControlFailure(failureCode::curveNotFound);
            break;
        }
        case Kind::saveProfile: {
            const auto profiles = s.fanProfiles();
            // At the limit a save is still allowed when it replaces a profile with the same id,
            // since the count does not grow.
            if (profiles.size() >= mostProfiles && !containsID(profiles, m.profile->id))
                throw ControlFailure(failureCode::profileLimit);
            checkProfile(*m.profile);
            break;
        }
        case Kind::saveCurve: {
            const auto curves = s.fanCurves();
            // The same limit rule as for profiles: replacing an existing curve at the limit
            // passes.
            if (curves.size() >= mostCurves && !containsID(curves, m.curve->id))
                throw ControlFailure(failureCode::curveLimit);
            m.curve->validate(fans(), availableSensors());
            if (!model().hardware().hasInternalBattery && m.curve->powerSource == CoolingPowerSource::battery)
                throw ControlFailure(failureCode::unsupportedRules);
            break;
        }
        case Kind::applyCooling: checkProfile(*m.profile); break;
        default: break;
    }

    // The size of the configuration the change would leave.
    ControlSettings result;
    switch (m.kind) {
        case Kind::applyCooling:
            // Each case starts from readSettings, which may first follow stored overrides unless
            // the adapter is inside its own change.
            result = readSettings();
            result.batteryRules = m.profile->batteryRules;
            result.powerRules = m.profile->powerRules;
            result.fanCurves = m.profile->curves;
            break;
        case Kind::saveProfile:
            result = readSettings();
            replaceOrAppend(result.profiles, *m.profile);
            break;
        case Kind::activateProfile:
            result = readSettings();
            // Only the curves of the activated profile replace the current ones in this estimate;
            // its rules and other fields are not put in.
            result.fanCurves = savedProfile(*m.profileID)->curves;
            break;
        case Kind::saveCurve:
            result = readSettings();
            replaceOrAppend(result.fanCurves, *m.curve);
            break;
        // Every other kind, including both deletions, returns without measuring the size.
        default: return;
    }
    // Measured on our own encoder's compact output; an encoder failure
    // (a non-finite number) passes through unchanged.
    if (json::dump(toJson(result)).size() > mostConfigurationBytes)
        throw ControlFailure(failureCode::configurationSizeLimit);
}

// --- Taking the fans back ---

void MacControlAdapter::localControlChanged(bool cancelMaintenance) {
    // Counts every local take-back; the counter is raised before anything else in this method
    // changes.
    ++localGeneration_;
    // Ahead of the change that cuts a remote command: the command's speeds
    // leave the fans first, what the change sets is then its own.
    dropUnconfirmed();
    settings().set(PlistValue(false), settingsKey::remoteOwnsFanControl);
    // In the change it gives way to, when there is one: ahead of it.
    controller().takeBackFromRemote();
    // The lease state is cleared only when a remote side owned control; the stored flag and the
    // controller's take-back above run in every case.
    if (remoteOwnsControl_) {
        remoteOwnsControl_ = false;
        leasedSettings_.reset();
        // Not cancelled when the renewal itself is handing the fans back:
        // it still has to verify that.
        if (cancelMaintenance && leaseTask_) leaseTask_->cancel();
        leaseTask_.reset();
    }
}

// --- Applying ---

void MacControlAdapter::applyLocalConfiguration(const ControlMutation& m) {
    m.validateShape();
    validateConfiguration(m);
    if (needsHardware(m) && requestedMode(m) != ControlMode::automatic) {
        // Checked in order: the helper must run, must not still be waiting for the machine, and
        // must allow fan changes; each gives its own failure code.
        if (!model().helperState.isRunning()) throw ControlFailure(failureCode::helperRequired);
        // A helper still learning the machine refuses every change, which
        // says nothing of who is at it.
        if (model().helperState.waitsForMachine())
            throw ControlFailure(failureCode::verifiedHardwareControlUnavailable);
        if (!model().helperState.mayChangeFans()) throw ControlFailure(failureCode::notAtTheMachine);
    }
    controlLocalConfiguration(m);
}

void MacControlAdapter::controlLocalConfiguration(const ControlMutation& m) {
    // Runs before the Change is opened, so a refused mutation changes nothing at all.
    checkExecutable(m);
    {
        const FanController::Change change(controller());
        // Only a change that drives the fans takes them back from a remote owner; profile and
        // curve storage alone leave the lease as it is.
        if (needsHardware(m)) localControlChanged(true);
        applyAndRecordLease(m);
    }
    // Called after the Change scope has closed, so it follows the state the whole change ends in.
    store_.controlChanged();
}

// What the execution relies on, checked while nothing has changed yet. The
// checks of validation normally exclude all of it; a change between the
// checks and the execution is refused whole.
void MacControlAdapter::checkExecutable(const ControlMutation& m) {
    // Any missing field of the mutation ends the execution with invalidPayload before a single
    // step has run.
    const auto require = [](bool present) {
        if (!present) throw ControlFailure(failureCode::invalidPayload);
    };
    switch (m.kind) {
        case Kind::applyCooling:
            require(m.profile.has_value());
            checkRuleSensors(m.profile->batteryRules);
            checkRuleSensors(m.profile->powerRules);
            break;
        case Kind::setMode: require(m.mode.has_value()); break;
        case Kind::setFanRPM: {
            require(m.fanID && m.rpm);
            const auto& all = controller().fans();
            // Checked against the controller's own fan numbers, the same ones applyConfiguration
            // searches.
            if (std::none_of(all.begin(), all.end(), [&](const auto& f) { return f->fanNumber == *m.fanID; }))
                throw ControlFailure(failureCode::unsupportedFanOrRPM);
            break;
        }
        case Kind::configureManual: require(m.linkFanSpeeds && m.manualRPMs); break;
        case Kind::updatePreferences: require(m.preferences.has_value()); break;
        case Kind::replaceRules:
            require(m.rules && m.battery);
            checkRuleSensors(*m.rules);
            break;
        case Kind::saveProfile: require(m.profile.has_value()); break;
        case Kind::deleteProfile: require(m.profileID.has_value()); break;
        case Kind::activateProfile: {
            require(m.profileID.has_value());
            // The profile is looked up again here, because it may have been deleted since
            // validation.
            const auto profile = savedProfile(*m.profileID);
            if (!profile) throw ControlFailure(failureCode::profileNotFound);
            checkRuleSensors(profile->batteryRules);
            checkRuleSensors(profile->powerRules);
            break;
        }
        case Kind::deactivateProfile: break;
        case Kind::saveCurve: require(m.curve.has_value()); break;
        case Kind::deleteCurve: require(m.curveID.has_value()); break;
    }
}

void MacControlAdapter::applyConfiguration(const ControlMutation& m) {
    checkExecutable(m);
    // An ongoing manual drag is stopped before any setting changes, so it cannot write over what
    // follows.
    store_.cancelManualDrag();
    auto& s = settings();
    auto& m_ = model();
    // Its steps may each drive the fans (a mode, the rules, the overrides);
    // the helper gets only the state the whole change ends in.
    const FanController::Change change(controller());
    switch (m.kind) {
        case Kind::applyCooling: {
            const auto& profile = *m.profile;
            setRules(profile.batteryRules, true);
            setRules(profile.powerRules, false);
            s.setFanCurves(profile.curves);
            applyCoolingPreferences(profile);
            // Outside Rules mode this clears boosted fans, cooling reasons and every rule's active
            // state; in Rules mode it leaves that state as it is.
            m_.runAutoBoost();
            break;
        }
        case Kind::setMode: applyMode(*m.mode); break;
        case Kind::setFanRPM: {
            for (const auto& fan : controller().fans()) {
                if (fan->fanNumber != *m.fanID) continue;
                // The new minimum is set on the fan first, and the live targets are then merged
                // into the stored manual targets so both agree.
                controller().setMinimumRPM(*m.rpm, *fan);
                setManualTargets(FanModel::mergedTargets(controller().fans(), manualTargets()));
                break;
            }
            break;
        }
        case Kind::configureManual:
            setLinkFanSpeeds(*m.linkFanSpeeds);
            setManualTargets(*m.manualRPMs);
            // Link and targets are stored before the mode is switched, so manual mode starts from
            // the new targets.
            applyMode(ControlMode::manual);
            break;
        case Kind::updatePreferences: {
            bool interval = false, logging = false;
            for (const auto& [key, value] : *m.preferences) {
                // The link preference goes through setLinkFanSpeeds when it holds a boolean; every
                // other key, or a link value of another kind, is written as a plain setting.
                if (key == settingsKey::linkFanSpeeds && value.boolValue()) setLinkFanSpeeds(*value.boolValue());
                else s.set(plistValue(value), key);
                interval = interval || key == settingsKey::updateIntervalSecs;
                logging = logging || isLoggingPreference(key);
            }
            if (interval) m_.scheduleTimer();
            if (logging)
                if (auto* delegate = AppDelegate::shared()) delegate->setupLogging();
            // Asked after the preferences are written; it only looks at the mutation's keys and
            // the current controller type.
            if (needsHardware(m)) {
                synchronizeOverrides();
                controller().updateHardwareForSystemOverride();
            }
            break;
        }
        case Kind::replaceRules:
            setRules(*m.rules, *m.battery);
            m_.runAutoBoost();
            break;
        case Kind::saveProfile: {
            auto profiles = s.fanProfiles();
            replaceOrAppend(profiles, *m.profile);
            s.setFanProfiles(profiles);
            break;
        }
        case Kind::deleteProfile: {
            auto profiles = s.fanProfiles();
            std::erase_if(profiles, [&](const FanProfile& p) { return p.id == *m.profileID; });
            s.setFanProfiles(profiles);
            // The active profile ID is cleared only when it names the deleted profile.
            if (s.activeProfileID() == m.profileID) s.setActiveProfileID(std::nullopt);
            break;
        }
        case Kind::activateProfile: {
            const auto profile = *savedProfile(*m.profileID);
            // All stored state of the profile is written before applyMode, so the new mode starts
            // from the profile's targets, rules, curves and preferences.
            setLinkFanSpeeds(profile.linkFanSpeeds);
            setManualTargets(profile.manualRPMs);
            setRules(profile.batteryRules, true);
            setRules(profile.powerRules, false);
            s.setFanCurves(profile.curves);
            s.setActiveProfileID(profile.id);
            applyCoolingPreferences(profile);
            applyMode(profile.mode);
            m_.runAutoBoost();
            break;
        }
        case Kind::deactivateProfile:
            s.setActiveProfileID(std::nullopt);
            applyMode(ControlMode::automatic);
            break;
        case Kind::saveCurve: {
            auto curves = s.fanCurves();
            replaceOrAppend(curves, *m.curve);
            s.setFanCurves(curves);
            m_.runAutoBoost();
            break;
        }
        case Kind::deleteCurve: {
            auto curves = s.fanCurves();
            std::erase_if(curves, [&](const FanCurve& c) { return c.id == *m.curveID; });
            s.setFanCurves(curves);
            m_.runAutoBoost();
            break;
        }
    }
}

ControlSettings MacControlAdapter::applyAndRecordLease(const ControlMutation& m) {
    // While the flag is set, readSettings below skips following stored overrides, and the flag is
    // cleared again when this scope ends.
    const ScopedFlag own(ownChange_);
    applyConfiguration(m);
    ControlSettings applied = readSettings();
    // The lease holds only the hardware signature of what was applied, and only while a remote
    // side owns control.
    if (remoteOwnsControl_) leasedSettings_ = applied.hardwareControlSignature();
    else leasedSettings_.reset();
    return applied;
}

// Replaces every stored rule of one power source; fanID n is stored as n + 1 and no fanID as 0,
// the reverse of rules().
void MacControlAdapter::setRules(const std::vector<ControlRule>& list, bool battery) {
    AutoBoostRuleList stored;
    for (const auto& rule : list) {
        std::optional<std::string> key;
        if (const auto sensorKey = sensorID::sensorKey(rule.sensor)) key = std::string(*sensorKey);
        // A sensor that cannot be resolved is stored with index 0; checkExecutable has refused
        // such rules before any apply step runs.
        stored.push_back(std::make_shared<AutoBoostRule>(rule.percent, rule.thresholdCelsius,
                                                         sensorIndex(rule.sensor).value_or(0),
                                                         rule.fanID ? *rule.fanID + 1 : 0, key, battery, rule.enabled));
    }
    settings().setAutoBoostRules(stored, battery);
}

// Only fields the profile sets are written; a missing ramp time or rule-speed choice leaves the
// stored value as it is.
void MacControlAdapter::applyCoolingPreferences(const FanProfile& profile) {
    if (profile.rampTime) settings().set(PlistValue(*profile.rampTime), settingsKey::autoBoostGradualTime);
    if (profile.customRuleSpeeds) {
        settings().set(PlistValue(*profile.customRuleSpeeds), settingsKey::useAutoBoostInsteadOfAutoMax);
        // The rule-speed choice is also copied into the live controller preferences, so the
        // running controller uses it without reading settings again.
        auto preferences = controller().preferences();
        preferences.useAutoBoostInsteadOfAutoMax = *profile.customRuleSpeeds;
        controller().setPreferences(preferences);
    }
}

// Reloads the controller preferences from the stored mode preferences before the override is
// recomputed from them.
void MacControlAdapter::synchronizeOverrides() {
    auto& c = controller();
    c.setPreferences(model().storedModePreferences());
    c.updateSystemOverrideForT2Models();
}

}  // namespace zel

/*
 * Turns the live control settings read through a ConfigurationHost into drafts, validation text
 * and row content for the Rules page, the editor sheet and the Profiles and Fan Curves pages. It
 * sends the user's confirmed edits back as ControlMutation values through host_.apply. Each
 * editing model records the settings revision its draft came from and refuses to write once
 * host_.settingsRevision() has moved on, so a draft built on older settings cannot overwrite newer
 * ones. Exceptions from validation or from the host become display text in error_ instead of
 * propagating. The Rules page parks its draft with the host on disappear, takes it back on appear,
 * and on refresh reloads only a draft that still equals what its baseline would produce.
 */
#include "ZelApp/Views/Dashboard/Model/ConfigurationPagesModel.h"

#include <algorithm>
#include <exception>

#include "FanUI/Core/FanConfigurationPresentation.h"
#include "RemoteControl/SensorID.h"
#include "RemoteControl/SensorPresentation.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/AppModel.h"

namespace zel {

namespace P = FanConfigurationPresentation;
using Kind = ControlMutation::Kind;

namespace {

// Every caught exception, whether from validate or from the host, becomes user text through the
// presentation layer's validationMessage.
std::string message(const std::exception& error) { return P::validationMessage(error); }

// Used only for the Configurations page's error text; the string is taken by value, so the
// caller's copy is untouched.
std::string blanksForUnderscores(std::string text) {
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

}  // namespace

// Sorting first is required because std::unique only drops adjacent repeats; e.g. keys
// {"b","a","b"} become {"a","b"}, giving the built-in selectors followed by ofSensor("a") and
// ofSensor("b"). Empty input yields just the built-in list.
std::vector<std::string> configurationSensors(std::vector<std::string> keys) {
    // Byte order of UTF-8 is code-point order.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The built-in selectors lead, so they keep the same positions whatever sensor keys are
    // present.
    std::vector<std::string> sensors(sensorID::builtIn.begin(), sensorID::builtIn.end());
    for (const auto& key : keys) sensors.push_back(sensorID::ofSensor(key));
    return sensors;
}

// Starts from FanProfile::fromSettings, then rebuilds manualRPMs in the order of `fans`, looking
// up each fan's saved target by using its id as an index.
FanProfile profileFromSettings(const Uuid& id, std::string name, const ControlSettings& settings,
                               const std::vector<FanCapability>& fans, bool hasBattery) {
    FanProfile profile = FanProfile::fromSettings(id, std::move(name), settings);
    profile.manualRPMs.clear();
    const auto saved = static_cast<int64_t>(settings.manualRPMs.size());
    for (const auto& fan : fans) {
        // An id is used as an index only inside [0, saved); with two saved targets, a fan with id
        // 2 or -1 gets its minimum. Casting the size to int64_t keeps the comparison signed, so a
        // negative id fails the test instead of wrapping.
        if (fan.id >= 0 && fan.id < saved) {
            // Maximum first, then minimum: a fan whose limits cross gets its minimum.
            const int64_t target = std::min(settings.manualRPMs[static_cast<size_t>(fan.id)], fan.maximumRPM);
            // E.g. range 1200–6000: a saved 6500 gives min 6000 then max 6000; a saved 800 gives
            // min 800 then max 1200.
            profile.manualRPMs.push_back(std::max(target, fan.minimumRPM));
        } else {
            profile.manualRPMs.push_back(fan.minimumRPM);
        }
    }
    // Without a battery the draft carries no battery rules at all.
    if (!hasBattery) profile.batteryRules.clear();
    return profile;
}

namespace {
constexpr std::string_view noFansText = "This Mac has no controllable fans.";

// With no fans, a known fan list means the machine has none; an unknown one means readings are
// paused.
std::string withoutFansText(bool fansKnown) {
    return std::string(fansKnown ? noFansText : AppModel::readingsPausedText);
}
}  // namespace

std::optional<std::string> profileProblem(const FanProfile& profile, const std::vector<FanCapability>& fans,
                                          const std::vector<std::string>& sensors, bool fansKnown) {
    // The fan check comes before validate, so with no fans the text explains the missing fans
    // instead of whatever validate would report about targets.
    if (fans.empty()) return withoutFansText(fansKnown);
    try {
        profile.validate(fans, sensors);
    } catch (const std::exception& e) {
        return message(e);
    }
    return std::nullopt;
}

std::optional<std::string> curveProblem(const FanCurve& curve, const std::vector<FanCapability>& fans,
                                        const std::vector<std::string>& sensors, bool fansKnown) {
    // A curve for all fans is valid without any, as the adapter that saves
    // it judges; one bound to a fan cannot be.
    if (fans.empty() && curve.fanID) return withoutFansText(fansKnown);
    try {
        curve.validate(fans, sensors);
    } catch (const std::exception& e) {
        return message(e);
    }
    return std::nullopt;
}

std::string currentModeText(ControlMode mode) { return "Current mode: " + std::string(P::modeTitle(mode)); }

// ---------------------------------------------------------------- Rules page

const Uuid RulesPageModel::draftID = *Uuid::parse("00000000-0000-0000-0000-000000000001");

// error_ is cleared first so a message from an earlier visit does not show. The parked baseline
// and revision are restored unchanged, so stale() compares against the revision the draft was
// built on, not the present one.
void RulesPageModel::appear() {
    error_.reset();
    auto parked = host_.parkedDraft();
    if (parked.draft) {
        // Exactly as parked: a change made while away shows as stale.
        draft_ = std::move(parked.draft);
        baseline_ = std::move(parked.baseline);
        revision_ = parked.revision;
        profileName_ = std::move(parked.name);
    } else {
        load();
    }
    // A set seenRevision_ marks the page as on screen; refresh does nothing until it is set.
    seenRevision_ = host_.settingsRevision();
}

void RulesPageModel::disappear() {
    // The error is not parked, and clearing seenRevision_ makes refresh a no-op until the next
    // appear.
    host_.park({draft_, baseline_, revision_, profileName_});
    seenRevision_.reset();
}

// Acts once per revision change: seen 4 and now 5 records 5, then reloads only an unedited draft.
// An edited draft is left alone, and stale() now reports true because revision_ still holds 4.
void RulesPageModel::refresh() {
    if (!seenRevision_) return;
    const uint64_t now = host_.settingsRevision();
    if (now == *seenRevision_) return;
    seenRevision_ = now;
    if (unchanged()) load();
}

Binding<FanProfile> RulesPageModel::draftBinding() {
    // Reads before any draft exists get a default FanProfile instead of failing.
    return Binding<FanProfile>([this] { return draft_.value_or(FanProfile{}); },
                               [this](const FanProfile& p) { draft_ = p; });
}

// Stale when no revision was ever recorded or the store's revision differs from the one the
// baseline was read at.
bool RulesPageModel::stale() { return !revision_ || *revision_ != host_.settingsRevision(); }

// Rebuilds a draft from the baseline using the current fans and battery flag and compares; both
// absent counts as unchanged. A change in the fan list alone can therefore make an untouched draft
// compare as edited.
bool RulesPageModel::unchanged() {
    const std::optional<FanProfile> fresh =
        baseline_ ? std::optional<FanProfile>(makeDraft(*baseline_)) : std::nullopt;
    return draft_ == fresh;
}

std::vector<std::string> RulesPageModel::sensors() { return configurationSensors(host_.sensorKeys()); }

std::optional<std::string> RulesPageModel::validationError() {
    if (!draft_) return std::nullopt;
    return profileProblem(*draft_, host_.fans(), sensors(), host_.fansKnown());
}

// Apply also requires an edit, whereas canSave allows saving an untouched draft as a profile.
bool RulesPageModel::canApply() { return !stale() && !validationError() && !unchanged(); }

bool RulesPageModel::canSave() {
    // The name needs a character other than space or tab: "  \t" fails, " A" passes.
    const auto first = profileName_.find_first_not_of(" \t");
    return !stale() && !validationError() && first != std::string::npos;
}

// Looks up the profile in the baseline, so it reflects the settings the draft was made from, not
// the live ones.
std::optional<FanProfile> RulesPageModel::currentProfile() const {
    if (!baseline_) return std::nullopt;
    const FanProfile* p = profileWithID(*baseline_, baseline_->currentProfileID());
    return p ? std::optional<FanProfile>(*p) : std::nullopt;
}

bool RulesPageModel::canUpdate() { return currentProfile() && !stale() && !validationError(); }
// Revert skips validation because it activates the saved profile by id, not the draft.
bool RulesPageModel::canRevert() { return currentProfile() && !stale(); }

std::string RulesPageModel::updateTitle() const {
    const auto p = currentProfile();
    return p ? "Update " + p->name : std::string();
}

std::string RulesPageModel::revertTitle() const {
    const auto p = currentProfile();
    return p ? "Revert to " + p->name : std::string();
}

std::string_view RulesPageModel::footerText() { return unchanged() ? "No unapplied changes" : "Unapplied changes"; }

std::string RulesPageModel::modeText() { return currentModeText(host_.readSettings().mode); }

// Lines follow the order of host_.fans(); fans without a reason, and reasons for ids absent from
// the fan list, are left out.
std::vector<std::string> RulesPageModel::fanReasons() {
    std::vector<std::string> lines;
    const auto reasons = host_.coolingReasons();
    for (const auto& fan : host_.fans())
        if (auto it = reasons.find(fan.id); it != reasons.end()) lines.push_back(fan.name + ": " + it->second);
    return lines;
}

// Every Rules draft carries the fixed draftID and draftName, so unchanged() can compare a fresh
// draft with the held one by plain equality.
FanProfile RulesPageModel::makeDraft(const ControlSettings& settings) {
    return profileFromSettings(draftID, std::string(draftName), settings, host_.fans(), host_.hasInternalBattery());
}

// The revision is read right after the settings. The name field falls back to newProfileName when
// the current profile id matches no saved profile.
void RulesPageModel::load() {
    ControlSettings settings = host_.readSettings();
    revision_ = host_.settingsRevision();
    draft_ = makeDraft(settings);
    error_.reset();
    const FanProfile* current = profileWithID(settings, settings.currentProfileID());
    profileName_ = current ? current->name : std::string(newProfileName);
    baseline_ = std::move(settings);
    // The page's own reload is not a change it should react to again.
    if (seenRevision_) seenRevision_ = revision_;
}

void RulesPageModel::apply() {
    // A stale or absent draft returns without writing or setting error_. On success the reload
    // makes the draft match the new baseline, so footerText reports no changes.
    if (stale() || !draft_) return;
    try {
        host_.apply({.kind = Kind::applyCooling, .profile = *draft_});
    } catch (const std::exception& e) {
        error_ = message(e);
        return;
    }
    load();
}

void RulesPageModel::saveProfile(bool update) {
    if (stale() || !draft_) return;
    FanProfile copy = *draft_;
    // Update reuses the baseline's current profile id, so the save overwrites that profile;
    // otherwise a random id creates a new one. The name field replaces the draft's fixed name.
    std::optional<Uuid> id = update && baseline_ ? baseline_->currentProfileID() : std::nullopt;
    copy.id = id.value_or(Uuid::random());
    copy.name = profileName_;
    try {
        host_.apply({.kind = Kind::saveProfile, .profile = copy});
    } catch (const std::exception& e) {
        error_ = message(e);
        return;
    }
    // Unlike apply, the draft stays as edited; only the baseline and revision move forward, so it
    // is no longer stale.
    baseline_ = host_.readSettings();
    revision_ = host_.settingsRevision();
    // Moving seenRevision_ too keeps refresh from treating this page's own save as an outside
    // change.
    if (seenRevision_) seenRevision_ = revision_;
    error_.reset();
}

void RulesPageModel::revert(const FanProfile& profile) {
    const int answer = host_.runAlert("Activate " + profile.name + "?",
                                      "Restore its saved mode, manual targets, rules, curves and cooling response.",
                                      {"Activate", "Cancel"});
    // Answer 0 is the first button, Activate; any other answer returns.
    if (answer != 0) return;
    // Checked after the question: a change while it was open still stops it.
    if (stale()) return;
    try {
        host_.apply({.kind = Kind::activateProfile, .profileID = profile.id});
    } catch (const std::exception& e) {
        error_ = message(e);
        return;
    }
    load();
}

void RulesPageModel::reloadConfirmingDiscard() {
    // An unedited draft reloads without asking.
    if (unchanged()) return load();
    // Button 0 is Reload; Keep Editing leaves the draft and baseline as they are.
    if (host_.runAlert("Discard unapplied changes?", "", {"Reload", "Keep Editing"}) == 0) load();
}

// ----------------------------------------------------------- editor sheet

ConfigurationEditorModel::ConfigurationEditorModel(ConfigurationHost& host, std::optional<FanProfile> profile,
                                                   std::optional<FanCurve> curve)
    : host_(host), profile_(std::move(profile)), curve_(std::move(curve)) {}

Binding<FanProfile> ConfigurationEditorModel::profileBinding() {
    return Binding<FanProfile>([this] { return profile_.value_or(FanProfile{}); },
                               [this](const FanProfile& p) { profile_ = p; });
}

Binding<FanCurve> ConfigurationEditorModel::curveBinding() {
    return Binding<FanCurve>([this] { return curve_.value_or(FanCurve{}); }, [this](const FanCurve& c) { curve_ = c; });
}

// revision_ is set only by appear(), so before it the sheet counts as stale and cannot save.
bool ConfigurationEditorModel::stale() { return !revision_ || *revision_ != host_.settingsRevision(); }

std::vector<std::string> ConfigurationEditorModel::sensors() { return configurationSensors(host_.sensorKeys()); }

std::optional<std::string> ConfigurationEditorModel::validationError() {
    // A profile takes precedence when both are present; with neither there is no problem.
    if (profile_) return profileProblem(*profile_, host_.fans(), sensors(), host_.fansKnown());
    if (curve_) return curveProblem(*curve_, host_.fans(), sensors(), host_.fansKnown());
    return std::nullopt;
}

bool ConfigurationEditorModel::canSave() { return !stale() && !validationError(); }

std::string_view ConfigurationEditorModel::curveNote() {
    // The applies note needs an enabled curve while the live mode is Rules; in every other case, a
    // profile included, the keeps-mode note is shown.
    return curve_ && curve_->enabled && host_.readSettings().mode == ControlMode::rules ? curveAppliesNote
                                                                                        : curveKeepsModeNote;
}

// Returns false when stale or when the host throws, setting error_ only in the latter case. With
// neither a profile nor a curve it returns true without writing.
bool ConfigurationEditorModel::save() {
    if (stale()) return false;
    ControlMutation mutation;
    if (profile_)
        mutation = {.kind = Kind::saveProfile, .profile = *profile_};
    else if (curve_)
        mutation = {.kind = Kind::saveCurve, .curve = *curve_};
    else
        return true;
    try {
        host_.apply(mutation);
    } catch (const std::exception& e) {
        error_ = message(e);
        return false;
    }
    return true;
}

// ------------------------------------------------ profiles and curves pages

ConfigurationsPageContent ConfigurationsPageModel::content() {
    // The settings are read once, so every row and count comes from the same snapshot.
    const ControlSettings settings = host_.readSettings();
    ConfigurationsPageContent c;
    c.explanation = profiles_ ? P::profileExplanation : P::curveExplanation;
    if (!profiles_ && host_.rulesUseMaximum()) c.maximumNote = P::maximumRuleExplanation();
    c.modeText = currentModeText(settings.mode);
    if (error_) c.errorText = blanksForUnderscores(*error_);
    if (profiles_) {
        c.empty = settings.profiles.empty();
        c.emptyTitle = "No saved profiles";
        c.emptySymbol = "rectangle.stack";
        c.emptyDescription = "Save your current setup, then edit and activate it when needed.";
        c.newTitle = "New Profile";
        // New is disabled once the saved count reaches the adapter's limit.
        c.newEnabled = settings.profiles.size() < MacControlAdapter::mostProfiles;
        const auto currentID = settings.currentProfileID();
        for (const auto& p : settings.profiles) {
            // Rows start as not current: no status, with the main action Activate enabled.
            ProfileRowModel row{p, {}, {}, "Activate", true};
            row.detail = std::string(P::modeTitle(p.mode)) + " · " +
                         P::count(static_cast<int64_t>(p.curves.size()), "curve") + " · " +
                         P::count(static_cast<int64_t>(p.batteryRules.size() + p.powerRules.size()), "rule");
            // Only the first profile carrying the current id is the current one.
            if (currentID && profileWithID(settings, currentID) == &p) {
                // A current profile equal to the live settings shows Active with its button
                // disabled; one that differs shows Modified and offers Revert.
                const bool matches = p.matches(settings);
                row.status = matches ? "Active" : "Modified";
                row.mainTitle = matches ? "Active" : "Revert";
                row.mainEnabled = !matches;
            }
            c.profiles.push_back(std::move(row));
        }
    } else {
        c.empty = settings.fanCurves.empty();
        c.emptyTitle = "No fan curves";
        c.emptySymbol = "chart.xyaxis.line";
        c.emptyDescription = "Create a temperature curve, enable it, and use Rules mode.";
        c.newTitle = "New Curve";
        c.newEnabled = settings.fanCurves.size() < MacControlAdapter::mostCurves;
        const auto fans = host_.fans();
        const auto names = host_.sensorNames();
        for (const auto& curve : settings.fanCurves) {
            CurveRowModel row{curve, P::curveStatus(curve, settings.mode), CurveTone::secondary, {}, {}};
            // Disabled curves keep the secondary tone; enabled ones are green in Rules mode and
            // orange in any other mode.
            if (curve.enabled) row.tone = settings.mode == ControlMode::rules ? CurveTone::green : CurveTone::orange;
            row.sensorTitle = SensorPresentation::title(curve.sensor, names);
            std::string fanName = "All fans";
            // A curve without fanID covers all fans; an id that matches no current fan shows
            // missingFanName.
            if (curve.fanID) {
                fanName = std::string(missingFanName);
                for (const auto& fan : fans)
                    if (fan.id == *curve.fanID) {
                        fanName = fan.name;
                        break;
                    }
            }
            row.fanLine = fanName + " · " + std::to_string(curve.points.size()) + " points";
            c.curves.push_back(std::move(row));
        }
    }
    return c;
}

FanProfile ConfigurationsPageModel::newProfileDraft() {
    const ControlSettings settings = host_.readSettings();
    // The name counts one past the saved profiles: two saved gives "Profile 3". After deletions a
    // name can repeat an existing one.
    return profileFromSettings(Uuid::random(), "Profile " + std::to_string(settings.profiles.size() + 1), settings,
                               host_.fans(), host_.hasInternalBattery());
}

FanCurve ConfigurationsPageModel::newCurveDraft() {
    const ControlSettings settings = host_.readSettings();
    FanCurve curve;
    curve.id = Uuid::random();
    curve.name = "Curve " + std::to_string(settings.fanCurves.size() + 1);
    curve.sensor = sensorID::cpuHighest;
    // New curves start disabled, with four points rising in both values, so a new curve is not
    // enabled until the user turns it on.
    curve.enabled = false;
    curve.points = {{40, 20}, {55, 50}, {70, 80}, {80, 100}};
    return curve;
}

void ConfigurationsPageModel::createNew() {
    // Sets only the draft matching this page's kind.
    if (profiles_)
        profileDraft_ = newProfileDraft();
    else
        curveDraft_ = newCurveDraft();
}

// Clears both, so the next edit or createNew starts from nothing.
void ConfigurationsPageModel::editorClosed() {
    profileDraft_.reset();
    curveDraft_.reset();
}

void ConfigurationsPageModel::confirmActivate(const FanProfile& profile) {
    // Snapshot taken before the alert. If the settings differ once the user confirms, activation
    // is refused with changedText.
    const ControlSettings before = host_.readSettings();
    const std::string informative = "Switch to " + std::string(P::modeTitle(profile.mode)) +
                                    " and apply this profile’s saved targets, rules and " +
                                    std::to_string(profile.curves.size()) +
                                    " curves. The current curves are replaced by its saved copies.";
    if (host_.runAlert("Activate " + profile.name + "?", informative, {"Activate", "Cancel"}) != 0) return;
    if (host_.readSettings() != before) {
        error_ = std::string(changedText);
        return;
    }
    apply({.kind = Kind::activateProfile, .profileID = profile.id});
}

// Deletion takes no snapshot; once confirmed, the caller's mutation goes straight to apply.
void ConfigurationsPageModel::confirmDelete(const ControlMutation& mutation) {
    const std::string informative =
        mutation.kind == Kind::deleteCurve
            ? "This removes the curve’s cooling request. Rules and remaining curves keep running in Rules mode."
            : "Only the saved profile is deleted. Current fan settings are kept.";
    if (host_.runAlert("Delete this configuration?", informative, {"Delete", "Cancel"}) != 0) return;
    apply(mutation);
}

// Success clears any earlier error; failure stores the message and leaves the page as it was.
void ConfigurationsPageModel::apply(const ControlMutation& mutation) {
    try {
        host_.apply(mutation);
    } catch (const std::exception& e) {
        error_ = message(e);
        return;
    }
    error_.reset();
}

}  // namespace zel

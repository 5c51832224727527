#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FanUI/Core/Binding.h"
#include "FanUI/Core/ConfigurationEditors.h"
#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/ControlMutation.h"
#include "RemoteControl/ControlSettings.h"
#include "RemoteControl/FanCurve.h"
#include "RemoteControl/FanProfile.h"
#include "ZelApp/Views/Controls/Model/ProfileMenuModel.h"

// The rules of the dashboard's configuration pages apart from any drawing:
// the Rules page's draft of the whole cooling setup, the editor sheet of one
// profile or curve, and the Profiles and Fan Curves pages.
// Each works through a ConfigurationHost (the shared controls' seam to the
// store, which the profile menu uses too), so the widgets only draw what these
// models say and forward the user's actions to them.
namespace zel {

// The sensor selectors a rule or curve may name: the four fixed ones, then
// "sensor:" and each key, the keys in ascending code-point order.
std::vector<std::string> configurationSensors(std::vector<std::string> keys);

// A profile copied from the live settings, with one manual target per fan
// (the saved one held within the fan's range, else the fan's minimum) and no
// battery rules on a computer without a battery.
FanProfile profileFromSettings(const Uuid& id, std::string name, const ControlSettings& settings,
                               const std::vector<FanCapability>& fans, bool hasBattery);

// The user's text of the first problem of a profile or curve; none when it
// passes. Without fans nothing can pass, and the reason is the missing fans,
// not the targets or the curve's fan.
// `fansKnown`: false while the machine has not said which fans it has.
std::optional<std::string> profileProblem(const FanProfile& profile, const std::vector<FanCapability>& fans,
                                          const std::vector<std::string>& sensors, bool fansKnown = true);
std::optional<std::string> curveProblem(const FanCurve& curve, const std::vector<FanCapability>& fans,
                                        const std::vector<std::string>& sensors, bool fansKnown = true);

// "Current mode: Rules".
std::string currentModeText(ControlMode mode);

// ---------------------------------------------------------------- Rules page

// The whole cooling setup as a draft that reaches the settings only by Apply,
// Save, Update or Revert, and only while the settings it was made from are
// still the current ones.
class RulesPageModel {
public:
    static const Uuid draftID;
    static constexpr std::string_view draftName = "Cooling Setup";
    static constexpr std::string_view newProfileName = "New Profile";
    static constexpr std::string_view staleText = "Settings changed. Your draft is kept; reload before applying.";
    static constexpr std::string_view profileNote =
        "Save keeps this setup, current mode and manual targets in a profile. Apply updates cooling without changing "
        "mode.";

    explicit RulesPageModel(ConfigurationHost& host) : host_(host) {}

    // The page came on screen: the parked draft when there is one, else a
    // fresh load. Its error always starts absent.
    void appear();
    // The page left the screen: everything but the error is parked.
    void disappear();
    // After any change of the store while on screen: a new settings revision
    // reloads a draft without edits and leaves an edited one stale.
    void refresh();

    const std::optional<FanProfile>& draft() const { return draft_; }
    void setDraft(FanProfile draft) { draft_ = std::move(draft); }
    // Reads and writes the draft (present from the first appearance on).
    Binding<FanProfile> draftBinding();
    const std::optional<ControlSettings>& baseline() const { return baseline_; }
    std::optional<uint64_t> revision() const { return revision_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::string& profileName() const { return profileName_; }
    void setProfileName(std::string name) { profileName_ = std::move(name); }

    bool stale();
    bool unchanged();
    std::vector<std::string> sensors();
    std::optional<std::string> validationError();
    bool canApply();
    bool canSave();
    // The baseline's current profile, which Update and Revert address.
    std::optional<FanProfile> currentProfile() const;
    bool canUpdate();
    bool canRevert();
    std::string updateTitle() const;
    std::string revertTitle() const;
    std::string_view footerText();
    std::string modeText();
    // "Left Fan: Curve 1 60%" for each fan with a cooling request.
    std::vector<std::string> fanReasons();
    std::optional<std::string> sensorWarning() { return host_.ruleSensorWarning(); }

    FanProfile makeDraft(const ControlSettings& settings);
    void load();
    void apply();
    void saveProfile(bool update);
    void revert(const FanProfile& profile);
    void reloadConfirmingDiscard();

private:
    ConfigurationHost& host_;
    std::optional<FanProfile> draft_;
    std::optional<ControlSettings> baseline_;
    std::optional<uint64_t> revision_;
    std::optional<std::string> error_;
    std::string profileName_{newProfileName};
    // The settings revision last seen while on screen.
    std::optional<uint64_t> seenRevision_;
};

// ----------------------------------------------------------- editor sheet

// One saved profile or one curve, edited as a draft and saved only while the
// settings have not changed since the sheet appeared.
class ConfigurationEditorModel {
public:
    static constexpr std::string_view staleText = "Settings changed. Cancel and reopen before saving.";
    static constexpr std::string_view curveAppliesNote = "Saving applies this enabled curve to Rules immediately.";
    static constexpr std::string_view curveKeepsModeNote =
        "Saving keeps the current mode. Enable the curve and select Rules to use it.";

    ConfigurationEditorModel(ConfigurationHost& host, std::optional<FanProfile> profile,
                             std::optional<FanCurve> curve);

    // The sheet appeared: from now on it saves only while this revision holds.
    void appear() { revision_ = host_.settingsRevision(); }

    std::optional<FanProfile>& profile() { return profile_; }
    std::optional<FanCurve>& curve() { return curve_; }
    Binding<FanProfile> profileBinding();
    Binding<FanCurve> curveBinding();
    const std::optional<std::string>& error() const { return error_; }

    std::string_view title() const { return profile_ ? "Edit Profile" : "Edit Curve"; }
    bool stale();
    std::vector<std::string> sensors();
    std::optional<std::string> validationError();
    bool canSave();
    bool rulesUseMaximum() { return host_.rulesUseMaximum(); }
    // The real battery flag, for the curve form as for the profile form: a
    // battery choice this computer cannot honour is not offered.
    bool hasBattery() { return host_.hasInternalBattery(); }
    std::string_view curveNote();

    // True when the sheet closes: saved, or nothing to save.
    bool save();

private:
    ConfigurationHost& host_;
    std::optional<FanProfile> profile_;
    std::optional<FanCurve> curve_;
    std::optional<std::string> error_;
    std::optional<uint64_t> revision_;
};

// ------------------------------------------------ profiles and curves pages

struct ProfileRowModel {
    FanProfile profile;
    std::string detail;                 // "Rules · 2 curves · 1 rule"
    std::optional<std::string> status;  // "Active" or "Modified" on the current profile
    std::string mainTitle;              // "Activate", "Active" or "Revert"
    bool mainEnabled = true;
    bool operator==(const ProfileRowModel&) const = default;
};

enum class CurveTone { secondary, green, orange };

struct CurveRowModel {
    FanCurve curve;
    std::string status;
    CurveTone tone = CurveTone::secondary;
    std::string sensorTitle;
    std::string fanLine;  // "Left Fan · 4 points"
    bool operator==(const CurveRowModel&) const = default;
};

struct ConfigurationsPageContent {
    std::string explanation;
    std::optional<std::string> maximumNote;
    std::string modeText;
    std::optional<std::string> errorText;  // underscores shown as blanks
    bool empty = false;
    std::string emptyTitle;
    std::string emptySymbol;
    std::string emptyDescription;
    std::vector<ProfileRowModel> profiles;
    std::vector<CurveRowModel> curves;
    std::string newTitle;
    bool newEnabled = true;
    bool operator==(const ConfigurationsPageContent&) const = default;
};

// What a curve's fan line calls a fan id this computer does not have.
inline constexpr std::string_view missingFanName = "Fan not on this Mac";

// The saved profiles (`profiles` true) or the live curves, with confirmed
// activation and deletion; creating and editing go to the editor sheet.
class ConfigurationsPageModel {
public:
    static constexpr std::string_view changedText = settingsChangedText;

    ConfigurationsPageModel(ConfigurationHost& host, bool profiles) : host_(host), profiles_(profiles) {}

    bool showsProfiles() const { return profiles_; }
    ConfigurationsPageContent content();
    const std::optional<std::string>& error() const { return error_; }

    // The editor's drafts: at most one is open at a time.
    const std::optional<FanProfile>& profileDraft() const { return profileDraft_; }
    const std::optional<FanCurve>& curveDraft() const { return curveDraft_; }
    void edit(const FanProfile& profile) { profileDraft_ = profile; }
    void edit(const FanCurve& curve) { curveDraft_ = curve; }
    // "New Profile" or "New Curve": a draft from the live setup, unsaved.
    void createNew();
    void editorClosed();
    FanProfile newProfileDraft();
    FanCurve newCurveDraft();

    void confirmActivate(const FanProfile& profile);
    void confirmDelete(const ControlMutation& mutation);
    void apply(const ControlMutation& mutation);

private:
    ConfigurationHost& host_;
    bool profiles_;
    std::optional<std::string> error_;
    std::optional<FanProfile> profileDraft_;
    std::optional<FanCurve> curveDraft_;
};

}  // namespace zel

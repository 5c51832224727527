#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zel {

// The one error of the cooling configuration model: a snake-case code and
// nothing else. The views turn codes into messages and the remote side sends
// the code back, so the code is the whole identity of a failure.
class ControlFailure : public std::exception {
public:
    explicit ControlFailure(std::string code) : code_(std::move(code)) {}

    const std::string& code() const noexcept { return code_; }
    const char* what() const noexcept override { return code_.c_str(); }

    friend bool operator==(const ControlFailure& a, const ControlFailure& b) { return a.code_ == b.code_; }

private:
    std::string code_;
};

// The codes of refusals and failures: what a ControlFailure carries and a
// command result reports. The remote peers match these texts, so each one
// stays exactly as written; code compares and raises them by these names.
namespace failureCode {

// The records of the cooling configuration: shape, values and validation.
inline constexpr const char* invalidPayload = "invalid_payload";
inline constexpr const char* unsupportedValue = "unsupported_value";
inline constexpr const char* unsupportedFanOrRPM = "unsupported_fan_or_rpm";
inline constexpr const char* invalidCurve = "invalid_curve";
inline constexpr const char* invalidCurvePoints = "invalid_curve_points";
inline constexpr const char* unsupportedMode = "unsupported_mode";
inline constexpr const char* invalidRampTime = "invalid_ramp_time";
inline constexpr const char* invalidProfile = "invalid_profile";
inline constexpr const char* unsupportedRules = "unsupported_rules";
inline constexpr const char* unsupportedRule = "unsupported_rule";
inline constexpr const char* invalidPreferences = "invalid_preferences";
// Followed by the preference's key.
inline constexpr const char* unsupportedPreferencePrefix = "unsupported_preference:";
// Not raised here; older peers send them, and the views give them the
// message of "unsupported_fan_or_rpm".
inline constexpr const char* invalidManualTargets = "invalid_manual_targets";
inline constexpr const char* unsupportedFan = "unsupported_fan";
inline constexpr const char* rpmOutOfRange = "rpm_out_of_range";

// A signed command's checks.
inline constexpr const char* invalidSignature = "invalid_signature";
inline constexpr const char* unauthorized = "unauthorized";
inline constexpr const char* invalidLifetime = "invalid_lifetime";
inline constexpr const char* expired = "expired";

// The command processor and the command journal.
inline constexpr const char* remoteDisabled = "remote_disabled";
inline constexpr const char* commandIDReused = "command_id_reused";
inline constexpr const char* commandInProgress = "command_in_progress";
inline constexpr const char* executionIndeterminate = "execution_indeterminate";
inline constexpr const char* revisionConflict = "revision_conflict";
inline constexpr const char* authorizationEnded = "authorization_ended";
inline constexpr const char* applicationFailed = "application_failed";
inline constexpr const char* revisionExhausted = "revision_exhausted";
inline constexpr const char* journalFull = "journal_full";
inline constexpr const char* missingReservation = "missing_reservation";
inline constexpr const char* commandJournalUnavailable = "command_journal_unavailable";

// The application's control adapter: what may change now, and the remote
// session under the helper's lease.
inline constexpr const char* localControlInProgress = "local_control_in_progress";
inline constexpr const char* verifiedHardwareControlUnavailable = "verified_hardware_control_unavailable";
inline constexpr const char* thermalOrStaleSensorInterlock = "thermal_or_stale_sensor_interlock";
inline constexpr const char* profileNotFound = "profile_not_found";
inline constexpr const char* curveNotFound = "curve_not_found";
inline constexpr const char* profileLimit = "profile_limit";
inline constexpr const char* curveLimit = "curve_limit";
inline constexpr const char* configurationSizeLimit = "configuration_size_limit";
inline constexpr const char* helperRequired = "helper_required";
// Raised on the local path only: the helper lets only the user at the
// machine change the fans (the remote side is told its hardware control is
// unavailable instead).
inline constexpr const char* notAtTheMachine = "not_at_the_machine";
inline constexpr const char* remoteAuthorizationEnded = "remote_authorization_ended";
inline constexpr const char* remoteLeaseUnavailable = "remote_lease_unavailable";
inline constexpr const char* remoteSessionPersistenceFailed = "remote_session_persistence_failed";
inline constexpr const char* hardwareReadbackFailedAutomaticRestored = "hardware_readback_failed_automatic_restored";
inline constexpr const char* automaticRecoveryUnverified = "automatic_recovery_unverified";
inline constexpr const char* supersededByLocalChange = "superseded_by_local_change";

}  // namespace failureCode

}  // namespace zel

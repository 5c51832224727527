#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Defaults/UserDefaults.h"
#include "ZelCore/Fans/FanControlType.h"
#include "ZelCore/Settings/SettingsKeys.h"
#include "ZelCore/Settings/TempUnit.h"

namespace zel {

// The application's settings: typed access to the user defaults store, with
// the registered defaults and the clamps every reader relies on. Values are
// clamped where they are read; writers store what they are given.
//
// Used from the main thread. The store underneath may be shared with other
// objects and processes.
class AppSettings {
public:
    // The defaults domain of the application.
    static constexpr std::string_view defaultsIdentifier = "com.brennick.Zel";

    // Registers the application's defaults in `defaults`.
    explicit AppSettings(std::shared_ptr<UserDefaults> defaults);

    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // Created on first use over the user's own domain; lives until the
    // process ends.
    static AppSettings& shared();

    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

    // Generic reads: false, 0 and 0.0 when absent or not convertible; a
    // stored number reads as text; a list reads only when all of it is text.
    bool boolValue(std::string_view key) const;
    std::int64_t intValue(std::string_view key) const;
    double doubleValue(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
    // None removes the key, so a registered default shows again. Throws
    // propertyList::Error for a value the store cannot hold.
    void set(std::optional<PlistValue> value, std::string_view key);

    // Sampling interval in seconds, 1 to 30.
    std::int64_t updateIntervalSecs() const;
    FanControlType fanControlType() const;
    void setFanControlType(FanControlType type);
    TempUnit tempUnit() const;
    bool linkFanSpeeds() const;
    void setLinkFanSpeeds(bool linked);
    bool useManualInsteadOfMax() const;
    bool useAutoBoostInsteadOfAutoMax() const;
    bool turnOffFanControlForSleep() const;
    // Ramp time in seconds, 0 to 120; 10 when the stored value is not finite.
    double autoBoostGradualTime() const;

    // Notes that a remote session owns the fans and makes sure the note is on
    // disk; false when it could not be written.
    bool beginRemoteControlSession();
    // After a run that ended while a remote session owned the fans, hands
    // them back to the system: true when it did.
    bool recoverRemoteControlAtStartup();

private:
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace zel

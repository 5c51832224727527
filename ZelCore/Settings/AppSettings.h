#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Uuid.h"
#include "RemoteControl/FanCurve.h"
#include "RemoteControl/FanProfile.h"
#include "ZelCore/Fans/FanControlType.h"
#include "ZelCore/Rules/AutoBoostRule.h"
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

    // Registers the application's defaults in `defaults`, then gives stored
    // curves their one-time extra points (see expandExistingCurvePoints).
    explicit AppSettings(std::shared_ptr<UserDefaults> defaults);

    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    // Created on first use over the user's own domain; lives until the
    // process ends.
    static AppSettings& shared();

    // What a user who never changed anything sees: the values registered at
    // every start. Fresh settings elsewhere (a view store in a test or the
    // gallery) are made from this one table.
    static const PlistDictionary& registeredDefaults();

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

    // --- Stored cooling collections ---
    //
    // Profiles, curves and rule lists are JSON arrays stored as bytes. A
    // stored value that does not read back whole is copied aside once (under
    // its key + "CorruptBackup", further distinct copies under
    // key + "CorruptBackups", at most 5) and every element that still reads
    // is used; the stored value itself is left as it was. A value of another
    // type under one of these keys (or under the manual targets' key) is
    // unreadable too: it reads as nothing and is copied aside the same way,
    // as its text or its property-list form, before anything replaces it.

    // Elements holding values this version does not know are left out.
    std::vector<FanProfile> fanProfiles();
    // Drops the elements holding unknown values; an unreadable stored value
    // is backed up before it is replaced.
    void setFanProfiles(const std::vector<FanProfile>& profiles);
    std::vector<FanCurve> fanCurves();
    void setFanCurves(const std::vector<FanCurve>& curves);

    std::optional<Uuid> activeProfileID() const;
    void setActiveProfileID(const std::optional<Uuid>& id);

    // The manual target RPM per fan, in fan order. Stored entries that are
    // no whole number (or text of one) are skipped.
    std::vector<std::int64_t> userSetMinRPMs() const;
    void setUserSetMinRPMs(const std::vector<std::int64_t>& rpms);

    // True while a stored collection does not read back whole, so the user
    // should be told that part of it was set aside. Writes nothing.
    bool configurationRecoveryNeeded() const;

    // The rules for battery (true) or the power adapter (false). While the
    // stored bytes stay the same the very same rule objects come back, so
    // the state the rule engine keeps in them lasts. Nothing stored gives one
    // default rule, which is not written.
    AutoBoostRuleList autoBoostRules(bool battery);
    // Stores the list; the next read gets fresh rule objects.
    void setAutoBoostRules(const AutoBoostRuleList& rules, bool battery);

    // --- Settings import ---

    // The settings a property-list file may bring in, copied unchanged.
    static const std::array<std::string_view, 66> importableKeys;
    // Rule lists of older settings, as keyed archives, and which list each fills.
    static const std::array<std::pair<std::string_view, bool>, 2> legacyRuleKeys;

    // Room an import leaves in the settings file for what the program
    // itself stores after it (setup, modes, backups of unreadable values).
    static constexpr std::size_t importHeadroom = UserDefaults::roomBytes;
    // The same in values: the file may hold no more than
    // propertyList::maxElements, and an import taking nearly all of them
    // would leave every later save refused.
    static constexpr std::size_t importValueHeadroom = UserDefaults::roomValues;
    // What a file may bring into the settings file, as the XML it takes
    // there: this many bytes for each of its own, and the allowance. An
    // honest list takes about its own size (a binary one's shared values,
    // or a legacy rule list's archive, a few times it); a small file that
    // names one object or one rule over and over is refused rather than
    // made a store of megabytes.
    static constexpr std::size_t importBytesPerFileByte = 8;
    static constexpr std::size_t importAllowance = 64 * 1024;

    // Imports the settings of the property-list file at `path` (XML or binary),
    // which is only ever opened for reading. Returns how many were imported;
    // 0 when the top level is not a dictionary. Throws std::system_error when
    // the file cannot be read (or is no regular file) and propertyList::Error
    // when it is not a property list or is refused (below, and when what it
    // brings in would take more than importBytesPerFileByte times its size
    // and importAllowance); nothing is written then.
    std::int64_t importSettings(const std::filesystem::path& path);
    // Copies the whitelisted keys and converts the legacy rule lists, all in
    // one write. A value the store cannot hold is skipped and not counted.
    // A collection that will not read is set aside in the same write, as its
    // first read would. Throws propertyList::Error, with nothing taken and the refusal
    // reported by the store, when the settings file would then leave less
    // than importHeadroom of its byte limit or importValueHeadroom of its
    // value limit free; each rule a legacy list decodes to counts as the
    // values it holds.
    std::int64_t importSettings(const PlistDictionary& values);

private:
    // Whether this version can use an element of a stored collection. How an
    // element is read is a function of its JSON value (`Read`), given where
    // the collections are read (AppSettingsCollections.cpp), so that this
    // header names no JSON.
    template <class T>
    using Supported = bool (*)(const T&);

    std::optional<PlistData> storedBytes(std::string_view key) const;
    // The value under `key` when one is stored with a type other than `expected`.
    std::optional<PlistValue> mistyped(std::string_view key, PlistValue::Type expected) const;
    // Sets such a value aside like unreadable bytes; true when there was one.
    bool backUpMistyped(std::string_view key, PlistValue::Type expected);
    // The stored collection under `key`; empty when nothing is stored.
    template <class T, class Read>
    std::vector<T> storedArray(std::string_view key, Read read, Supported<T> supported);
    template <class T, class Read>
    std::vector<T> decodeArray(const PlistData& bytes, std::string_view key, Read read, Supported<T> supported);
    // Reported once when the store cannot take the copy (too large to fit),
    // and not tried again until the bytes under `key` change.
    void backUpUnreadable(const PlistData& bytes, std::string_view key);
    // The backup the first read of an imported collection would make of
    // `value`; none when it reads or is kept aside already.
    std::optional<UserDefaults::Change> importedBackup(std::string_view key, const PlistValue& value) const;
    // importSettings(values), refused beyond `room` bytes of XML when given.
    std::int64_t importValues(const PlistDictionary& values, std::optional<std::size_t> room);
    // The change that sets unreadable bytes aside; none when they are kept already.
    std::optional<UserDefaults::Change> backupOf(const PlistData& bytes, std::string_view key) const;
    // What storing a rule list changes: an unreadable stored list set aside, then the list.
    std::vector<UserDefaults::Change> ruleListChanges(const AutoBoostRuleList& rules, bool battery) const;
    // After a rule list was stored: the next read decodes fresh rule objects.
    void forgetCachedRules(bool battery);
    template <class T, class Read>
    void storeArray(std::string_view key, const std::vector<T>& values, Read read, Supported<T> supported);
    // Adds two points to every stored curve without changing its shape, once;
    // an attempt that fails part-way is repeated at the next start from the
    // values saved before the first attempt.
    void expandExistingCurvePoints();

    std::shared_ptr<UserDefaults> defaults_;
    // Per rule-list key: the bytes last decoded and the rules made from them.
    std::map<std::string, std::pair<PlistData, AutoBoostRuleList>, std::less<>> ruleCache_;
    // Per key: a digest of the unreadable bytes whose copy the store refused.
    std::map<std::string, std::size_t, std::less<>> refusedBackups_;
};

}  // namespace zel

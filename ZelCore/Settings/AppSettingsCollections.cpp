// The structured values kept in the settings store: saved profiles, the curve
// library, the active profile, manual targets and the two rule lists, with the
// backup and salvage of stored values that no longer read back, and the
// one-time curve-point migration.

#include <charconv>
#include <cmath>
#include <limits>

#include "RemoteControl/ControlJson.h"
#include "ZelCore/Rules/AutoBoostRuleJson.h"
#include "ZelCore/Settings/AppSettings.h"

namespace zel {

namespace {

namespace key = settingsKey;

// Further distinct unreadable copies kept beside the first one.
constexpr std::size_t maximumExtraBackups = 5;
// Points the migration adds to every stored curve.
constexpr std::int64_t migrationPoints = 2;
constexpr std::int64_t migrationDone = 1;

std::string_view asText(const PlistData& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

PlistData asBytes(std::string_view text) { return PlistData(text.begin(), text.end()); }

std::string joined(std::string_view a, std::string_view b) {
    std::string out(a);
    out += b;
    return out;
}

std::string_view ruleKey(bool battery) {
    return battery ? key::autoBoostBatteryRulesJSON : key::autoBoostPowerAdapterRulesJSON;
}

std::optional<Json> parsed(const PlistData& bytes) {
    try {
        return json::parse(asText(bytes));
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

// One element as T, or none when it does not read.
template <class T>
std::optional<T> element(const Json& value, T (*read)(const Json&)) {
    try {
        return read(value);
    } catch (const json::Error&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// The whole document as a list of supported elements, or none.
template <class T>
std::optional<std::vector<T>> readable(const std::optional<Json>& document, T (*read)(const Json&),
                                       bool (*supported)(const T&)) {
    if (!document || !document->is_array()) return std::nullopt;
    std::vector<T> out;
    out.reserve(document->size());
    for (const Json& value : *document) {
        auto decoded = element(value, read);
        if (!decoded || !supported(*decoded)) return std::nullopt;
        out.push_back(std::move(*decoded));
    }
    return out;
}

template <class T>
std::optional<std::vector<T>> readable(const PlistData& bytes, T (*read)(const Json&), bool (*supported)(const T&)) {
    return readable(parsed(bytes), read, supported);
}

FanProfile readProfile(const Json& value) { return fromJson<FanProfile>(value); }
FanCurve readCurve(const Json& value) { return fromJson<FanCurve>(value); }
std::shared_ptr<AutoBoostRule> readRule(const Json& value) { return autoBoostRuleFromJson(value); }

bool profileSupported(const FanProfile& profile) { return !profile.containsUnsupportedValue(); }
bool curveSupported(const FanCurve& curve) { return !curve.containsUnsupportedValue(); }
bool ruleSupported(const std::shared_ptr<AutoBoostRule>&) { return true; }

// The compact JSON of a list, or none when a value cannot be written.
template <class T>
std::optional<PlistData> encoded(const std::vector<T>& values) {
    try {
        return asBytes(json::dump(toJson(values)));
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

// A stored manual target: a number cut toward zero, or the text of a whole
// decimal number with an optional sign and nothing else.
std::optional<std::int64_t> manualTarget(const PlistValue& value) {
    if (const auto* number = value.getIf<std::int64_t>()) return *number;
    if (const auto* flag = value.getIf<bool>()) return *flag ? 1 : 0;
    if (const auto* real = value.getIf<double>()) {
        // 2^63 is exact as a double; anything at or beyond it does not fit.
        constexpr double limit = 9223372036854775808.0;
        if (!std::isfinite(*real) || std::trunc(*real) >= limit || std::trunc(*real) < -limit) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(*real));
    }
    const auto* text = value.getIf<std::string>();
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-') return std::nullopt;
    }
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return out;
}

// A value of another type than the key's: what is kept aside for it. Text
// keeps its bytes (most likely JSON written as a string); anything else its
// property-list form, so nothing about it is lost.
PlistData asBackup(const PlistValue& value) {
    if (const auto* string = value.getIf<std::string>()) return asBytes(*string);
    return asBytes(propertyList::toXml(value));
}

}  // namespace

std::optional<PlistValue> AppSettings::mistyped(std::string_view key, PlistValue::Type expected) const {
    auto value = defaults_->object(key);
    if (!value || value->type() == expected) return std::nullopt;
    return value;
}

bool AppSettings::backUpMistyped(std::string_view key, PlistValue::Type expected) {
    const auto value = mistyped(key, expected);
    if (!value) return false;
    backUpUnreadable(asBackup(*value), key);
    return true;
}

std::optional<PlistData> AppSettings::storedBytes(std::string_view key) const {
    const auto value = defaults_->object(key);
    if (!value) return std::nullopt;
    if (const auto* bytes = value->getIf<PlistData>()) return *bytes;
    return std::nullopt;
}

template <class T, class Read>
std::vector<T> AppSettings::storedArray(std::string_view key, Read read, Supported<T> supported) {
    const auto bytes = storedBytes(key);
    if (!bytes) {
        // A value of another type reads as nothing, but is kept aside.
        backUpMistyped(key, PlistValue::Type::data);
        return {};
    }
    return decodeArray(*bytes, key, read, supported);
}

template <class T, class Read>
std::vector<T> AppSettings::decodeArray(const PlistData& bytes, std::string_view key, Read read,
                                        Supported<T> supported) {
    const auto document = parsed(bytes);
    if (auto whole = readable(document, read, supported)) return std::move(*whole);

    backUpUnreadable(bytes, key);

    std::vector<T> kept;
    if (!document || !document->is_array()) return kept;
    for (const Json& value : *document) {
        // Only objects and arrays stand as documents of their own.
        if (!value.is_object() && !value.is_array()) continue;
        auto decoded = element(value, read);
        if (decoded && supported(*decoded)) kept.push_back(std::move(*decoded));
    }
    return kept;
}

std::optional<UserDefaults::Change> AppSettings::backupOf(const PlistData& bytes, std::string_view key) const {
    const std::string primaryKey = joined(key, key::corruptBackupSuffix);
    const auto primary = defaults_->object(primaryKey);
    if (!primary) return UserDefaults::Change{primaryKey, bytes};

    const std::string extraKey = joined(key, key::corruptBackupsSuffix);
    PlistArray copies;
    if (const auto stored = defaults_->object(extraKey)) {
        if (const auto* array = stored->getIf<PlistArray>()) {
            for (const PlistValue& copy : *array)
                if (copy.getIf<PlistData>()) copies.push_back(copy);
        }
    }
    const PlistValue candidate(bytes);
    if (*primary == candidate) return std::nullopt;
    for (const PlistValue& copy : copies)
        if (copy == candidate) return std::nullopt;

    copies.push_back(candidate);
    if (copies.size() > maximumExtraBackups)
        copies.erase(copies.begin(), copies.end() - static_cast<std::ptrdiff_t>(maximumExtraBackups));
    return UserDefaults::Change{extraKey, std::move(copies)};
}

void AppSettings::backUpUnreadable(const PlistData& bytes, std::string_view key) {
    // Every read of the list comes here: a copy the store refused would be
    // refused again, at the cost of writing it out and a report each time.
    const std::size_t digest = std::hash<std::string_view>{}(asText(bytes));
    const auto refused = refusedBackups_.find(key);
    if (refused != refusedBackups_.end() && refused->second == digest) return;
    auto backup = backupOf(bytes, key);
    if (!backup) return;
    if (defaults_->set(backup->first, std::move(*backup->second))) {
        if (refused != refusedBackups_.end()) refusedBackups_.erase(refused);
    } else {
        refusedBackups_.insert_or_assign(std::string(key), digest);
    }
}

std::optional<UserDefaults::Change> AppSettings::importedBackup(std::string_view key, const PlistValue& value) const {
    const auto* bytes = value.getIf<PlistData>();
    if (key == key::fanProfilesJSON) {
        if (!bytes) return backupOf(asBackup(value), key);
        if (!readable(*bytes, readProfile, profileSupported)) return backupOf(*bytes, key);
    } else if (key == key::fanCurvesJSON) {
        if (!bytes) return backupOf(asBackup(value), key);
        if (!readable(*bytes, readCurve, curveSupported)) return backupOf(*bytes, key);
    }
    return std::nullopt;
}

template <class T, class Read>
void AppSettings::storeArray(std::string_view key, const std::vector<T>& values, Read read,
                             Supported<T> supported) {
    // Reading first sets an unreadable stored value aside before it is replaced.
    (void)storedArray(key, read, supported);

    std::vector<T> kept;
    for (const T& value : values)
        if (supported(value)) kept.push_back(value);
    if (const auto bytes = encoded(kept)) {
        defaults_->set(key, *bytes);
    } else {
        defaults_->remove(key);
    }
}

std::vector<FanProfile> AppSettings::fanProfiles() {
    return storedArray(key::fanProfilesJSON, readProfile, profileSupported);
}

void AppSettings::setFanProfiles(const std::vector<FanProfile>& profiles) {
    storeArray(key::fanProfilesJSON, profiles, readProfile, profileSupported);
}

std::vector<FanCurve> AppSettings::fanCurves() { return storedArray(key::fanCurvesJSON, readCurve, curveSupported); }

void AppSettings::setFanCurves(const std::vector<FanCurve>& curves) {
    storeArray(key::fanCurvesJSON, curves, readCurve, curveSupported);
}

std::optional<Uuid> AppSettings::activeProfileID() const {
    const auto text = defaults_->stringForKey(key::activeProfileID);
    if (!text) return std::nullopt;
    return Uuid::parse(*text);
}

void AppSettings::setActiveProfileID(const std::optional<Uuid>& id) {
    if (id) {
        defaults_->set(key::activeProfileID, id->upper());
    } else {
        defaults_->remove(key::activeProfileID);
    }
}

std::vector<std::int64_t> AppSettings::userSetMinRPMs() const {
    std::vector<std::int64_t> out;
    const auto stored = defaults_->object(key::userSetMinRPMS);
    if (!stored) return out;
    const auto* array = stored->getIf<PlistArray>();
    if (!array) return out;
    for (const PlistValue& value : *array)
        if (const auto rpm = manualTarget(value)) out.push_back(*rpm);
    return out;
}

void AppSettings::setUserSetMinRPMs(const std::vector<std::int64_t>& rpms) {
    backUpMistyped(key::userSetMinRPMS, PlistValue::Type::array);
    defaults_->set(key::userSetMinRPMS, PlistArray(rpms.begin(), rpms.end()));
}

bool AppSettings::configurationRecoveryNeeded() const {
    // Asked at every sample by the notices: the four lists as one look at the file.
    const UserDefaults::ReadBurst burst(*defaults_);
    const auto unreadable = [this](std::string_view key, auto read, auto supported) {
        if (mistyped(key, PlistValue::Type::data)) return true;
        const auto bytes = storedBytes(key);
        return bytes && !readable(*bytes, read, supported);
    };
    return unreadable(key::fanProfilesJSON, readProfile, profileSupported) ||
           unreadable(key::fanCurvesJSON, readCurve, curveSupported) ||
           unreadable(key::autoBoostBatteryRulesJSON, readRule, ruleSupported) ||
           unreadable(key::autoBoostPowerAdapterRulesJSON, readRule, ruleSupported);
}

AutoBoostRuleList AppSettings::autoBoostRules(bool battery) {
    const std::string_view key = ruleKey(battery);
    const auto cached = ruleCache_.find(key);

    if (const auto bytes = storedBytes(key)) {
        if (cached != ruleCache_.end() && cached->second.first == *bytes) return cached->second.second;
        AutoBoostRuleList rules = decodeArray(*bytes, key, readRule, ruleSupported);
        ruleCache_.insert_or_assign(std::string(key), std::pair{*bytes, rules});
        return rules;
    }

    // A list stored as another type is unreadable, not absent: it reads as
    // no rules (as an unreadable list does), never as the default rule.
    if (const auto value = mistyped(key, PlistValue::Type::data)) {
        backUpUnreadable(asBackup(*value), key);
        ruleCache_.erase(std::string(key));
        return {};
    }
    if (cached != ruleCache_.end() && cached->second.first.empty()) return cached->second.second;
    // A fresh user gets one rule: full speed once the hottest CPU core is warm.
    constexpr std::int64_t highestCPU = 4;
    constexpr std::int64_t everyFan = 0;
    AutoBoostRuleList rules{std::make_shared<AutoBoostRule>(100, battery ? 65.0 : 70.0, highestCPU, everyFan,
                                                            std::nullopt, battery, true)};
    ruleCache_.insert_or_assign(std::string(key), std::pair{PlistData{}, rules});
    return rules;
}

std::vector<UserDefaults::Change> AppSettings::ruleListChanges(const AutoBoostRuleList& rules, bool battery) const {
    const std::string_view key = ruleKey(battery);
    std::vector<UserDefaults::Change> changes;
    // Whatever is stored and does not read is set aside before it is replaced.
    std::optional<UserDefaults::Change> backup;
    if (const auto bytes = storedBytes(key)) {
        if (!readable(*bytes, readRule, ruleSupported)) backup = backupOf(*bytes, key);
    } else if (const auto value = mistyped(key, PlistValue::Type::data)) {
        backup = backupOf(asBackup(*value), key);
    }
    if (backup) changes.push_back(std::move(*backup));
    const auto bytes = encoded(rules);
    changes.emplace_back(std::string(key), bytes ? std::optional<PlistValue>(*bytes) : std::nullopt);
    return changes;
}

void AppSettings::setAutoBoostRules(const AutoBoostRuleList& rules, bool battery) {
    // Every save restarts the rules' hysteresis: the next read decodes fresh
    // rule objects, even when the list encodes to the bytes already stored.
    try {
        defaults_->apply(ruleListChanges(rules, battery));
    } catch (const propertyList::Error&) {
        // Reported by the store; the list stays as it was.
        return;
    }
    forgetCachedRules(battery);
}

void AppSettings::forgetCachedRules(bool battery) { ruleCache_.erase(std::string(ruleKey(battery))); }

void AppSettings::expandExistingCurvePoints() {
    if (defaults_->integerForKey(key::curvePointExpansionVersion) >= migrationDone) return;

    const auto storedBackup = defaults_->object(key::curvePointExpansionBackupV1);
    const PlistDictionary* backup = storedBackup ? storedBackup->getIf<PlistDictionary>() : nullptr;

    // Once a backup exists every attempt starts from the values it holds, so
    // the points are added to the original curves exactly once.
    const auto source = [&](std::string_view key) -> std::optional<PlistData> {
        if (backup) {
            const auto entry = backup->find(key);
            if (entry != backup->end())
                if (const auto* bytes = entry->second.getIf<PlistData>()) return *bytes;
        }
        return storedBytes(key);
    };
    const auto curveBytes = source(key::fanCurvesJSON);
    const auto profileBytes = source(key::fanProfilesJSON);

    std::vector<FanCurve> curves;
    if (curveBytes) {
        auto decoded = readable(*curveBytes, readCurve, curveSupported);
        if (!decoded) return;
        curves = std::move(*decoded);
    }
    std::vector<FanProfile> profiles;
    if (profileBytes) {
        auto decoded = readable(*profileBytes, readProfile, profileSupported);
        if (!decoded) return;
        profiles = std::move(*decoded);
    }

    std::vector<FanCurve> expandedCurves = curves;
    for (FanCurve& curve : expandedCurves) (void)curve.addShapePreservingPoints(migrationPoints);
    std::vector<FanProfile> expandedProfiles = profiles;
    for (FanProfile& profile : expandedProfiles)
        for (FanCurve& curve : profile.curves) (void)curve.addShapePreservingPoints(migrationPoints);

    const auto newCurveBytes = encoded(expandedCurves);
    const auto newProfileBytes = encoded(expandedProfiles);
    if (!newCurveBytes || !newProfileBytes) return;

    if (!backup) {
        const PlistData none = asBytes("[]");
        if (!defaults_->set(key::curvePointExpansionBackupV1,
                            PlistDictionary{{std::string(key::fanCurvesJSON), curveBytes.value_or(none)},
                                            {std::string(key::fanProfilesJSON), profileBytes.value_or(none)}}))
            return;
        if (!defaults_->synchronize()) return;
    }

    if (expandedCurves != curves && !defaults_->set(key::fanCurvesJSON, *newCurveBytes)) return;
    if (expandedProfiles != profiles && !defaults_->set(key::fanProfilesJSON, *newProfileBytes)) return;

    if (!defaults_->synchronize()) return;
    defaults_->set(key::curvePointExpansionVersion, migrationDone);
}

}  // namespace zel

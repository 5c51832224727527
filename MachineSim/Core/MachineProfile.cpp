/*
 * Turns a JSON profile document into a MachineProfile, checking each section strictly and throwing
 * ProfileError whose text starts with a dotted path to the offending member. parse requires
 * "name", "smc" and "thermal", and reads "platform" only when present. It parses thermal first and
 * hands it to the platform parser, so HID thermal services can be checked against the sensor keys.
 * Small helpers enforce presence, known members, numeric ranges and four-byte names, and either
 * fall back to a given default or fail when a member is absent. load adds the file path to every
 * error, while resolveProfile and builtInProfileNames map bare names onto the built-in profile
 * folder.
 */
#include "MachineSim/Core/MachineProfile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "MachineSim/Core/ValueCodec.h"

#ifndef ZEL_MACHINE_PROFILES_DIR
#error "ZEL_MACHINE_PROFILES_DIR must name the built-in profile folder"
#endif

namespace zel::machine::sim {

namespace {

// The "at most 10 fans" message in parseSmc repeats this number, so the two change together.
constexpr size_t kMaxFans = 10;  // what an "FNum" reading may stand for

// Every profile error goes through here, so messages read "where: what", for example "smc.fans[2]:
// min is above max"; being [[noreturn]], it can end a value-returning path.
[[noreturn]] void fail(const std::string& where, const std::string& what) { throw ProfileError(where + ": " + what); }

// A missing member is reported against the parent's path, a member of the wrong kind against its
// own path ("profile.smc: must be an object").
const Json& object(const Json& parent, std::string_view key, const std::string& where) {
    auto it = parent.find(key);
    if (it == parent.end()) fail(where, "missing \"" + std::string(key) + "\"");
    if (!it->is_object()) fail(where + "." + std::string(key), "must be an object");
    return *it;
}

// Misspelt members would otherwise be silently ignored and leave a default
// in place, so every member of a known section must be one we read.
void onlyMembers(const Json& obj, std::initializer_list<std::string_view> allowed, const std::string& where) {
    // Linear search over the allowed names; the first stray member stops the parse.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            fail(where, "unknown member \"" + it.key() + "\"");
    }
}

// An absent member yields no value and falls through to the fallback, so read<bool>(f,
// "stopsWhenIdle", fw, false) gives false when the member is missing. A value of the wrong JSON
// kind raises json::Error, which is rethrown as a ProfileError under the section's path.
template <class T>
T read(const Json& obj, std::string_view key, const std::string& where, std::optional<T> fallback = std::nullopt) {
    try {
        auto v = json::optional<T>(obj, key);
        if (v) return *v;
    } catch (const json::Error& e) {
        fail(where, e.what());  // the text names the member
    }
    // Without a fallback the member is required.
    if (!fallback) fail(where, "missing \"" + std::string(key) + "\"");
    return *fallback;
}

// The fallback passes the same check as a given value, so a default outside lo … hi would fail
// too. A missing required member is reported against `where`, and a bad value against `where.key`.
// For example, "load": 1.5 gives "thermal.load: must lie in 0 … 1".
double finite(const Json& obj, std::string_view key, const std::string& where, std::optional<double> fallback,
              double lo, double hi) {
    const double v = read<double>(obj, key, where, fallback);
    // isfinite rejects NaN and infinities, which would otherwise pass both comparisons or slip
    // past them.
    if (!std::isfinite(v) || v < lo || v > hi) {
        std::ostringstream s;
        s << "must lie in " << lo << " … " << hi;
        fail(where + "." + std::string(key), s.str());
    }
    return v;
}

std::string fourCharacters(const Json& obj, std::string_view key, const std::string& where,
                           std::optional<std::string> fallback = std::nullopt) {
    std::string text = read<std::string>(obj, key, where, fallback);
    // The size is counted in bytes, so four characters that take more than one byte each in UTF-8
    // are refused.
    if (text.size() != 4) fail(where + "." + std::string(key), "must be exactly 4 bytes, got \"" + text + "\"");
    return text;
}

std::string numericType(const Json& obj, std::string_view key, const std::string& where,
                        std::optional<std::string> fallback = std::nullopt) {
    std::string type = fourCharacters(obj, key, where, fallback);
    // Only types for which codec::sizeOf reports a size are accepted, since these values are later
    // encoded numerically.
    if (!codec::sizeOf(type)) fail(where + "." + std::string(key), "\"" + type + "\" is not a numeric type");
    return type;
}

SmcSpec parseSmc(const Json& s) {
    const std::string where = "smc";
    onlyMembers(s, {"fanValueType", "forcedMode", "modeKeys", "testModeKey", "fans", "firmware", "keys"}, where);
    SmcSpec smc;
    // No fallback: every profile must name the fan value type.
    smc.fanValueType = numericType(s, "fanValueType", where);
    const auto forced = read<std::string>(s, "forcedMode", where, std::string("modeKey"));
    if (forced == "modeKey")
        smc.forcedMode = ForcedModeControl::modeKey;
    else if (forced == "mask")
        smc.forcedMode = ForcedModeControl::mask;
    else
        fail(where + ".forcedMode", "must be \"modeKey\" or \"mask\"");
    // The SmcSpec default holds "Md"; clearing it means an omitted "modeKeys" leaves none. That is
    // accepted for "mask" profiles but rejected below for "modeKey" ones.
    smc.modeKeys.clear();
    if (auto it = s.find("modeKeys"); it != s.end()) {
        if (!it->is_array()) fail(where + ".modeKeys", "must be an array");
        for (const auto& k : *it) {
            // A non-string entry becomes empty text, so it fails the check below with this
            // section's message instead of throwing from get.
            const std::string suffix = k.is_string() ? k.get<std::string>() : std::string();
            if (suffix != FanKey::mode && suffix != FanKey::modeLowerCase)
                fail(where + ".modeKeys", "holds \"Md\" or \"md\" only");
            smc.modeKeys.push_back(suffix);
        }
    }
    if (smc.forcedMode == ForcedModeControl::modeKey && smc.modeKeys.empty())
        fail(where + ".modeKeys", "forced mode by mode key needs at least one mode key");
    // An absent member reads as false here, not as the struct's default of true.
    smc.testModeKey = read<bool>(s, "testModeKey", where, false);

    if (auto it = s.find("fans"); it != s.end()) {
        if (!it->is_array()) fail(where + ".fans", "must be an array");
        // The count is checked before any fan is read.
        if (it->size() > kMaxFans) fail(where + ".fans", "at most 10 fans");
        for (size_t i = 0; i < it->size(); ++i) {
            const Json& f = (*it)[i];
            const std::string fw = where + ".fans[" + std::to_string(i) + "]";
            if (!f.is_object()) fail(fw, "must be an object");
            onlyMembers(f, {"min", "max", "stopsWhenIdle"}, fw);
            FanSpec fan;
            // min may equal max; only min above max is refused, and max starts at 1.
            fan.minimum = finite(f, "min", fw, std::nullopt, 0, 99999);
            fan.maximum = finite(f, "max", fw, std::nullopt, 1, 99999);
            if (fan.minimum > fan.maximum) fail(fw, "min is above max");
            fan.stopsWhenIdle = read<bool>(f, "stopsWhenIdle", fw, false);
            smc.fans.push_back(fan);
        }
    }

    // The fallbacks are the FirmwareSpec defaults, so a partial object overrides only what it
    // names. With "coolC": 70 alone, hotC stays 95 and passes; "coolC": 100 alone fails because 95
    // is not above it.
    if (auto it = s.find("firmware"); it != s.end()) {
        const std::string fw = where + ".firmware";
        if (!it->is_object()) fail(fw, "must be an object");
        onlyMembers(*it, {"coolC", "hotC", "rampRPMPerSecond"}, fw);
        smc.firmware.coolC = finite(*it, "coolC", fw, smc.firmware.coolC, -50, 200);
        smc.firmware.hotC = finite(*it, "hotC", fw, smc.firmware.hotC, -50, 200);
        if (smc.firmware.hotC <= smc.firmware.coolC) fail(fw, "hotC must be above coolC");
        smc.firmware.rampRPMPerSecond = finite(*it, "rampRPMPerSecond", fw, smc.firmware.rampRPMPerSecond, 1, 1e6);
    }

    if (auto it = s.find("keys"); it != s.end()) {
        if (!it->is_array()) fail(where + ".keys", "must be an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const Json& k = (*it)[i];
            const std::string kw = where + ".keys[" + std::to_string(i) + "]";
            if (!k.is_object()) fail(kw, "must be an object");
            onlyMembers(k, {"key", "type", "value", "bytes", "writable"}, kw);
            StaticKeySpec key;
            key.key = fourCharacters(k, "key", kw);
            key.type = fourCharacters(k, "type", kw);
            key.writable = read<bool>(k, "writable", kw, false);
            // Exactly one form of the value is allowed: both or neither fail.
            const bool hasValue = k.contains("value"), hasBytes = k.contains("bytes");
            if (hasValue == hasBytes) fail(kw, "needs exactly one of \"value\" and \"bytes\"");
            if (hasValue) {
                if (!codec::sizeOf(key.type)) fail(kw + ".type", "a \"value\" needs a numeric type; give \"bytes\"");
                // The number is turned into the key's bytes by the codec for its type; an empty
                // result from encode fails.
                auto bytes = codec::encode(key.type, read<double>(k, "value", kw));
                if (!bytes) fail(kw + ".value", "cannot be encoded");
                key.bytes = *bytes;
            } else {
                auto bytes = codec::parseHex(read<std::string>(k, "bytes", kw));
                // An empty result, an unparsable text or more than 255 bytes all fail with one
                // message.
                if (!bytes || bytes->empty() || bytes->size() > 255)
                    fail(kw + ".bytes", "must be 1 to 255 bytes of hexadecimal");
                key.bytes = *bytes;
            }
            smc.keys.push_back(std::move(key));
        }
    }
    return smc;
}

ThermalSpec parseThermal(const Json& t) {
    const std::string where = "thermal";
    onlyMembers(t, {"ambientC", "load", "noiseC", "sensorType", "sensors"}, where);
    ThermalSpec thermal;
    // Each thermal member falls back to the ThermalSpec default and is range-checked.
    thermal.ambientC = finite(t, "ambientC", where, thermal.ambientC, -20, 60);
    thermal.load = finite(t, "load", where, thermal.load, 0, 1);
    thermal.noiseC = finite(t, "noiseC", where, thermal.noiseC, 0, 10);
    // With no "sensorType", the per-sensor type has no fallback, so every sensor must then name
    // its own.
    const auto defaultType =
        t.contains("sensorType") ? std::optional(numericType(t, "sensorType", where)) : std::optional<std::string>();
    auto it = t.find("sensors");
    // Unlike the fan list, the sensor list is required; absence and a non-array both fail here.
    if (it == t.end() || !it->is_array()) fail(where + ".sensors", "must be an array");
    for (size_t i = 0; i < it->size(); ++i) {
        const Json& s = (*it)[i];
        const std::string sw = where + ".sensors[" + std::to_string(i) + "]";
        if (!s.is_object()) fail(sw, "must be an object");
        onlyMembers(s, {"key", "type", "idleRiseC", "loadRiseC", "fanCooling", "timeConstantS", "drivesFans"}, sw);
        SensorSpec sensor;
        sensor.key = fourCharacters(s, "key", sw);
        sensor.type = numericType(s, "type", sw, defaultType);
        sensor.idleRiseC = finite(s, "idleRiseC", sw, sensor.idleRiseC, 0, 150);
        sensor.loadRiseC = finite(s, "loadRiseC", sw, sensor.loadRiseC, 0, 150);
        sensor.fanCooling = finite(s, "fanCooling", sw, sensor.fanCooling, 0, 100);
        sensor.timeConstantS = finite(s, "timeConstantS", sw, sensor.timeConstantS, 0.1, 3600);
        sensor.drivesFans = read<bool>(s, "drivesFans", sw, false);
        thermal.sensors.push_back(std::move(sensor));
    }
    return thermal;
}

// Absent gives no value; a present count must be an integer in 1 … 1024.
std::optional<int32_t> coreCount(const Json& p, std::string_view key, const std::string& where) {
    if (!p.contains(key)) return std::nullopt;
    const auto n = read<int64_t>(p, key, where);
    if (n < 1 || n > 1024) fail(where + "." + std::string(key), "must lie in 1 … 1024");
    return static_cast<int32_t>(n);
}

// `thermal` must already be parsed, because the HID thermal services below name its sensors.
PlatformSpec parsePlatform(const Json& p, const ThermalSpec& thermal) {
    const std::string where = "platform";
    onlyMembers(
        p,
        {"model", "appleSilicon", "internalBattery", "cpuBrand", "performanceCores", "efficiencyCores", "physicalCores",
         "memoryBytes", "bootedSecondsAgo", "thermalState", "registry", "powerSources", "hidThermalSensors", "log"},
        where);
    PlatformSpec platform;
    if (p.contains("model")) platform.model = read<std::string>(p, "model", where);
    platform.appleSilicon = read<bool>(p, "appleSilicon", where, false);
    platform.internalBattery = read<bool>(p, "internalBattery", where, false);
    if (p.contains("cpuBrand")) platform.cpuBrand = read<std::string>(p, "cpuBrand", where);
    platform.performanceCores = coreCount(p, "performanceCores", where);
    platform.efficiencyCores = coreCount(p, "efficiencyCores", where);
    platform.physicalCores = coreCount(p, "physicalCores", where);
    // Exactly one shape is allowed: physicalCores alone, or performanceCores with efficiencyCores.
    // For example, 8 performance cores alone fail the second check, and physicalCores with any
    // per-level count fails the first.
    if (platform.physicalCores && (platform.performanceCores || platform.efficiencyCores))
        fail(where, "give either physicalCores or performanceCores and efficiencyCores");
    if (platform.performanceCores.has_value() != platform.efficiencyCores.has_value())
        fail(where, "performanceCores and efficiencyCores go together");
    if (p.contains("memoryBytes")) {
        platform.memoryBytes = read<int64_t>(p, "memoryBytes", where);
        if (*platform.memoryBytes <= 0) fail(where + ".memoryBytes", "must be above 0");
    }
    platform.bootedSecondsAgo = finite(p, "bootedSecondsAgo", where, platform.bootedSecondsAgo, 1, 1e8);
    const auto state = read<int64_t>(p, "thermalState", where, int64_t{0});
    if (state < 0 || state > 3) fail(where + ".thermalState", "must lie in 0 … 3");
    platform.thermalState = static_cast<int>(state);

    // Each class value must be an object; the properties inside are kept as written, unchecked.
    if (auto it = p.find("registry"); it != p.end()) {
        if (!it->is_object()) fail(where + ".registry", "must be an object of service classes");
        for (auto cls = it->begin(); cls != it->end(); ++cls)
            if (!cls->is_object()) fail(where + ".registry." + cls.key(), "must be an object of properties");
        platform.registry = *it;
    }

    if (auto it = p.find("powerSources"); it != p.end()) {
        // null empties the optional, meaning no power-source snapshot. An absent member keeps the
        // default empty list instead.
        if (it->is_null()) {
            platform.powerSources.reset();
        } else {
            if (!it->is_array()) fail(where + ".powerSources", "must be an array of descriptions, or null");
            for (size_t i = 0; i < it->size(); ++i) {
                const Json& d = (*it)[i];
                // null descriptions are kept in the list as they are.
                if (!d.is_object() && !d.is_null())
                    fail(where + ".powerSources[" + std::to_string(i) + "]", "must be an object or null");
                platform.powerSources->push_back(d);
            }
        }
    }
    // The battery flag and the power sources must agree either way. With "powerSources": null
    // nothing can list a battery, so internalBattery must then be false.
    const bool listsBattery =
        platform.powerSources && std::any_of(platform.powerSources->begin(), platform.powerSources->end(),
                                             [](const Json& d) { return isInternalBattery(d); });
    if (listsBattery != platform.internalBattery)
        fail(where, platform.internalBattery ? "an internal battery needs a power source of Type \"InternalBattery\""
                                             : "lists an internal battery but internalBattery is false");

    if (auto it = p.find("hidThermalSensors"); it != p.end()) {
        if (!it->is_array()) fail(where + ".hidThermalSensors", "must be an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const Json& s = (*it)[i];
            const std::string sw = where + ".hidThermalSensors[" + std::to_string(i) + "]";
            if (!s.is_object()) fail(sw, "must be an object");
            onlyMembers(s, {"product", "sensor", "offsetC"}, sw);
            ThermalServiceSpec service;
            // A null "product" or "sensor" counts as absent.
            if (s.contains("product") && !s["product"].is_null()) service.product = read<std::string>(s, "product", sw);
            if (s.contains("sensor") && !s["sensor"].is_null()) {
                service.sensor = read<std::string>(s, "sensor", sw);
                // Sensor keys are matched exactly against the parsed thermal sensors.
                const bool known = std::any_of(thermal.sensors.begin(), thermal.sensors.end(),
                                               [&](const SensorSpec& t) { return t.key == *service.sensor; });
                if (!known) fail(sw + ".sensor", "\"" + *service.sensor + "\" is not a thermal sensor");
            }
            service.offsetC = finite(s, "offsetC", sw, 0, -100, 100);
            platform.thermalServices.push_back(std::move(service));
        }
    }

    if (auto it = p.find("log"); it != p.end()) {
        if (!it->is_array()) fail(where + ".log", "must be an array");
        for (size_t i = 0; i < it->size(); ++i) {
            const Json& e = (*it)[i];
            const std::string ew = where + ".log[" + std::to_string(i) + "]";
            if (!e.is_object()) fail(ew, "must be an object");
            onlyMembers(
                e, {"secondsAfterBoot", "process", "processImagePath", "pid", "subsystem", "category", "message"}, ew);
            LogEntrySpec entry;
            // Required; a negative value places the entry before the current boot.
            entry.secondsAfterBoot = finite(e, "secondsAfterBoot", ew, std::nullopt, -1e8, 1e8);
            LogRecord& r = entry.record;
            r.process = read<std::string>(e, "process", ew);
            if (r.process.empty()) fail(ew + ".process", "must not be empty");
            // A process named "x" without an image path gets "/usr/libexec/x".
            r.processImagePath = read<std::string>(e, "processImagePath", ew, "/usr/libexec/" + r.process);
            r.pid = read<int64_t>(e, "pid", ew, int64_t{1});
            r.subsystem = read<std::string>(e, "subsystem", ew, std::string());
            r.category = read<std::string>(e, "category", ew, std::string());
            r.message = read<std::string>(e, "message", ew);
            platform.log.push_back(std::move(entry));
        }
    }
    return platform;
}

}  // namespace

// The static null lets a missing section still be returned by reference, and that reference stays
// valid for the life of the program.
const Json& MachineProfile::section(std::string_view name) const {
    static const Json kNull;
    auto it = document.find(name);
    return it == document.end() ? kNull : *it;
}

// The order matters: thermal is parsed before platform, which looks up its sensors. The raw
// document is stored only once every check has passed.
MachineProfile MachineProfile::parse(const Json& document) {
    if (!document.is_object()) throw ProfileError("profile: must be a JSON object");
    MachineProfile p;
    p.name = read<std::string>(document, "name", "profile");
    if (p.name.empty()) fail("profile.name", "must not be empty");
    p.description = read<std::string>(document, "description", "profile", std::string());
    p.smc = parseSmc(object(document, "smc", "profile"));
    p.thermal = parseThermal(object(document, "thermal", "profile"));
    if (document.contains("platform")) p.platform = parsePlatform(object(document, "platform", "profile"), p.thermal);
    p.document = document;
    return p;
}

// Both JSON syntax errors and profile errors come out as ProfileError prefixed with the path, e.g.
// "p.json: smc.fans[0]: min is above max".
MachineProfile MachineProfile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ProfileError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return parse(json::parse(text.str()));
    } catch (const json::Error& e) {
        throw ProfileError(path + ": " + e.what());
    } catch (const ProfileError& e) {
        throw ProfileError(path + ": " + e.what());
    }
}

// Fixed at build time; the #error above stops the build without it.
std::string builtInProfileDirectory() { return ZEL_MACHINE_PROFILES_DIR; }

std::string resolveProfile(std::string_view nameOrPath) {
    // "lab/m.json" and "m.json" are used as given, while "laptop" becomes "<folder>/laptop.json".
    // ".json" alone has size 5, not above 5, so it counts as a name.
    const bool isPath = nameOrPath.find('/') != std::string_view::npos ||
                        (nameOrPath.size() > 5 && nameOrPath.substr(nameOrPath.size() - 5) == ".json");
    if (isPath) return std::string(nameOrPath);
    return builtInProfileDirectory() + "/" + std::string(nameOrPath) + ".json";
}

std::vector<std::string> builtInProfileNames() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder give an empty list instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(builtInProfileDirectory(), ec)) {
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    }
    // Sorted so the result does not depend on the order the directory lists its files in.
    std::sort(names.begin(), names.end());
    return names;
}

bool isInternalBattery(const Json& description) {
    // Non-objects, including the null entries a power-source list may hold, are never the battery.
    if (!description.is_object()) return false;
    auto type = description.find("Type");
    return type != description.end() && *type == "InternalBattery";
}

}  // namespace zel::machine::sim
